import { vi } from "vitest";

export interface CapturedDownload {
  name: string;
  href: string;
  blob: Blob;
  /** Whether the link was part of the document when it was clicked. */
  linkInPage: boolean;
  /** Whether the object URL was still valid at the click. */
  liveAtClick: boolean;
}

/**
 * Catches downloads that the page offers through an object URL and a clicked link (jsdom has
 * no object URLs and does not navigate). Records what was clicked and which URLs were released.
 */
export class DownloadCapture {
  readonly downloads: CapturedDownload[] = [];
  private readonly blobs = new Map<string, Blob>();
  readonly revoked: string[] = [];
  private next = 1;
  private saved: { create?: PropertyDescriptor; revoke?: PropertyDescriptor } = {};

  install(): this {
    this.saved = {
      create: Object.getOwnPropertyDescriptor(URL, "createObjectURL"),
      revoke: Object.getOwnPropertyDescriptor(URL, "revokeObjectURL"),
    };
    Object.defineProperty(URL, "createObjectURL", {
      configurable: true,
      value: (blob: Blob) => {
        const url = `blob:test/${this.next++}`;
        this.blobs.set(url, blob);
        return url;
      },
    });
    Object.defineProperty(URL, "revokeObjectURL", {
      configurable: true,
      value: (url: string) => {
        this.revoked.push(url);
        this.blobs.delete(url);
      },
    });
    const record = (link: HTMLAnchorElement) => {
      const href = link.getAttribute("href") ?? "";
      const blob = this.blobs.get(href);
      this.downloads.push({
        name: link.download,
        href,
        blob: blob ?? new Blob([]),
        linkInPage: link.isConnected,
        liveAtClick: blob !== undefined,
      });
    };
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      record(this);
    });
    return this;
  }

  uninstall(): void {
    for (const [key, descriptor] of [
      ["createObjectURL", this.saved.create],
      ["revokeObjectURL", this.saved.revoke],
    ] as const) {
      if (descriptor) Object.defineProperty(URL, key, descriptor);
      else delete (URL as unknown as Record<string, unknown>)[key];
    }
  }

  /** The only download so far; fails the test when there is not exactly one. */
  only(): CapturedDownload {
    if (this.downloads.length !== 1) throw new Error(`expected one download, saw ${this.downloads.length}`);
    return this.downloads[0];
  }
}

/** The blob's bytes as a plain array (typed arrays of jsdom and of Node do not compare equal). */
export async function bytesOf(blob: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}

/** Installs navigator.clipboard with the given writeText; returns the function to take it away. */
export function stubClipboard(writeText: (text: string) => Promise<void>): () => void {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
  return () => {
    delete (navigator as unknown as Record<string, unknown>).clipboard;
  };
}
