import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../test/deferred";
import { frameFixture, type FrameFixture } from "../test/frame-shell";
import { WidgetLauncher } from "./ensureWidgetWindow";

const LIST = "plugin:window|get_all_windows";
const CREATE = "plugin:webview|create_webview_window";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
});
afterEach(() => f.shell.uninstall());

const EXPECTED_OPTIONS = {
  label: "widget",
  url: "index.html",
  title: "VeziriVivur",
  width: 200,
  height: 40,
  decorations: false,
  transparent: true,
  alwaysOnTop: true,
  skipTaskbar: true,
  focus: false,
  resizable: false,
  shadow: false,
};

describe("ensureWidgetWindow", () => {
  it.each([
    { position: undefined, x: 40, y: 40 },
    { position: { x: 900, y: -12 }, x: 900, y: -12 },
  ])("creates the widget once at $x, $y when none exists", async ({ position, x, y }) => {
    if (position) f.store.setSettings({ widgetPosition: position });
    const launcher = new WidgetLauncher();
    await launcher.ensure(f.store);
    expect(f.shell.callsOf(CREATE)).toEqual([{ options: { ...EXPECTED_OPTIONS, x, y } }]);
    expect(launcher.created).toBe(true);

    await launcher.ensure(f.store);
    expect(f.shell.callsOf(LIST)).toHaveLength(1);
    expect(f.shell.callsOf(CREATE)).toHaveLength(1);
  });

  it("creates nothing when the widget already exists, and remembers it", async () => {
    f.shell.handle(LIST, () => ["main", "widget"]);
    const launcher = new WidgetLauncher();
    await launcher.ensure(f.store);
    await launcher.ensure(f.store);
    expect(f.shell.callsOf(CREATE)).toHaveLength(0);
    expect(f.shell.callsOf(LIST)).toHaveLength(1);
    expect(launcher.created).toBe(true);
  });

  it("asks the shell nothing when showWidget is off", async () => {
    f.store.setSettings({ showWidget: false });
    const launcher = new WidgetLauncher();
    await launcher.ensure(f.store);
    expect(f.shell.calls).toEqual([]);
    expect(launcher.created).toBe(false);
  });

  it.each([
    { what: "listing fails", setup: (s: FrameFixture) => s.shell.handle(LIST, () => Promise.reject("no windows")), creates: 0 },
    { what: "listing answers garbage", setup: (s: FrameFixture) => s.shell.handle(LIST, () => ({ main: true })), creates: 0 },
    { what: "creation fails", setup: (s: FrameFixture) => s.shell.handle(CREATE, () => Promise.reject("refused")), creates: 1 },
  ])("stays silent and unset when $what", async ({ setup, creates }) => {
    setup(f);
    const launcher = new WidgetLauncher();
    await expect(launcher.ensure(f.store)).resolves.toBeUndefined();
    expect(launcher.created).toBe(false);
    expect(f.shell.callsOf(CREATE)).toHaveLength(creates);
  });

  it("does not count the widget as created while the request is still under way", async () => {
    const answer = deferred<null>();
    f.shell.handle(CREATE, () => answer.promise);
    const launcher = new WidgetLauncher();
    const running = launcher.ensure(f.store);
    await new Promise((r) => setTimeout(r, 0));
    expect(f.shell.callsOf(CREATE)).toHaveLength(1);
    expect(launcher.created).toBe(false);
    answer.resolve(null);
    await running;
    expect(launcher.created).toBe(true);
  });
});
