// Figures, dates and times as the user's locale writes them. The web view reports that
// locale in navigator.languages; a tag the engine does not accept falls back to its default.

function userLocales(): string[] | undefined {
  if (typeof navigator === "undefined") return undefined;
  const tags = navigator.languages?.length ? [...navigator.languages] : navigator.language ? [navigator.language] : [];
  const usable = tags.filter((tag) => {
    try {
      return Intl.getCanonicalLocales(tag).length > 0;
    } catch {
      return false;
    }
  });
  return usable.length ? usable : undefined;
}

export function formatGrouped(value: number): string {
  return new Intl.NumberFormat(userLocales()).format(value);
}

/** Hours, minutes and seconds in local time. */
export function formatTimeOfDay(at: number): string {
  return new Date(at).toLocaleTimeString(userLocales());
}

/** Date and time of day in local time, with seconds. */
export function formatDateTime(at: number): string {
  return new Date(at).toLocaleString(userLocales());
}
