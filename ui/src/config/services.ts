// Where the interface finds the maker's site and the web service. A program built for users always
// talks to the production hosts; only a build made with the end-to-end service origin (a CMake
// option, see README) points the page at the loopback service double, and that build also puts the
// double's origin into the page's content security policy.
const e2eServiceBase: string = __QC_E2E_SERVICE_BASE__;

export const PUBLIC_SITE_BASE = "https://quenbrix.com";
const PRODUCTION_WEB_APP_BASE = "https://app.quenbrix.com";
export const WEB_APP_BASE = e2eServiceBase || PRODUCTION_WEB_APP_BASE;

// The sign-in page opens in the system browser, and the shell-open scope hands only the
// product's https hosts to it; an end-to-end run's browser stand-in maps this host to the double.
export const SIGN_IN_PAGE_BASE = PRODUCTION_WEB_APP_BASE;

// The API base is the web-app base followed by "/api".
export function apiBase(webAppBase: string = WEB_APP_BASE): string {
  return `${webAppBase.replace(/\/$/, "")}/api`;
}

// The same origin the native updater is configured with, so the page and the native check agree on
// where a release may come from; the end-to-end build names its loopback release server.
export const RELEASE_ENDPOINT: string = __QC_RELEASE_ENDPOINT__.replace(/\/+$/, "");

// The site named where an update could not be installed.
export const PUBLIC_SITE_DOMAIN = new URL(PUBLIC_SITE_BASE).host;
