import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const here = dirname(fileURLToPath(import.meta.url));

// The program's build hands its generated settings file over; a standalone build uses the
// committed loopback values so that `npm run build` works on its own.
const settingsPath = process.env.WRENLOW_BUILD_SETTINGS || resolve(here, "build-settings.default.json");
const settings = JSON.parse(readFileSync(settingsPath, "utf8"));
const keys = ["productName", "version", "appIdentifier", "gatewayOrigin", "gatewayBaseUrl", "modelName", "websiteUrl", "supportEmail", "supportWechatQr", "supportWechatName"];
for (const key of keys) {
  if (typeof settings[key] !== "string") throw new Error(`build settings ${settingsPath}: ${key} must be a string`);
}

export default defineConfig({
  plugins: [react()],
  define: {
    __WRENLOW_BUILD_SETTINGS__: JSON.stringify({
      productName: settings.productName,
      version: settings.version,
      appIdentifier: settings.appIdentifier,
      gatewayOrigin: settings.gatewayOrigin,
      gatewayBaseUrl: settings.gatewayBaseUrl,
      modelName: settings.modelName,
      websiteUrl: settings.websiteUrl,
      supportEmail: settings.supportEmail,
      supportWechatQr: settings.supportWechatQr,
      supportWechatName: settings.supportWechatName,
      testBuild: settings.testBuild === true,
    }),
  },
  build: {
    outDir: process.env.WRENLOW_FRONTEND_OUT_DIR || resolve(here, "dist"),
    emptyOutDir: true,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/support/timeouts.ts"],
    testTimeout: 30_000,
    restoreMocks: true,
  },
});
