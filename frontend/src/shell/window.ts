import type { ShellAdapter } from "./adapter";

export async function setWindowTheme(invoke: ShellAdapter["invoke"], value: "light" | "dark"): Promise<void> {
  await invoke("plugin:window|set_theme", { label: "main", value });
}
