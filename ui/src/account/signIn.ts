// Starting a sign-in: a fresh state kept in this window's session storage, then the
// service's sign-in page in the user's browser. The service comes back through a deep link.
import { openAddress } from "../shell";
import { platformBase } from "../state/coreConfig";
import { storageArea } from "./webStorage";

/** The application's own URL scheme; the same as the deep-link scheme of the native build. */
export const AUTH_SCHEME = "vezirivivur";
export const REDIRECT_TARGET = `${AUTH_SCHEME}://auth`;
export const LOGIN_STATE_KEY = "ostrel.auth.loginState";

const STATE_BYTES = 16;

export function newLoginState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(STATE_BYTES));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function signInUrl(state: string): string {
  return `${platformBase()}/login?redirect=${encodeURIComponent(REDIRECT_TARGET)}&state=${encodeURIComponent(state)}`;
}

/** Settles once the browser was asked to open the sign-in page; never rejects. */
export async function connectAccount(): Promise<void> {
  const state = newLoginState();
  try {
    storageArea("sessionStorage").setItem(LOGIN_STATE_KEY, state);
  } catch {
    // The page opens anyway; the returning link is then refused.
  }
  const url = signInUrl(state);
  try {
    await openAddress(url);
  } catch {
    try {
      window.open(url, "_blank");
    } catch {
      // Nothing else can open it.
    }
  }
}
