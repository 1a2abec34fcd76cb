// Stand-in page, embedded until the real front end is built: it shows that the shell is hosting it.
const status = document.getElementById("wl-placeholder-status");
const ipc = window.__WRENLOW_IPC__;
if (!ipc) {
  status.textContent = "未在 Wrenlow 窗口中运行";
} else {
  ipc.invoke("plugin:window|set_theme", { label: "main", value: "light" }).catch(() => {});
  ipc.invoke("plugin:app|version").then(
    (version) => { status.textContent = `版本 ${version}`; },
    () => { status.textContent = "版本未知"; },
  );
}
