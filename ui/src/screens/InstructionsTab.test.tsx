import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppStore } from "../state/appStore";
import { MemoryStorage } from "../test/memoryStorage";
import { INSTRUCTIONS_TEMPLATE, InstructionsTab } from "./InstructionsTab";

const NOTE = "Enable Cloud in Settings to use Custom Instructions.";
const area = () => screen.getByRole("textbox") as HTMLTextAreaElement;

afterEach(cleanup);

describe("INSTRUCTIONS_TEMPLATE", () => {
  it("is the eight template lines, 452 characters, without a final line feed", () => {
    const lines = [
      "You reformat raw dictation into clean text. Rules:",
      "- Capitalize sentences and add punctuation.",
      "- camelCase variable names, PascalCase class/component names.",
      "- Format file paths and shell commands literally (no prose).",
      '- "new line" -> a line break; "open bracket"/"close bracket" -> the symbols.',
      '- Expand "func" -> function. Keep technical terms lowercase unless acronyms.',
      "- Strip filler words (um, uh, like, you know).",
      "Return only the reformatted text.",
    ];
    expect(INSTRUCTIONS_TEMPLATE).toBe(lines.join("\n"));
    expect(INSTRUCTIONS_TEMPLATE).toHaveLength(452);
    expect(INSTRUCTIONS_TEMPLATE.split("\n")).toHaveLength(8);
    expect(INSTRUCTIONS_TEMPLATE.endsWith("\n")).toBe(false);
    expect(new TextEncoder().encode(INSTRUCTIONS_TEMPLATE)).toHaveLength(452);
  });
});

describe("InstructionsTab", () => {
  it("shows the cloud note only while cloud transcription is off", () => {
    const store = new AppStore({ storage: new MemoryStorage() });
    render(<InstructionsTab store={store} />);
    expect(screen.queryByText(NOTE)).not.toBeNull();
    act(() => store.setSettings({ cloudEnabled: true }));
    expect(screen.queryByText(NOTE)).toBeNull();
    act(() => store.setSettings({ cloudEnabled: false }));
    expect(screen.queryByText(NOTE)).not.toBeNull();
  });

  it("stores every change of the text whole and untrimmed, cloud on or off", () => {
    const store = new AppStore({ storage: new MemoryStorage() });
    render(<InstructionsTab store={store} />);
    expect(area().placeholder).toBe(INSTRUCTIONS_TEMPLATE);
    for (const text of ["F", "Fix", "  Fix punctuation.\n"]) {
      fireEvent.change(area(), { target: { value: text } });
      expect(store.getState().customInstructions).toBe(text);
    }
    act(() => store.setSettings({ cloudEnabled: true }));
    fireEvent.change(area(), { target: { value: "" } });
    expect(store.getState().customInstructions).toBe("");
    expect(area().value).toBe("");
    expect(area().placeholder).toBe(INSTRUCTIONS_TEMPLATE);
  });

  it("replaces existing instructions with the template on Use template", () => {
    const storage = new MemoryStorage();
    storage.setItem("vezirivivur.state", JSON.stringify({ customInstructions: "Be brief." }));
    const store = new AppStore({ storage });
    render(<InstructionsTab store={store} />);
    expect(area().value).toBe("Be brief.");
    fireEvent.click(screen.getByRole("button", { name: "Use template" }));
    expect(store.getState().customInstructions).toBe(INSTRUCTIONS_TEMPLATE);
    expect(area().value).toBe(INSTRUCTIONS_TEMPLATE);
    expect(JSON.parse(storage.getItem("vezirivivur.state")!).customInstructions).toBe(INSTRUCTIONS_TEMPLATE);
  });
});
