import { Download, Plus, Trash2, Upload } from "lucide-react";
import { useRef, useState } from "react";
import { useAppState } from "../state/useAppState";
import { trimWhite } from "../state/whitespace";
import { exportDictionaryJson, importDictionaryJson } from "./dictionary";
import { SmallButton } from "./parts";
import type { TabScreenProps } from "./types";

const FIELD =
  "min-w-0 rounded border border-border bg-surface px-2 py-1.5 text-xs text-text-primary outline-none " +
  "focus:border-accent-orange placeholder:text-[#9ca3af]";

export function DictionaryTab({ store }: TabScreenProps) {
  const { dictionary } = useAppState(store);
  const [spoken, setSpoken] = useState("");
  const [replacement, setReplacement] = useState("");
  const chooser = useRef<HTMLInputElement>(null);

  const add = () => {
    const s = trimWhite(spoken);
    const r = trimWhite(replacement);
    if (s === "" || r === "") return;
    store.addDictionaryEntry({ spoken: s, replacement: r });
    setSpoken("");
    setReplacement("");
  };

  return (
    <div className="flex h-full flex-col">
      <div className="flex flex-col gap-2 border-b border-border p-3">
        <div className="grid grid-cols-2 gap-2">
          <input
            type="text"
            value={spoken}
            onChange={(e) => setSpoken(e.target.value)}
            placeholder={'Spoken (e.g. "web hook")'}
            aria-label="Spoken"
            className={FIELD}
          />
          <input
            type="text"
            value={replacement}
            onChange={(e) => setReplacement(e.target.value)}
            onKeyDown={(e) => {
              // Enter that ends an input-method composition is not a request to add.
              if (e.key === "Enter" && !e.nativeEvent.isComposing) add();
            }}
            placeholder="Replacement (e.g. WebHook)"
            aria-label="Replacement"
            className={FIELD}
          />
        </div>
        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={add}
            className="zq-press flex items-center gap-1 rounded bg-accent-orange px-3 py-1 text-xs font-medium text-black hover:opacity-90"
          >
            <Plus size={12} /> Add
          </button>
          <span className="ml-auto flex items-center gap-2">
            <SmallButton icon={Download} text=" Export" onClick={() => exportDictionaryJson(store.getState().dictionary)} />
            <SmallButton icon={Upload} text=" Import" onClick={() => chooser.current?.click()} />
          </span>
          <input
            ref={chooser}
            type="file"
            accept="application/json"
            hidden
            data-testid="dictionary-import"
            onChange={(e) => {
              const input = e.currentTarget;
              const file = input.files?.[0];
              // Cleared so that choosing the same file again is a new choice.
              input.value = "";
              if (file) void importDictionaryJson(file, store);
            }}
          />
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {dictionary.length === 0 ? (
          <p className="text-xs text-text-dim">No entries.</p>
        ) : (
          <table className="w-full text-xs">
            <tbody>
              {dictionary.map((entry, i) => (
                <tr key={`${entry.spoken}-${i}`} className="border-b border-border">
                  {/* A phrase without spaces wraps anywhere, so the table stays as wide as the list. */}
                  <td className="py-1.5 text-text-secondary wrap-anywhere">{entry.spoken}</td>
                  <td className="px-1 py-1.5 text-text-dim">→</td>
                  <td className="py-1.5 text-text-primary wrap-anywhere">{entry.replacement}</td>
                  <td className="py-1.5 text-right">
                    <button
                      type="button"
                      aria-label="Remove"
                      className="text-text-secondary hover:text-danger"
                      onClick={() => store.removeDictionaryEntry(entry.spoken)}
                    >
                      <Trash2 size={12} />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
