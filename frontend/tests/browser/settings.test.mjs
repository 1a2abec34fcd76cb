// What the page's build takes from the build settings rather than from its own code: the support
// e-mail address and the support contact's WeChat code and display name, which a deployment gives
// and the committed defaults leave without a code.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { buildPage } from "./harness.mjs";

function builtScripts(outDir) {
  const assets = join(outDir, "assets");
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .map((name) => readFileSync(join(assets, name), "utf8"))
    .join("\n");
}

describe("build settings of the support contact", () => {
  it("the support e-mail address, code and name are the ones the build was given", async () => {
    const built = await buildPage("https://127.0.0.1:18443", {
      supportEmail: "help-desk@example.test",
      supportWechatQr: "/assets/support-code-test.jpg",
      supportWechatName: "Desk Contact Under Test",
    });
    try {
      const scripts = builtScripts(built.outDir);
      assert.ok(scripts.includes("help-desk@example.test"));
      assert.ok(scripts.includes("/assets/support-code-test.jpg"));
      assert.ok(scripts.includes("Desk Contact Under Test"));
      assert.ok(!scripts.includes("support@wrenlow.cn"), "an address written into the code");
    } finally {
      built.cleanup();
    }
  });

  it("the committed defaults ship no stand-in code image", async () => {
    const built = await buildPage("https://127.0.0.1:18443");
    try {
      assert.ok(!existsSync(join(built.outDir, "assets", "wechat-support-CRcG0Y91.jpg")));
      assert.ok(!builtScripts(built.outDir).includes("wechat-support-CRcG0Y91"));
    } finally {
      built.cleanup();
    }
  });
});
