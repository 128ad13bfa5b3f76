/// <reference types="vite/client" />

// Build-time constants (vite.config.ts). Both are empty in a build for users.
declare const __QC_E2E_SERVICE_BASE__: string;
declare const __QC_DEV_PAGES__: boolean;
