// Fixed values of this build of the page.

/** The service's built-in API address (also the core's default endpoint). */
export const DEFAULT_API_ENDPOINT: string =
  (import.meta.env.VITE_VANTACLIP_API_ENDPOINT as string | undefined) ?? "https://api.vantaclip.com";

/** The service's web application, which also hosts the application packages. */
export const WEB_APP_HOST = "https://app.vantaclip.com";

export const SUPPORT_EMAIL = "support@vantaclip.com";

/** Sign-ins from this mail domain may change the API endpoint. */
export const STAFF_MAIL_DOMAIN = "vantaclip.com";

export const UPDATE_URL_WINDOWS = `${WEB_APP_HOST}/assets/downloads/vantaclip-agent-windows.zip`;
export const UPDATE_URL_MAC = `${WEB_APP_HOST}/assets/downloads/vantaclip-agent-mac.zip`;

export const CONNECTION_CHECK_INTERVAL_MS = 30_000;
