// What the browser tests stand on: the page built against a fake gateway, served under the
// program's content-security policy, in Debian's chromium, with or without a fake program behind
// the shell's page interface.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeGateway } from "../../../tests/fakes/gateway/fakeGateway.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, "../..");
export const repoDir = resolve(frontendDir, "..");

export function artifactsDir() {
  const dir = process.env.WRENLOW_ARTIFACTS_DIR || join(repoDir, "build", "artifacts", "frontend");
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** Builds the page with the gateway base URL pointing at the fake gateway, and any other settings given. */
export async function buildPage(gatewayOrigin, settings = {}) {
  const scratch = mkdtempSync(join(tmpdir(), "wrenlow-page-"));
  const defaults = JSON.parse(readFileSync(join(frontendDir, "build-settings.default.json"), "utf8"));
  const settingsPath = join(scratch, "build_settings.json");
  writeFileSync(settingsPath, JSON.stringify({ ...defaults, gatewayOrigin, gatewayBaseUrl: `${gatewayOrigin}/v1`, ...settings }));
  const outDir = join(scratch, "dist");
  process.env.WRENLOW_BUILD_SETTINGS = settingsPath;
  process.env.WRENLOW_FRONTEND_OUT_DIR = outDir;
  const { build } = await import("vite");
  await build({ root: frontendDir, configFile: join(frontendDir, "vite.config.ts"), logLevel: "warn" });
  return { outDir, cleanup: () => rmSync(scratch, { recursive: true, force: true }) };
}

function scriptHashes(outDir) {
  const assets = join(outDir, "assets");
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .sort()
    .map((name) => `'sha256-${createHash("sha256").update(readFileSync(join(assets, name))).digest("base64")}'`);
}

/** The window's policy, with the page's script hashes added the way the shell adds them. */
export function contentSecurityPolicy(gatewayOrigin, hashes) {
  return [
    "default-src 'self' customprotocol: asset:",
    `connect-src 'self' ipc: http://ipc.localhost ${gatewayOrigin} https://127.0.0.1:18446 http://localhost:5173 ws://localhost:5173`,
    "img-src 'self' asset: http://asset.localhost data: blob:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
    `script-src 'self' ${hashes.join(" ")}`,
  ].join("; ");
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".woff2": "font/woff2",
};

/** Serves the built folder like the shell does: unknown paths get the entry page, HTML gets the policy. */
export async function servePage(outDir, gatewayOrigin) {
  const policy = contentSecurityPolicy(gatewayOrigin, scriptHashes(outDir));
  const requested = [];
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://page.invalid").pathname);
    requested.push(path);
    let file = join(outDir, path);
    if (!file.startsWith(outDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(outDir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type, "cache-control": "no-store" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    policy,
    requested,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

/** A fake gateway, the page built against it and served under the policy, and a browser; one close for all. */
export async function startStage() {
  const stage = { gateway: null, site: null, browser: null, built: null };
  stage.close = async () => {
    await stage.browser?.close();
    await stage.site?.close();
    await stage.gateway?.close();
    stage.built?.cleanup();
  };
  stage.gateway = await startFakeGateway();
  stage.built = await buildPage(stage.gateway.origin);
  stage.site = await servePage(stage.built.outDir, stage.gateway.origin);
  stage.browser = await launchBrowser();
  return stage;
}

/** An account registered directly at the gateway, as another device would; returns its device session. */
export async function registerAccount(gateway, email, password) {
  const post = (path, body) =>
    fetch(`${gateway.origin}${path}`, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
  await post("/api/auth/email-code", { email });
  const issued = await post("/api/auth/login", { identifier: email, password, mode: "register", verification_code: "123456" });
  return {
    userId: issued.user_id,
    deviceId: issued.device_id,
    deviceToken: issued.device_token,
    displayToken: "wl-dev...0000",
    accountEmail: email,
  };
}

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  throw new Error(`${name} not found on PATH`);
}

export async function launchBrowser() {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // Each launch gets a fresh, empty profile folder of its own.
  return chromium.launch({ executablePath: findOnPath("chromium"), headless: true, args });
}

const FAKE_IPC = `(() => {
  const callbacks = new Map();
  let next = 1;
  window.__WRENLOW_IPC__ = {
    invoke(cmd, args) {
      return window.__wrenlowFakeInvoke(cmd, args ?? {}).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
    },
    transformCallback(fn, once) {
      const id = next++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const c = callbacks.get(id);
      if (!c) return;
      if (c.once) callbacks.delete(id);
      c.fn(payload);
    },
  };
})();`;

const CSP_WATCH = `document.addEventListener("securitypolicyviolation", (e) => {
  window.__wrenlowCspViolation?.(e.violatedDirective + " " + e.blockedURI);
});`;

/** The program behind the page interface: a credential store that outlives page reloads. */
export class FakeProgram {
  constructor() {
    this.calls = [];
    this.persisted = null;
    this.savedLogins = new Map();
    this.weixinStopError = null;
    this.nextEventId = 1;
    this.handlers = new Map();
  }

  /** Answers a command with a handler of the test's own (a thrown value is the rejection). */
  on(cmd, handler) {
    this.handlers.set(cmd, handler);
    return this;
  }

  handle(cmd, args) {
    this.calls.push({ cmd, args });
    if (this.handlers.has(cmd)) return this.handlers.get(cmd)(args);
    switch (cmd) {
      case "load_persisted_session":
        return this.persisted;
      case "save_persisted_session":
        this.persisted = args.stored;
        return null;
      case "clear_persisted_session":
        this.persisted = null;
        return null;
      case "save_saved_login":
        this.savedLogins.set(args.identifier.toLowerCase(), args.password);
        return null;
      case "load_saved_login_password":
        return this.savedLogins.get(String(args.identifier).toLowerCase()) ?? null;
      case "delete_saved_login":
        this.savedLogins.delete(String(args.identifier).toLowerCase());
        return null;
      case "stable_device_id":
        return "fake-stable-device";
      case "detect_codex_installation":
        return { installed: true, downloadRequired: false, currentVersion: "1.2025.1", currentBuild: 100, installPath: "C:\\ChatGPT" };
      case "weixin_connect_logout_stop":
        if (this.weixinStopError) throw this.weixinStopError;
        return null;
      case "plugin:window|set_theme":
      case "plugin:event|unlisten":
        return null;
      case "plugin:event|listen":
        return this.nextEventId++;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

/** A browser context for one scenario; with a program it is "inside the shell". */
export async function openContext(browser, { program = null, viewport = { width: 1200, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport });
  const violations = [];
  await context.exposeFunction("__wrenlowCspViolation", (text) => violations.push(text));
  await context.addInitScript(CSP_WATCH);
  if (program) {
    await context.exposeFunction("__wrenlowFakeInvoke", async (cmd, args) => {
      try {
        return { ok: true, value: await program.handle(cmd, args) };
      } catch (error) {
        return { ok: false, error };
      }
    });
    await context.addInitScript(FAKE_IPC);
  }
  const consoleProblems = [];
  context.on("console", (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) consoleProblems.push(message.text());
  });
  return { context, violations, consoleProblems };
}
