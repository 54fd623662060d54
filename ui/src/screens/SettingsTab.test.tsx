import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/fake";
import { AppStore, DEFAULT_SETTINGS, type Settings } from "../state/appStore";
import { deferred, type Deferred } from "../test/deferred";
import { MemoryStorage } from "../test/memoryStorage";
import { DISTIL_BASE, MODEL_BASE, MODEL_CATALOGUE, downloadsUnderWay, getCatalogueModel } from "./models";
import { SettingsTab, ToggleSwitch } from "./SettingsTab";

let shell: FakeShell;
let store: AppStore;
let storage: MemoryStorage;
/** What the models folder holds, as list_local_models answers it. */
let folder: string[];
/** Downloads that have been asked for and not yet answered, by file. */
let pending: Map<string, Deferred<unknown>>;

beforeEach(() => {
  folder = [];
  pending = new Map();
  shell = new FakeShell().install();
  shell.handle("list_local_models", () => [...folder]);
  shell.handle("download_model", (args) => {
    const d = deferred<unknown>();
    pending.set(String(args.file), d);
    return d.promise;
  });
  storage = new MemoryStorage();
  store = new AppStore({ storage });
});

afterEach(async () => {
  cleanup();
  // Downloads under way belong to the page; none may leak into the next test.
  for (const d of pending.values()) d.reject("test over");
  await vi.waitFor(() => expect(downloadsUnderWay().size).toBe(0));
  shell.uninstall();
});

const row = (id: string) => screen.getByTestId(`model-${id}`);
const ids = MODEL_CATALOGUE.map((m) => m.id);
/** What the end of each model row shows: "check", "spinner" or "get". */
function rowEnds(): string[] {
  return ids.map((id) => {
    const r = within(row(id));
    if (r.queryByRole("img", { name: "Downloaded" })) return "check";
    if (r.queryByRole("status", { name: "Downloading" })) return "spinner";
    r.getByRole("button", { name: "Get" });
    return "get";
  });
}
const selected = () => ids.filter((id) => row(id).getAttribute("aria-current") === "true");
const modelButton = (id: string) => within(row(id)).getAllByRole("button")[0] as HTMLButtonElement;
const clickGet = (id: string) => fireEvent.click(within(row(id)).getByRole("button", { name: "Get" }));

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function answerDownload(file: string, ok: boolean) {
  await vi.waitFor(() => expect(pending.has(file)).toBe(true));
  const d = pending.get(file)!;
  pending.delete(file);
  if (ok) {
    folder.push(file);
    d.resolve(`/models/${file}`);
  } else {
    d.reject("download failed: HTTP 404");
  }
  await settle();
}

describe("MODEL_CATALOGUE", () => {
  it("lists the six models in order, each URL its base and file on the one model host", () => {
    expect(MODEL_CATALOGUE.map((m) => [m.id, m.label, m.file, m.sizeLabel, m.note, m.url])).toEqual([
      ["tiny", "Tiny", "ggml-tiny.bin", "75 MB", "fastest", `${MODEL_BASE}/ggml-tiny.bin`],
      ["base", "Base", "ggml-base.bin", "142 MB", "default, good", `${MODEL_BASE}/ggml-base.bin`],
      ["small", "Small", "ggml-small.bin", "466 MB", "better", `${MODEL_BASE}/ggml-small.bin`],
      ["medium", "Medium", "ggml-medium.bin", "1.5 GB", "great", `${MODEL_BASE}/ggml-medium.bin`],
      ["large", "Large", "ggml-large-v3.bin", "3.1 GB", "best", `${MODEL_BASE}/ggml-large-v3.bin`],
      ["distil", "Distil-Large", "ggml-distil-large-v3.bin", "~1.5 GB", "best speed/accuracy", `${DISTIL_BASE}/ggml-distil-large-v3.bin`],
    ]);
    expect(MODEL_BASE).toBe("https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
    expect(DISTIL_BASE).toBe("https://huggingface.co/distil-whisper/distil-large-v3-ggml/resolve/main");
  });
});

describe("settings rows", () => {
  const field = (label: string) => screen.getByRole(label === "Mode" ? "combobox" : label === "Hotkey" ? "textbox" : "spinbutton", { name: label }) as HTMLInputElement;
  const change = (label: string, value: string) => () => fireEvent.change(field(label), { target: { value } });
  const flip = (label: string) => () => fireEvent.click(screen.getByRole("switch", { name: label }));

  it.each<[string, () => void, Partial<Settings>]>([
    ["Mode to Toggle", change("Mode", "toggle"), { recordingMode: "toggle" }],
    ["Hotkey, untrimmed and unchecked", change("Hotkey", "  Alt+F3 +"), { hotkey: "  Alt+F3 +" }],
    ["Show floating widget off", flip("Show floating widget"), { showWidget: false }],
    ["cloud transcription on", flip("Enable cloud transcription (Groq)"), { cloudEnabled: true }],
    ["Launch at login on", flip("Launch at login"), { launchAtLogin: true }],
    ["Silence threshold, fractional", change("Silence threshold", "0.025"), { silenceThreshold: 0.025 }],
    ["Max duration cleared", change("Max duration (s)", ""), { maxDurationSec: 0 }],
    ["Max duration negative", change("Max duration (s)", "-30"), { maxDurationSec: -30 }],
    ["Clipboard restore fractional and negative", change("Clipboard restore (ms)", "-12.5"), { clipboardRestoreMs: -12.5 }],
    ["Clipboard restore large", change("Clipboard restore (ms)", "100000"), { clipboardRestoreMs: 100000 }],
  ])("%s stores exactly that setting", (_what, act_, want) => {
    render(<SettingsTab store={store} />);
    act_();
    expect(store.getState().settings).toEqual({ ...DEFAULT_SETTINGS, ...want });
    expect(JSON.parse(storage.getItem("vezirivivur.state")!).settings).toEqual({ ...DEFAULT_SETTINGS, ...want });
  });

  it("shows the stored settings and follows every change of a field", () => {
    render(<SettingsTab store={store} />);
    expect([field("Mode").value, field("Hotkey").value]).toEqual(["ptt", "RightControl"]);
    expect(["Silence threshold", "Max duration (s)", "Clipboard restore (ms)"].map((l) => [field(l).value, field(l).step])).toEqual([
      ["0.01", "0.005"],
      ["120", "1"],
      ["500", "1"],
    ]);
    expect(
      ["Show floating widget", "Enable cloud transcription (Groq)", "Launch at login"].map(
        (l) => screen.getByRole("switch", { name: l }).getAttribute("aria-checked"),
      ),
    ).toEqual(["true", "false", "false"]);
    for (const text of ["F", "F9", ""]) {
      fireEvent.change(field("Hotkey"), { target: { value: text } });
      expect(store.getState().settings.hotkey).toBe(text);
    }
    fireEvent.change(field("Max duration (s)"), { target: { value: "" } });
    expect(field("Max duration (s)").value).toBe("");
    fireEvent.change(field("Max duration (s)"), { target: { value: "45" } });
    expect(store.getState().settings.maxDurationSec).toBe(45);
    // A change made elsewhere (the other window) shows up in the field.
    act(() => store.setSettings({ maxDurationSec: 7, recordingMode: "toggle" }));
    expect([field("Max duration (s)").value, field("Mode").value]).toEqual(["7", "toggle"]);
    fireEvent.click(screen.getByRole("switch", { name: "Launch at login" }));
    fireEvent.click(screen.getByRole("switch", { name: "Launch at login" }));
    expect(store.getState().settings.launchAtLogin).toBe(false);
  });

  it("ToggleSwitch hands the opposite of its value to onChange", () => {
    const seen: boolean[] = [];
    for (const value of [true, false]) {
      render(<ToggleSwitch label={`Switch ${value}`} value={value} onChange={(v) => seen.push(v)} />);
      const sw = screen.getByRole("switch", { name: `Switch ${value}` });
      expect(sw.getAttribute("aria-checked")).toBe(String(value));
      fireEvent.click(sw);
    }
    expect(seen).toEqual([false, true]);
  });

  it("places the account status row in the cloud section's Status row, and asks nothing of the shell for launch at login", () => {
    render(<SettingsTab store={store} statusRow={<span>Not connected</span>} />);
    const cloud = screen.getByRole("region", { name: "Cloud" });
    const status = within(cloud).getByText("Status");
    expect(status.parentElement!.textContent).toBe("StatusNot connected");
    fireEvent.click(screen.getByRole("switch", { name: "Launch at login" }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["list_local_models"]);
  });

  it("shows the four sections in order", () => {
    render(<SettingsTab store={store} />);
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["Recording", "Local model", "Cloud", "Advanced"]);
  });
});

describe("model manager", () => {
  it("on a first start with an empty folder offers Get everywhere and marks Base as selected", async () => {
    render(<SettingsTab store={store} />);
    await settle();
    expect(shell.callsOf("list_local_models")).toHaveLength(1);
    expect(rowEnds()).toEqual(Array(6).fill("get"));
    expect(selected()).toEqual(["base"]);
    expect(ids.map((id) => modelButton(id).disabled)).toEqual(Array(6).fill(true));
    expect(within(row("distil")).getByText("~1.5 GB · best speed/accuracy")).toBeTruthy();
  });

  it("marks the listed files as downloaded and selects only those by a click", async () => {
    folder = ["ggml-small.bin", "ggml-base.bin.part", "other.bin"];
    render(<SettingsTab store={store} />);
    await settle();
    expect(rowEnds()).toEqual(["get", "get", "check", "get", "get", "get"]);
    fireEvent.click(modelButton("tiny"));
    expect(store.getState().settings.modelName).toBe("ggml-base.bin");
    fireEvent.click(modelButton("small"));
    expect(store.getState().settings.modelName).toBe("ggml-small.bin");
    expect(selected()).toEqual(["small"]);
  });

  it("Get downloads the entry's file, spins until done, lists the folder again and selects the model", async () => {
    render(<SettingsTab store={store} />);
    await settle();
    clickGet("tiny");
    expect(rowEnds()[0]).toBe("spinner");
    await vi.waitFor(() => expect(shell.callsOf("download_model")).toHaveLength(1));
    expect(shell.callsOf("download_model")[0]).toEqual({ url: `${MODEL_BASE}/ggml-tiny.bin`, file: "ggml-tiny.bin" });
    // Choosing another model while the download runs does not stop the new one being selected.
    folder = ["ggml-small.bin"];
    fireEvent.click(modelButton("small"));
    expect(store.getState().settings.modelName).toBe("ggml-base.bin");
    await answerDownload("ggml-tiny.bin", true);
    await vi.waitFor(() => expect(rowEnds()[0]).toBe("check"));
    expect(shell.callsOf("list_local_models")).toHaveLength(2);
    expect(rowEnds()).toEqual(["check", "get", "check", "get", "get", "get"]);
    expect(selected()).toEqual(["tiny"]);
    expect(store.getState().settings.modelName).toBe("ggml-tiny.bin");
  });

  it("a failed download offers Get again and changes nothing, showing nothing", async () => {
    render(<SettingsTab store={store} />);
    await settle();
    const before = document.body.textContent;
    const writes = storage.writes;
    clickGet("distil");
    await answerDownload("ggml-distil-large-v3.bin", false);
    await vi.waitFor(() => expect(rowEnds()).toEqual(Array(6).fill("get")));
    expect(shell.callsOf("download_model")[0]).toEqual({ url: `${DISTIL_BASE}/ggml-distil-large-v3.bin`, file: "ggml-distil-large-v3.bin" });
    expect(shell.callsOf("list_local_models")).toHaveLength(1);
    expect(storage.writes).toBe(writes);
    expect(document.body.textContent).toBe(before);
  });

  it("never starts a second download of a file under way, also after leaving and re-entering the tab", async () => {
    const first = render(<SettingsTab store={store} />);
    await settle();
    clickGet("tiny");
    first.unmount();
    render(<SettingsTab store={store} />);
    await settle();
    expect(rowEnds()).toEqual(["spinner", "get", "get", "get", "get", "get"]);
    await getCatalogueModel("ggml-tiny.bin", store);
    clickGet("medium");
    expect(rowEnds()).toEqual(["spinner", "get", "get", "spinner", "get", "get"]);
    await vi.waitFor(() => expect(pending.size).toBe(2));
    expect(shell.callsOf("download_model").map((a) => a.file)).toEqual(["ggml-tiny.bin", "ggml-medium.bin"]);

    await answerDownload("ggml-medium.bin", false);
    await vi.waitFor(() => expect(rowEnds()).toEqual(["spinner", "get", "get", "get", "get", "get"]));
    // The download started by the left screen ends here: this screen lists the folder afresh.
    await answerDownload("ggml-tiny.bin", true);
    await vi.waitFor(() => expect(rowEnds()).toEqual(["check", "get", "get", "get", "get", "get"]));
    expect(store.getState().settings.modelName).toBe("ggml-tiny.bin");
    // Once it is over, a Get of the same file downloads again.
    await act(async () => {
      const again = getCatalogueModel("ggml-tiny.bin", store);
      await answerDownload("ggml-tiny.bin", true);
      await again;
    });
    expect(shell.callsOf("download_model").map((a) => a.file)).toEqual(["ggml-tiny.bin", "ggml-medium.bin", "ggml-tiny.bin"]);
  });

  it("a download that outlasts its screen still selects the model", async () => {
    const view = render(<SettingsTab store={store} />);
    await settle();
    clickGet("large");
    view.unmount();
    await answerDownload("ggml-large-v3.bin", true);
    await vi.waitFor(() => expect(store.getState().settings.modelName).toBe("ggml-large-v3.bin"));
    expect(downloadsUnderWay().size).toBe(0);
  });

  it("does nothing for a file outside the catalogue", async () => {
    await getCatalogueModel("ggml-evil.bin", store);
    await getCatalogueModel("../ggml-tiny.bin", store);
    expect(shell.callsOf("download_model")).toHaveLength(0);
    expect(store.getState().settings.modelName).toBe("ggml-base.bin");
  });

  it("with a failing listing offers Get everywhere; a Get of a file already there then selects it", async () => {
    shell.handle("list_local_models", () => {
      throw "models folder: Permission denied (os error 13)";
    });
    render(<SettingsTab store={store} />);
    await settle();
    expect(rowEnds()).toEqual(Array(6).fill("get"));
    shell.handle("list_local_models", () => ["ggml-small.bin"]);
    shell.handle("download_model", (args) => `/models/${String(args.file)}`);
    clickGet("small");
    await vi.waitFor(() => expect(rowEnds()[2]).toBe("check"));
    expect(selected()).toEqual(["small"]);
  });

  it("keeps the newer listing when the first one answers after a download's", async () => {
    const firstListing = deferred<string[]>();
    shell.handle("list_local_models", () => firstListing.promise);
    render(<SettingsTab store={store} />);
    shell.handle("list_local_models", () => ["ggml-tiny.bin"]);
    clickGet("tiny");
    await answerDownload("ggml-tiny.bin", true);
    await vi.waitFor(() => expect(rowEnds()[0]).toBe("check"));
    await act(async () => firstListing.resolve([]));
    await settle();
    expect(rowEnds()[0]).toBe("check");
  });
});
