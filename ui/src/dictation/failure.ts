/** The text of a failure: a failure object's message, or the failure itself when it is text. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** Console lines must never carry the account token, whatever a lower layer put in a message. */
export function redactToken(text: string, token: string | null): string {
  return token ? text.split(token).join("[token]") : text;
}
