// The way back from the sign-in page: a link of our scheme carrying the token and the
// state that this window sent. Nothing of the token or the state is ever written out.
import { currentDeepLinks, listen } from "../shell";
import { AUTH_SCHEME, LOGIN_STATE_KEY } from "./signIn";
import { setToken } from "./token";
import { removeItemQuietly, storageArea } from "./webStorage";

/** Every token of the maker's service begins with this. */
export const TOKEN_PREFIX = "ost_";

export const DEEP_LINK_EVENT = "deep-link://new-url";

export const WARN_SHAPE = "[auth] deep-link token failed shape check — ignoring";
export const WARN_NO_SESSION_STORAGE = "[auth] sessionStorage unavailable — cannot verify deep-link state; ignoring";
export const WARN_NO_PENDING_LOGIN = "[auth] deep-link token with no pending login — ignoring";
export const WARN_STATE_MISMATCH = "[auth] deep-link state mismatch — ignoring token";

const SCHEME_PREFIX = `${AUTH_SCHEME}://`;
// Only there to let the standard parser read our links; never contacted.
const PARSE_ORIGIN = "https://deep-link.invalid";

const escapeForPattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const TOKEN_SHAPE = new RegExp(`^${escapeForPattern(TOKEN_PREFIX)}[A-Za-z0-9_-]{40,}$`);

export function isValidTokenShape(text: string): boolean {
  return typeof text === "string" && TOKEN_SHAPE.test(text);
}

/** The first `name=` after a "?" or "&" of the text itself, up to the next "&", percent-decoded. */
function rawParameter(url: string, name: "token" | "state"): string | null {
  const match = new RegExp(`[?&]${name}=([^&]*)`).exec(url);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

export function parseDeepLinkToken(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url.replace(SCHEME_PREFIX, () => PARSE_ORIGIN + "/"));
  } catch {
    return rawParameter(url, "token");
  }
  return parsed.searchParams.get("token");
}

export function handleDeepLink(url: string): void {
  if (typeof url !== "string" || !url.startsWith(SCHEME_PREFIX)) return;
  const token = parseDeepLinkToken(url);
  if (!token) return;
  if (!isValidTokenShape(token)) {
    console.warn(WARN_SHAPE);
    return;
  }
  let pending: string | null;
  try {
    pending = storageArea("sessionStorage").getItem(LOGIN_STATE_KEY);
  } catch {
    console.warn(WARN_NO_SESSION_STORAGE);
    return;
  }
  if (!pending) {
    console.warn(WARN_NO_PENDING_LOGIN);
    return;
  }
  // An unreadable state (a broken percent escape) is as good as none.
  if (rawParameter(url, "state") !== pending) {
    console.warn(WARN_STATE_MISMATCH);
    return;
  }
  removeItemQuietly("sessionStorage", LOGIN_STATE_KEY);
  setToken(token);
}

function handleAll(urls: unknown): void {
  if (!Array.isArray(urls)) return;
  for (const url of urls) handleDeepLink(url as string);
}

/** Links while running, then the ones that started the program; never rejects. */
export async function listenForDeepLinks(): Promise<void> {
  try {
    await listen<unknown>(DEEP_LINK_EVENT, handleAll);
    handleAll(await currentDeepLinks());
  } catch {
    // No deep links in this window.
  }
}
