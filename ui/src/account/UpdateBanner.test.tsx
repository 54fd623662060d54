import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, type Args } from "../shell/fake";
import { captureConsole } from "../test/account-host";
import { deferred, type Deferred } from "../test/deferred";
import { UpdateBanner } from "./UpdateBanner";
import { resetUpdateNoticeForTests } from "./updateNotice";

const RELEASE = { rid: 17, currentVersion: "0.1.3", version: "0.2.0", date: "2026-05-01T09:00:00Z", body: "Fixes." };
const MESSAGE = "VeziriVivur 0.2.0 is available.";

let shell: FakeShell;
let downloads: { args: Args; done: Deferred<null> }[];
let console_: ReturnType<typeof captureConsole>;

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

function offer(answer: unknown = RELEASE) {
  shell.handle("plugin:updater|check", () => answer);
}

/** The notice's visible texts and controls, in order; empty when it is hidden. */
function shown(container: HTMLElement): string[] {
  const strip = container.firstElementChild;
  if (!strip) return [];
  return [...strip.children].map((el) => {
    if (el.tagName === "BUTTON") {
      const name = el.getAttribute("aria-label") ?? el.textContent;
      return `[${name}${(el as HTMLButtonElement).disabled ? " (disabled)" : ""}]`;
    }
    return el.textContent ?? "";
  }).filter((text) => text !== "");
}

beforeEach(() => {
  resetUpdateNoticeForTests();
  shell = new FakeShell().install();
  downloads = [];
  shell.handle("plugin:updater|download_and_install", (args) => {
    const done = deferred<null>();
    downloads.push({ args, done });
    return done.promise;
  });
  shell.handle("plugin:process|restart", () => new Promise(() => {}));
  console_ = captureConsole();
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  expect(console_.lines).toEqual([]);
});

describe("UpdateBanner", () => {
  it.each([
    ["no newer release", () => offer(null)],
    ["a failing check", () => shell.handle("plugin:updater|check", () => Promise.reject("update endpoint unreachable"))],
    ["an answer without a version", () => offer({ rid: 3 })],
  ])("stays hidden after %s", async (_name, arrange) => {
    arrange();
    const { container } = render(<UpdateBanner />);
    await settle();
    expect(shell.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(container.innerHTML).toBe("");
  });

  it("offers the release with its version, an action and a dismiss button", async () => {
    offer();
    const { container } = render(<UpdateBanner />);
    expect(await screen.findByText(MESSAGE)).toBeTruthy();
    expect(shown(container)).toEqual([MESSAGE, "[Update now]", "[Dismiss]"]);
  });

  it("checks once per run, however often the view is built", async () => {
    offer();
    const first = render(
      <StrictMode>
        <UpdateBanner />
      </StrictMode>,
    );
    expect(await screen.findByText(MESSAGE)).toBeTruthy();
    first.unmount();
    render(<UpdateBanner />);
    await settle();
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("drops an answer that arrives after the view has gone", async () => {
    const answer = deferred<unknown>();
    shell.handle("plugin:updater|check", () => answer.promise);
    const first = render(<UpdateBanner />);
    await settle();
    first.unmount();
    answer.resolve(RELEASE);
    await settle();
    const { container } = render(<UpdateBanner />);
    await settle();
    expect(container.innerHTML).toBe("");
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("downloads, then offers the restart", async () => {
    offer();
    const { container } = render(<UpdateBanner />);
    fireEvent.click(await screen.findByText("Update now"));
    expect(shown(container)).toEqual([MESSAGE, "[Downloading… (disabled)]", "[Dismiss]"]);
    await settle();
    expect(downloads.map((d) => d.args)).toEqual([{ rid: 17, onEvent: { __vzChannel: expect.any(Number) } }]);
    // Progress messages change nothing on the screen.
    shell.sendOnChannel(downloads[0].args.onEvent, { event: "Started", data: { contentLength: 1000 } });
    shell.sendOnChannel(downloads[0].args.onEvent, { event: "Progress", data: { chunkLength: 500 } });
    fireEvent.click(screen.getByText("Downloading…"));
    expect(shown(container)).toEqual([MESSAGE, "[Downloading… (disabled)]", "[Dismiss]"]);
    downloads[0].done.resolve(null);
    await settle();
    expect(downloads).toHaveLength(1);
    expect(shown(container)).toEqual([MESSAGE, "[Restart to update]", "[Dismiss]"]);
    fireEvent.click(screen.getByText("Restart to update"));
    await settle();
    expect(shell.callsOf("plugin:process|restart")).toEqual([{}]);
  });

  it("shows a failed download and retries it with the same release", async () => {
    offer();
    const { container } = render(<UpdateBanner />);
    fireEvent.click(await screen.findByText("Update now"));
    await settle();
    downloads[0].done.reject("signature mismatch");
    await settle();
    expect(shown(container)).toEqual([MESSAGE, "[Update now]", "Update failed.", "[Dismiss]"]);

    fireEvent.click(screen.getByText("Update now"));
    expect(shown(container)).toEqual([MESSAGE, "[Downloading… (disabled)]", "[Dismiss]"]);
    await settle();
    expect(downloads.map((d) => d.args.rid)).toEqual([17, 17]);
    downloads[1].done.resolve(null);
    await settle();
    expect(shown(container)).toEqual([MESSAGE, "[Restart to update]", "[Dismiss]"]);
  });

  it("shows nothing when the restart fails", async () => {
    offer();
    shell.handle("plugin:process|restart", () => Promise.reject("restart refused"));
    const { container } = render(<UpdateBanner />);
    fireEvent.click(await screen.findByText("Update now"));
    await settle();
    downloads[0].done.resolve(null);
    await settle();
    fireEvent.click(screen.getByText("Restart to update"));
    await settle();
    expect(shown(container)).toEqual([MESSAGE, "[Restart to update]", "[Dismiss]"]);
  });

  it.each([
    ["succeeds", (d: Deferred<null>) => d.resolve(null)],
    ["fails", (d: Deferred<null>) => d.reject("disk full")],
  ])("stays hidden after a dismiss during a download that then %s", async (_name, finish) => {
    offer();
    const { container } = render(<UpdateBanner />);
    fireEvent.click(await screen.findByText("Update now"));
    await settle();
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(container.innerHTML).toBe("");
    finish(downloads[0].done);
    await settle();
    expect(container.innerHTML).toBe("");
    cleanup();
    const again = render(<UpdateBanner />);
    await settle();
    expect(again.container.innerHTML).toBe("");
  });

  it("hides for the rest of the run when dismissed while idle", async () => {
    offer();
    const { container, unmount } = render(<UpdateBanner />);
    fireEvent.click(await screen.findByLabelText("Dismiss"));
    expect(container.innerHTML).toBe("");
    unmount();
    const again = render(<UpdateBanner />);
    await settle();
    expect(again.container.innerHTML).toBe("");
    expect(downloads).toEqual([]);
  });
});
