/// <reference types="vite/client" />

// Build-time constants (vite.config.ts). Both are empty in a build for users.
declare const __QC_E2E_SERVICE_BASE__: string;
declare const __QC_DEV_PAGES__: boolean;
// From the services of config/app.json (or the file named by QC_APP_CONFIG): the analytics capture
// base (empty in a build for users) and the analytics project key.
declare const __QC_ANALYTICS_CAPTURE_BASE__: string;
declare const __QC_ANALYTICS_PROJECT_KEY__: string;
// The release server's origin (config/app.json's releaseEndpoint): where the update manifests are
// read, and the only host a download address may name.
declare const __QC_RELEASE_ENDPOINT__: string;
