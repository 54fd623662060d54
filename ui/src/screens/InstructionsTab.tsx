import { useAppState } from "../state/useAppState";
import type { TabScreenProps } from "./types";

export const INSTRUCTIONS_TEMPLATE = [
  "You reformat raw dictation into clean text. Rules:",
  "- Capitalize sentences and add punctuation.",
  "- camelCase variable names, PascalCase class/component names.",
  "- Format file paths and shell commands literally (no prose).",
  '- "new line" -> a line break; "open bracket"/"close bracket" -> the symbols.',
  '- Expand "func" -> function. Keep technical terms lowercase unless acronyms.',
  "- Strip filler words (um, uh, like, you know).",
  "Return only the reformatted text.",
].join("\n");

export function InstructionsTab({ store }: TabScreenProps) {
  const { customInstructions, settings } = useAppState(store);
  return (
    <div className="flex h-full flex-col p-3">
      <p className="mb-1 text-xs text-text-secondary">
        These instructions reformat your transcripts before they are injected. They run on cloud transcriptions.
      </p>
      {settings.cloudEnabled ? null : (
        <p className="mb-2 text-[10px] text-text-dim">Enable Cloud in Settings to use Custom Instructions.</p>
      )}
      <textarea
        value={customInstructions}
        onChange={(e) => store.setCustomInstructions(e.target.value)}
        placeholder={INSTRUCTIONS_TEMPLATE}
        aria-label="Custom instructions"
        className="min-h-0 flex-1 resize-none rounded border border-border bg-surface p-2 text-xs text-text-primary outline-none focus:border-accent-orange placeholder:text-[#9ca3af]"
      />
      <div className="mt-2 flex justify-end">
        <button
          type="button"
          onClick={() => store.setCustomInstructions(INSTRUCTIONS_TEMPLATE)}
          className="rounded border border-border px-3 py-1 text-[11px] text-text-secondary hover:bg-raised"
        >
          Use template
        </button>
      </div>
    </div>
  );
}
