import type { PageInterface } from "./adapter";

export async function setWindowTheme(ipc: PageInterface, value: "light" | "dark"): Promise<void> {
  await ipc.invoke("plugin:window|set_theme", { label: "main", value });
}
