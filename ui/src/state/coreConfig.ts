export interface CoreConfig {
  platformUrl: string;
  getAuthToken: () => string | null | undefined;
  /** Only the boolean true sends every dictation to the cloud. */
  forceCloud?: boolean;
  /** Another delivery path; when it answers true, `inject_text` is not called. */
  injectHandler?: (text: string) => Promise<boolean>;
}

/**
 * The maker's service, fixed at build time (the native content-security policy admits the same
 * origin). A test build of the shell may hand the page a loopback stand-in's origin instead,
 * with the policy changed to match.
 */
export const PLATFORM_URL: string = shellServiceOrigin() ?? (import.meta.env.VITE_PLATFORM_URL || "https://ostrel.example");

function shellServiceOrigin(): string | null {
  const origin = (globalThis as { __VZ_SERVICE_ORIGIN__?: unknown }).__VZ_SERVICE_ORIGIN__;
  return typeof origin === "string" && origin.startsWith("https://") ? origin : null;
}

let config: CoreConfig = { platformUrl: PLATFORM_URL, getAuthToken: () => null };

/** Replaces the whole configuration; nothing of the previous one is kept. */
export function configureCore(next: CoreConfig): void {
  config = { ...next };
}

export function coreConfig(): Readonly<CoreConfig> {
  return config;
}

export function platformBase(): string {
  const url = config.platformUrl;
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

/** Asked anew at every call: the token may change while the window runs. */
export function authToken(): string | null {
  const token = config.getAuthToken();
  return typeof token === "string" && token !== "" ? token : null;
}
