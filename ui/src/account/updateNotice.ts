// The update notice of the main window, kept outside the view so that one check serves the
// whole run, a dismiss lasts for the rest of it, and a view built twice in a row (React's
// strict mode does that) still sees the answer.
import { Channel, checkForUpdate, downloadAndInstallUpdate, restartProgram } from "../shell";

export type UpdateStatus = "idle" | "downloading" | "ready" | "error";

export interface UpdateOffer {
  version: string;
  rid: number;
}

export interface UpdateNotice {
  offer: UpdateOffer | null;
  status: UpdateStatus;
  dismissed: boolean;
}

const START: UpdateNotice = { offer: null, status: "idle", dismissed: false };

let notice: UpdateNotice = START;
let checked = false;
let views = 0;
let watchers = new Set<() => void>();

function change(patch: Partial<UpdateNotice>): void {
  notice = { ...notice, ...patch };
  for (const watcher of [...watchers]) watcher();
}

function offerOf(answer: unknown): UpdateOffer | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { rid, version } = answer as { rid?: unknown; version?: unknown };
  return typeof rid === "number" && typeof version === "string" ? { rid, version } : null;
}

async function checkOnce(): Promise<void> {
  try {
    const offer = offerOf(await checkForUpdate());
    // With no view left to show it, the answer is dropped for good.
    if (offer && views > 0) change({ offer });
  } catch {
    // No notice.
  }
}

export function subscribeNotice(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => {
    watchers.delete(watcher);
  };
}

export function noticeSnapshot(): UpdateNotice {
  return notice;
}

/** Called while a view shows the notice; the first call of the run starts the check. */
export function attachNoticeView(): () => void {
  views++;
  if (!checked) {
    checked = true;
    void checkOnce();
  }
  return () => {
    views--;
  };
}

export async function installUpdate(): Promise<void> {
  const { offer, status } = notice;
  if (!offer || status === "downloading" || status === "ready") return;
  change({ status: "downloading" });
  const progress = new Channel(() => {});
  try {
    await downloadAndInstallUpdate(offer.rid, progress);
    change({ status: "ready" });
  } catch {
    change({ status: "error" });
  } finally {
    progress.close();
  }
}

export function restartToUpdate(): void {
  restartProgram().catch(() => {});
}

export function dismissNotice(): void {
  change({ dismissed: true });
}

/** For tests only: the state of a freshly loaded page. */
export function resetUpdateNoticeForTests(): void {
  notice = START;
  checked = false;
  views = 0;
  watchers = new Set();
}
