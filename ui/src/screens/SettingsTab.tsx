import { Check, ChevronDown, Download } from "lucide-react";
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { AppStore, RecordingMode } from "../state/appStore";
import { useAppState } from "../state/useAppState";
import {
  MODEL_CATALOGUE,
  askLocalModels,
  downloadsUnderWay,
  getCatalogueModel,
  subscribeDownloads,
  subscribeListings,
  type CatalogueModel,
  type ModelListing,
} from "./models";
import { Spinner } from "./parts";
import type { TabScreenProps } from "./types";

// The web view would draw form controls in the desktop's theme, light as a rule: the boxes are
// our own, the choice list carries its own chevron and the number fields' arrows are styled in
// index.css.
const INPUT_BOX =
  "rounded border border-border bg-surface px-2 py-1 text-xs text-text-primary outline-none [color-scheme:dark]";

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <h2 className="mb-2 text-[10px] font-semibold uppercase tracking-wide text-text-dim">{title}</h2>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

export function SettingsRow({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <span className="text-xs text-text-secondary">{label}</span>
      {children}
    </div>
  );
}

export function ToggleSwitch({ label, value, onChange }: { label: string; value: boolean; onChange: (value: boolean) => void }) {
  return (
    <SettingsRow label={label}>
      <button
        type="button"
        role="switch"
        aria-checked={value}
        aria-label={label}
        onClick={() => onChange(!value)}
        className={`relative h-5 w-9 shrink-0 rounded-full transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] ${
          value ? "bg-accent-orange" : "bg-raised"
        }`}
      >
        <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white ${value ? "left-[18px]" : "left-0.5"}`} />
      </button>
    </SettingsRow>
  );
}

/** The number that a number field's value denotes; an empty field (or one being typed into an invalid form) is 0. */
function fieldNumber(text: string): number {
  return text === "" ? 0 : Number(text);
}

/**
 * Stores every change at once. The field keeps the text as typed (so that clearing it does not
 * put a 0 under the cursor) until the setting holds a number that the text does not denote.
 */
function NumberField({ label, value, step, onChange }: { label: string; value: number; step: number; onChange: (n: number) => void }) {
  const [text, setText] = useState(() => String(value));
  const shown = Object.is(fieldNumber(text), value) ? text : String(value);
  return (
    <input
      type="number"
      step={step}
      aria-label={label}
      value={shown}
      onChange={(e) => {
        setText(e.target.value);
        onChange(fieldNumber(e.target.value));
      }}
      className={`w-20 ${INPUT_BOX}`}
    />
  );
}

function NumberRow({ label, value, step, onChange }: { label: string; value: unknown; step: number; onChange: (n: number) => void }) {
  return (
    <SettingsRow label={label}>
      <NumberField label={label} value={typeof value === "number" ? value : Number(value)} step={step} onChange={onChange} />
    </SettingsRow>
  );
}

function ModelRow({
  entry,
  downloaded,
  selected,
  downloading,
  store,
}: {
  entry: CatalogueModel;
  downloaded: boolean;
  selected: boolean;
  downloading: boolean;
  store: AppStore;
}) {
  let end: ReactNode;
  if (downloaded) end = <Check size={13} className="shrink-0 text-success" role="img" aria-label="Downloaded" />;
  else if (downloading) end = <Spinner size={13} label="Downloading" />;
  else
    end = (
      <button
        type="button"
        onClick={() => void getCatalogueModel(entry.file, store)}
        className="flex shrink-0 items-center gap-1 rounded bg-raised px-2 py-0.5 text-[10px] text-text-secondary hover:text-text-primary"
      >
        <Download size={11} /> Get
      </button>
    );
  return (
    <div
      data-testid={`model-${entry.id}`}
      aria-current={selected ? "true" : undefined}
      className={`flex items-center gap-2 rounded border bg-surface px-2 py-1.5 ${selected ? "border-accent-orange" : "border-border"}`}
    >
      <button
        type="button"
        disabled={!downloaded}
        onClick={() => store.setSettings({ modelName: entry.file })}
        className="flex min-w-0 flex-1 items-baseline gap-2 text-left"
      >
        <span className="text-xs text-text-primary">{entry.label}</span>
        <span className="text-[10px] text-text-dim">{`${entry.sizeLabel} · ${entry.note}`}</span>
      </button>
      {end}
    </div>
  );
}

/** The models folder as last listed for this view; older answers never replace newer ones. */
function useLocalModels(): readonly string[] {
  const [listing, setListing] = useState<ModelListing>({ seq: 0, names: [] });
  useEffect(() => {
    let shown = true;
    const take = (next: ModelListing) => {
      if (shown) setListing((current) => (next.seq > current.seq ? next : current));
    };
    const stop = subscribeListings(take);
    void askLocalModels().then(take);
    return () => {
      shown = false;
      stop();
    };
  }, []);
  return listing.names;
}

export function SettingsTab({ store, statusRow }: TabScreenProps & { statusRow?: ReactNode }) {
  const { settings } = useAppState(store);
  const localModels = useLocalModels();
  const underWay = useSyncExternalStore(subscribeDownloads, downloadsUnderWay);
  const set = store.setSettings.bind(store);
  return (
    <div className="flex flex-col gap-5 p-3">
      <SettingsSection title="Recording">
        <SettingsRow label="Mode">
          <div className="relative">
            <select
              aria-label="Mode"
              value={settings.recordingMode}
              onChange={(e) => set({ recordingMode: e.target.value as RecordingMode })}
              className={`appearance-none pr-6 ${INPUT_BOX}`}
            >
              <option value="ptt">Push-to-Talk</option>
              <option value="toggle">Toggle</option>
            </select>
            <ChevronDown
              size={12}
              aria-hidden="true"
              data-choice-chevron=""
              className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-text-secondary"
            />
          </div>
        </SettingsRow>
        <SettingsRow label="Hotkey">
          <input
            type="text"
            aria-label="Hotkey"
            value={settings.hotkey}
            onChange={(e) => set({ hotkey: e.target.value })}
            className={`w-32 ${INPUT_BOX}`}
          />
        </SettingsRow>
        <ToggleSwitch label="Show floating widget" value={settings.showWidget} onChange={(v) => set({ showWidget: v })} />
      </SettingsSection>

      <SettingsSection title="Local model">
        <div className="flex flex-col gap-1">
          {MODEL_CATALOGUE.map((entry) => (
            <ModelRow
              key={entry.id}
              entry={entry}
              downloaded={localModels.includes(entry.file)}
              selected={settings.modelName === entry.file}
              downloading={underWay.has(entry.file)}
              store={store}
            />
          ))}
        </div>
      </SettingsSection>

      <SettingsSection title="Cloud">
        <ToggleSwitch
          label="Enable cloud transcription (Groq)"
          value={settings.cloudEnabled}
          onChange={(v) => set({ cloudEnabled: v })}
        />
        <SettingsRow label="Status">{statusRow}</SettingsRow>
      </SettingsSection>

      <SettingsSection title="Advanced">
        <NumberRow label="Silence threshold" value={settings.silenceThreshold} step={0.005} onChange={(n) => set({ silenceThreshold: n })} />
        <NumberRow label="Max duration (s)" value={settings.maxDurationSec} step={1} onChange={(n) => set({ maxDurationSec: n })} />
        <NumberRow label="Clipboard restore (ms)" value={settings.clipboardRestoreMs} step={1} onChange={(n) => set({ clipboardRestoreMs: n })} />
        <ToggleSwitch label="Launch at login" value={settings.launchAtLogin} onChange={(v) => set({ launchAtLogin: v })} />
      </SettingsSection>
    </div>
  );
}
