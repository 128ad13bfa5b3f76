// Where product events go: build settings taken from config/app.json (vite.config.ts). A build for
// users carries no capture base, since this project has no analytics service, and so sends nothing;
// the end-to-end build points it at the service double.
export const ANALYTICS_CAPTURE_BASE: string = __QC_ANALYTICS_CAPTURE_BASE__;
export const ANALYTICS_PROJECT_KEY: string = __QC_ANALYTICS_PROJECT_KEY__;
