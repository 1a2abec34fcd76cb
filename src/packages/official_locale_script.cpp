// The script evaluated in the app's page. It sets the app's own language through the app's
// settings host when one of the page's module scripts exports it, else through the bridge's
// set-setting route, and answers {status, route | reason}.
#include "packages/official_locale.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kScript = R"JS((async () => {
  const packagedOrigin = __PACKAGED_ORIGIN__;
  const setSettingUrl = __SET_SETTING_URL__;
  if (window.top !== window || window.location.origin !== packagedOrigin) {
    return { status: "unsupported" };
  }
  const pending = window.__wrenLowOfficialLocalePending;
  if (pending && typeof pending.then === "function") {
    return await pending;
  }
  const run = (async () => {
    const bounded = (step) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("settingTimeout")), 500);
      Promise.resolve(step).then(
        (value) => { clearTimeout(timer); resolve(value); },
        (error) => { clearTimeout(timer); reject(error); });
    });
    const sources = [];
    for (const element of document.querySelectorAll('script[type="module"][src]')) {
      const src = element.getAttribute("src");
      if (src && !sources.includes(src)) sources.push(src);
    }
    const modules = [];
    for (const src of sources) {
      let url;
      try { url = new URL(src, window.location.href); } catch (error) { continue; }
      if (url.origin === window.location.origin && url.pathname.includes("/assets/") &&
          /\.m?js$/.test(url.pathname)) {
        modules.push(url.href);
      }
    }
    const findHost = (namespace) => {
      for (const name of Object.keys(namespace)) {
        try {
          const value = namespace[name];
          if (value !== null && typeof value === "object" &&
              Object.prototype.hasOwnProperty.call(value, "settings") &&
              Object.prototype.hasOwnProperty.call(value, "applicationState") &&
              typeof value.settings.write === "function" &&
              typeof value.settings.readAll === "function") {
            return value;
          }
        } catch (error) {}
      }
      return null;
    };
    for (const href of modules.slice(0, 4)) {
      try {
        const namespace = await bounded(import(href));
        const host = findHost(namespace);
        if (!host) continue;
        const all = await bounded(host.settings.readAll());
        const values = all && all.values;
        if (!values || values.localeOverride !== "zh-CN") {
          await bounded(host.settings.write("localeOverride", "zh-CN"));
        }
        return { status: "applied", route: "hostServices" };
      } catch (error) {}
    }
    const bridge = window.electronBridge;
    if (!bridge || typeof bridge.sendMessageFromView !== "function") {
      return { status: "deferred", reason: "settingInterfaceUnavailable" };
    }
    const requestId = "wrenlow-locale-" + crypto.randomUUID();
    return await new Promise((resolve) => {
      let settled = false;
      let timer = null;
      const onMessage = (event) => {
        const data = event.data;
        if (event.source !== window || !data || data.type !== "fetch-response" || data.requestId !== requestId) {
          return;
        }
        finish(data.responseType === "success" ? { status: "applied", route: "stateApi" }
                                                : { status: "deferred", route: "stateApi" });
      };
      const finish = (result) => {
        if (settled) return;
        settled = true;
        window.removeEventListener("message", onMessage);
        clearTimeout(timer);
        resolve(result);
      };
      window.addEventListener("message", onMessage);
      timer = setTimeout(() => finish({ status: "deferred", reason: "settingTimeout" }), 2000);
      Promise.resolve()
        .then(() => bridge.sendMessageFromView({
          type: "fetch",
          requestId,
          method: "POST",
          url: setSettingUrl,
          body: JSON.stringify({ params: { key: "localeOverride", value: "zh-CN" } }),
        }))
        .catch(() => finish({ status: "deferred", reason: "settingFailed" }));
    });
  })();
  window.__wrenLowOfficialLocalePending = run;
  try {
    return await run;
  } finally {
    if (window.__wrenLowOfficialLocalePending === run) {
      delete window.__wrenLowOfficialLocalePending;
    }
  }
})())JS";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string official_locale_script(const OfficialLocaleSettings& settings) {
  std::string script(kScript);
  // JSON string literals are JavaScript string literals too.
  replace_all(script, "__PACKAGED_ORIGIN__", json::to_json(json::Value(settings.packaged_origin)));
  replace_all(script, "__SET_SETTING_URL__", json::to_json(json::Value(settings.set_setting_url)));
  return script;
}

}  // namespace wrenlow::packages
