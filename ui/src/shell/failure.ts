/**
 * What `invoke` and `listen` reject with: the shell's error text itself (or a failed request's
 * message), a plain string, so that callers may show or compare it as it is.
 */
export type BridgeError = string;

/** The text of a failure: the bridge's error text as it is, a failure object's message, or its string form. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}
