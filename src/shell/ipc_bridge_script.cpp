#include "shell/gtk_shell_state.h"

namespace wrenlow::shell {

// Runs at document start in the top frame, before any script of the page. The native side answers
// each post with { ok, value }: the page's promise resolves with the value or rejects with it.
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

  function invoke(cmd, args) {
    const message = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    return channel.postMessage(message).then(function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw answer ? answer.value : "the shell gave no answer";
    });
  }

  Object.defineProperty(window, "__WRENLOW_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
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
