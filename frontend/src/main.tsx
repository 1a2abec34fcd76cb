import "@fontsource-variable/noto-sans-sc";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { preferenceStore } from "./app/preferences";
import { shellAdapter } from "./shell/adapter";

preferenceStore().applyAtStart(shellAdapter());

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
