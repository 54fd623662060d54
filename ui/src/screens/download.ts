/**
 * Offers data held in memory as a download through the web view: an object URL for it, a
 * link that is never added to the page, one click, and the URL released right after.
 */
export function offerDownload(data: string, type: string, fileName: string): void {
  // A Blob built from a string is encoded as UTF-8 without a byte-order mark.
  const url = URL.createObjectURL(new Blob([data], { type }));
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.click();
  } finally {
    URL.revokeObjectURL(url);
  }
}
