#include "shell/gtk_shell_state.h"

namespace wrenlow::shell {

// Runs at document start in the top frame, before any script of the page. Each call posts its id
// with the command; the native side answers it later through settle (the post itself is answered
// at once): the call's promise resolves with the value or rejects with it, once.
const char* const kIpcBridgeScript = R"js((function () {
  "use strict";
  if (window.__WRENLOW_IPC__) return;
  const channel = window.webkit.messageHandlers.wrenlowIpc;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  const pending = new Map();
  let nextCall = 1;

  function invoke(cmd, args) {
    const id = nextCall++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      const message = { id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args };
      const lost = function (error) {
        if (pending.delete(id)) reject(error);
      };
      try {
        channel.postMessage(message).catch(lost);
      } catch (error) {
        lost(error);
      }
    });
  }

  function settle(id, ok, answer, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value = answer;
    if (json) {
      try {
        value = JSON.parse(answer);
      } catch (error) {
        ok = false;
        value = "the shell could not build the answer";
      }
    }
    (ok ? call.resolve : call.reject)(value);
  }

  Object.defineProperty(window, "__WRENLOW_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
      settle: settle,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Drag strips: a primary-button press directly on an element marked with the attribute moves
  // the window; a double click toggles maximize.
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-wrenlow-drag-region")) return;
    event.preventDefault();
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(command, {}).catch(function () {});
  }, true);
})();
)js";

}  // namespace wrenlow::shell
