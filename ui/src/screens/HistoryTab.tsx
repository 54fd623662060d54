import { Check, Copy, Download, Plus, Search, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppStore, Transcription } from "../state/appStore";
import { useAppState } from "../state/useAppState";
import { exportHistoryCsv, formatDuration, matchesSearch, phraseFromText } from "./history";
import { formatDateTime } from "./locale";
import { Badge, CARD, SmallButton } from "./parts";
import type { TabScreenProps } from "./types";

const COPY_MARK_MS = 1200;

/**
 * The copy mark of one History view. Every successful copy moves the mark and starts its own
 * timer, which clears whatever holds the mark when it fires; no timer is ever cancelled. A
 * write that finishes after the view was left changes nothing of it.
 */
function useCopyMark(): [string | null, (id: string, text: string) => Promise<void>] {
  const [marked, setMarked] = useState<string | null>(null);
  const shown = useRef(false);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const copyHistoryEntry = useCallback(async (id: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (!shown.current) return;
    setMarked(id);
    setTimeout(() => {
      if (shown.current) setMarked(null);
    }, COPY_MARK_MS);
  }, []);
  return [marked, copyHistoryEntry];
}

const ICON_BUTTON = "rounded p-0.5";

function HistoryItem({
  entry,
  store,
  copied,
  onCopy,
}: {
  entry: Transcription;
  store: AppStore;
  copied: boolean;
  onCopy: (id: string, text: string) => void;
}) {
  const { text } = entry;
  return (
    <li className={CARD}>
      <p className="whitespace-pre-wrap break-words text-xs text-text-primary">{text}</p>
      <div className="mt-1.5 flex items-center gap-2 text-[9px] text-text-dim">
        <span>{formatDateTime(entry.at)}</span>
        <span>{`· ${entry.wordCount}w`}</span>
        <span>{`· ${formatDuration(entry.durationMs)}s`}</span>
        <Badge>{entry.source}</Badge>
        <span className="ml-auto flex items-center gap-1">
          <button
            type="button"
            aria-label="Copy"
            className={`${ICON_BUTTON} hover:text-text-primary`}
            onClick={() => onCopy(entry.id, text)}
          >
            {copied ? <Check size={12} className="text-success" role="img" aria-label="Copied" /> : <Copy size={12} />}
          </button>
          <button
            type="button"
            aria-label="Add to dictionary"
            title="Add to dictionary"
            className={`${ICON_BUTTON} hover:text-text-primary`}
            onClick={() => {
              const phrase = phraseFromText(text);
              store.addDictionaryEntry({ spoken: phrase, replacement: phrase });
            }}
          >
            <Plus size={12} />
          </button>
          <button
            type="button"
            aria-label="Delete"
            className={`${ICON_BUTTON} hover:text-danger`}
            onClick={() => store.deleteTranscription(entry.id)}
          >
            <Trash2 size={12} />
          </button>
        </span>
      </div>
    </li>
  );
}

export function HistoryTab({ store }: TabScreenProps) {
  const { history } = useAppState(store);
  const [search, setSearch] = useState("");
  const [copiedId, copyHistoryEntry] = useCopyMark();
  const shown = history.filter((entry) => matchesSearch(entry.text, search));
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-1.5 border-b border-border p-2">
        <Search size={13} className="shrink-0 text-text-secondary" />
        <input
          type="text"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search transcriptions…"
          aria-label="Search transcriptions"
          className="min-w-0 flex-1 bg-transparent text-xs text-text-primary outline-none placeholder:text-text-dim"
        />
        <SmallButton icon={Download} text=" CSV" onClick={() => exportHistoryCsv(store.getState().history)} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {shown.length === 0 ? (
          <p className="text-xs text-text-dim">No transcriptions.</p>
        ) : (
          <ul className="flex flex-col gap-1.5" aria-label="Transcriptions">
            {shown.map((entry, i) => (
              <HistoryItem
                key={`${entry.id}-${i}`}
                entry={entry}
                store={store}
                copied={copiedId !== null && copiedId === entry.id}
                onCopy={(id, text) => void copyHistoryEntry(id, text)}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
