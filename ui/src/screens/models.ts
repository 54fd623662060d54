import { downloadModelFile, listLocalModels } from "../dictation/commands";
import type { AppStore } from "../state/appStore";

// The one model host that download_model accepts; both folders must stay on it.
export const MODEL_BASE = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
export const DISTIL_BASE = "https://huggingface.co/distil-whisper/distil-large-v3-ggml/resolve/main";

export interface CatalogueModel {
  id: string;
  label: string;
  /** The file name in the models folder, and the value of the setting modelName. */
  file: string;
  sizeLabel: string;
  url: string;
  note: string;
}

function model(id: string, label: string, file: string, sizeLabel: string, note: string, base: string): CatalogueModel {
  return Object.freeze({ id, label, file, sizeLabel, url: `${base}/${file}`, note });
}

export const MODEL_CATALOGUE: readonly CatalogueModel[] = Object.freeze([
  model("tiny", "Tiny", "ggml-tiny.bin", "75 MB", "fastest", MODEL_BASE),
  model("base", "Base", "ggml-base.bin", "142 MB", "default, good", MODEL_BASE),
  model("small", "Small", "ggml-small.bin", "466 MB", "better", MODEL_BASE),
  model("medium", "Medium", "ggml-medium.bin", "1.5 GB", "great", MODEL_BASE),
  model("large", "Large", "ggml-large-v3.bin", "3.1 GB", "best", MODEL_BASE),
  model("distil", "Distil-Large", "ggml-distil-large-v3.bin", "~1.5 GB", "best speed/accuracy", DISTIL_BASE),
]);

/** Answers the path of the model file, or rejects with the command's error text. */
export function downloadModel(entry: CatalogueModel): Promise<string> {
  return downloadModelFile(entry.url, entry.file);
}

// Downloads under way belong to the page, not to one Settings view: leaving the tab and
// coming back keeps them, and a Get for a file already under way starts nothing, since two
// downloads of one file would write the same partial file.
const underWay = new Set<string>();
let underWaySnapshot: ReadonlySet<string> = new Set();
const downloadListeners = new Set<() => void>();

export function downloadsUnderWay(): ReadonlySet<string> {
  return underWaySnapshot;
}

export function subscribeDownloads(listener: () => void): () => void {
  downloadListeners.add(listener);
  return () => {
    downloadListeners.delete(listener);
  };
}

function downloadsChanged(): void {
  underWaySnapshot = new Set(underWay);
  for (const listener of [...downloadListeners]) listener();
}

/** A listing of the models folder, numbered in the order it was asked for. */
export interface ModelListing {
  seq: number;
  names: string[];
}

let listingSeq = 0;
const listingListeners = new Set<(listing: ModelListing) => void>();

/** Asks for the models folder's listing; never rejects (a failed listing is empty). */
export async function askLocalModels(): Promise<ModelListing> {
  const seq = ++listingSeq;
  return { seq, names: await listLocalModels() };
}

/** Listings taken after a finished download, for whichever Settings view is shown by then. */
export function subscribeListings(listener: (listing: ModelListing) => void): () => void {
  listingListeners.add(listener);
  return () => {
    listingListeners.delete(listener);
  };
}

/**
 * The Get action of a model row: download, then list the folder afresh and select the model,
 * even when another one was chosen meanwhile. A failure shows nothing and changes nothing.
 */
export async function getCatalogueModel(file: string, store: AppStore): Promise<void> {
  const entry = MODEL_CATALOGUE.find((m) => m.file === file);
  if (!entry || underWay.has(file)) return;
  underWay.add(file);
  downloadsChanged();
  try {
    try {
      await downloadModel(entry);
    } catch {
      return;
    }
    const listing = await askLocalModels();
    for (const listener of [...listingListeners]) listener(listing);
    store.setSettings({ modelName: file });
  } finally {
    underWay.delete(file);
    downloadsChanged();
  }
}
