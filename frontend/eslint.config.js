// Lints the front end's sources and tests: typescript-eslint's recommended rules and the React
// hooks rules. Warnings count as failures in CI (`npm run lint` runs with --max-warnings 0).
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
);
