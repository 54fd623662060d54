/** Console lines must never carry the account token, whatever a lower layer put in a message. */
export function redactToken(text: string, token: string | null): string {
  return token ? text.split(token).join("[token]") : text;
}
