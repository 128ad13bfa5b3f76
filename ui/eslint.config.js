// The interface's lint: the language's and TypeScript's recommended rules and React's rules of
// hooks. Type-aware rules are left to `tsc --noEmit`, which runs beside it in scripts/check.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config({ ignores: ["dist/", "node_modules/", "public/"] }, js.configs.recommended, ...tseslint.configs.recommended, {
  files: ["**/*.{ts,tsx}"],
  plugins: { "react-hooks": reactHooks },
  rules: {
    "react-hooks/rules-of-hooks": "error",
    "react-hooks/exhaustive-deps": "warn",
    // A timer read by its own clean-up before it is set cannot be a const.
    "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
    // A leading underscore marks a parameter or binding kept for its position only.
    "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_", caughtErrors: "none" }],
  },
});
