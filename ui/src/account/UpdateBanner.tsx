import { Download, X } from "lucide-react";
import { useEffect, useSyncExternalStore } from "react";
import { attachNoticeView, dismissNotice, installUpdate, noticeSnapshot, restartToUpdate, subscribeNotice } from "./updateNotice";

// A narrow window wraps the message, never a button's label or the failure.
const ACTION =
  "zq-press shrink-0 whitespace-nowrap rounded-[4px] bg-accent-orange px-2.5 py-1 font-medium text-black hover:opacity-90 disabled:opacity-50";

/** The strip under the main window's title bar while a newer release is offered. */
export function UpdateBanner() {
  const notice = useSyncExternalStore(subscribeNotice, noticeSnapshot);
  useEffect(() => attachNoticeView(), []);
  const { offer, status, dismissed } = notice;
  if (!offer || dismissed) return null;
  return (
    <div className="flex items-center gap-3 border-b border-border bg-raised px-4 py-2 text-xs">
      <Download size={14} className="shrink-0 text-accent-orange" aria-hidden="true" />
      <span className="text-text-primary">{`VeziriVivur ${offer.version} is available.`}</span>
      {status === "ready" ? (
        <button type="button" className={ACTION} onClick={restartToUpdate}>
          Restart to update
        </button>
      ) : (
        <button type="button" className={ACTION} disabled={status === "downloading"} onClick={() => void installUpdate()}>
          {status === "downloading" ? "Downloading…" : "Update now"}
        </button>
      )}
      {status === "error" && <span className="shrink-0 whitespace-nowrap text-danger">Update failed.</span>}
      <button type="button" aria-label="Dismiss" className="ml-auto text-text-secondary hover:text-text-primary" onClick={dismissNotice}>
        <X size={13} aria-hidden="true" />
      </button>
    </div>
  );
}
