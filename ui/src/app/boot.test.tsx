import { act, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStore, STATE_KEY } from "../state/appStore";
import { authToken, configureCore, coreConfig, PLATFORM_URL } from "../state/coreConfig";
import { deferred } from "../test/deferred";
import { frameFixture, type FrameFixture } from "../test/frame-shell";
import { boot, type BootDeps, type MainViewParts, type PageDeps } from "./boot";
import { placeholderScreens } from "./placeholders";

let f: FrameFixture;
let container: HTMLElement;
let log: string[];

beforeEach(() => {
  f = frameFixture();
  f.shell.handle("plugin:window|get_all_windows", () => ["main", "widget"]);
  container = document.createElement("div");
  document.body.append(container);
  log = [];
  configureCore({ platformUrl: "https://before.example", getAuthToken: () => "stale", forceCloud: true });
});
afterEach(() => {
  container.remove();
  f.shell.uninstall();
  delete window.__VZ_LABEL__;
  delete document.documentElement.dataset.view;
});

function deps(over: Partial<BootDeps> = {}): BootDeps {
  return {
    loadToken: () => {
      log.push(`loadToken, token ${authToken()}`);
      return Promise.resolve();
    },
    getToken: () => "tok-1",
    listenForDeepLinks: () => {
      log.push(`listenForDeepLinks, token ${authToken()}`);
      return new Promise(() => {});
    },
    UpdateBanner: () => null,
    screens: placeholderScreens,
    ...over,
  };
}

const mounted = () => container.childElementCount > 0;
async function settle() {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe("boot", () => {
  it("configures the pipeline with the two keys, then starts the link listener and the token load", async () => {
    await act(async () => boot(deps(), { container, storage: f.storage }));
    expect(Object.keys(coreConfig()).sort()).toEqual(["getAuthToken", "platformUrl"]);
    expect(coreConfig().platformUrl).toBe(PLATFORM_URL);
    expect(log).toEqual(["listenForDeepLinks, token tok-1", "loadToken, token tok-1"]);
  });

  it("asks the account for the token at every use", async () => {
    let token: string | null = null;
    await act(async () => boot(deps({ getToken: () => token }), { container, storage: f.storage }));
    expect(authToken()).toBeNull();
    token = "tok-2";
    expect(authToken()).toBe("tok-2");
  });

  it("mounts the view only once the token load has settled, without waiting for the link listener", async () => {
    const load = deferred<void>();
    await act(async () => boot(deps({ loadToken: () => load.promise }), { container, storage: f.storage }));
    await settle();
    expect(mounted()).toBe(false);
    await act(async () => load.resolve());
    await settle();
    expect(mounted()).toBe(true);
    expect(within(container).getByTestId("mic-button")).toBeTruthy();
  });

  it.each([
    { what: "a token load that rejects", over: { loadToken: () => Promise.reject(new Error("keyring")) } },
    {
      what: "a token load and a link listener that throw",
      over: {
        loadToken: (): Promise<void> => {
          throw new Error("keyring");
        },
        listenForDeepLinks: (): Promise<void> => {
          throw new Error("events");
        },
      },
    },
    { what: "a link listener that rejects", over: { listenForDeepLinks: () => Promise.reject(new Error("events")) } },
  ])("still mounts the view after $what", async ({ over }) => {
    await act(async () => boot(deps(over), { container, storage: f.storage }));
    await settle();
    expect(mounted()).toBe(true);
  });

  it("chooses the widget's view and look by the label", async () => {
    window.__VZ_LABEL__ = "widget";
    await act(async () => boot(deps(), { container, storage: f.storage }));
    expect(document.documentElement.dataset.view).toBe("widget");
    await settle();
    expect(within(container).getByTestId("widget-pill")).toBeTruthy();
  });

  it("marks the main window's page as such before the view is mounted", async () => {
    const load = deferred<void>();
    await act(async () => boot(deps({ loadToken: () => load.promise }), { container, storage: f.storage }));
    expect(document.documentElement.dataset.view).toBe("main");
    load.resolve();
  });

  it("gives the view a store of the stored record that follows the other window's writes", async () => {
    new AppStore({ storage: f.storage }).setSettings({ recordingMode: "toggle" });
    await act(async () => boot(deps(), { container, storage: f.storage }));
    await settle();
    expect(screen.getByText("Click to record")).toBeTruthy();

    new AppStore({ storage: f.storage }).setSettings({ recordingMode: "ptt" });
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: STATE_KEY }));
    });
    expect(within(container).getByText("Hold to talk")).toBeTruthy();
  });

  describe("with the main view's parts loaded on demand", () => {
    function pageDeps(loadMainView: PageDeps["loadMainView"], over: Partial<PageDeps> = {}): PageDeps {
      const { loadToken, getToken, listenForDeepLinks } = deps();
      return { loadToken, getToken, listenForDeepLinks, loadMainView, ...over };
    }
    const parts = (): MainViewParts => ({
      UpdateBanner: () => <div data-testid="banner" />,
      screens: { ...placeholderScreens, dashboard: () => <div data-testid="loaded-dashboard" /> },
    });

    it("loads them alongside the token and mounts the main view once both are there", async () => {
      const load = deferred<void>();
      const view = deferred<MainViewParts>();
      const loadMainView = vi.fn(() => view.promise);
      await act(async () => boot(pageDeps(loadMainView, { loadToken: () => load.promise }), { container, storage: f.storage }));
      expect(loadMainView).toHaveBeenCalledTimes(1);
      await act(async () => load.resolve());
      await settle();
      expect(mounted()).toBe(false);
      await act(async () => view.resolve(parts()));
      await settle();
      expect(within(container).getByTestId("loaded-dashboard")).toBeTruthy();
      expect(within(container).getByTestId("banner")).toBeTruthy();
    });

    it.each([
      { label: "widget", loads: 0, testId: "widget-pill" },
      { label: "main", loads: 1, testId: "loaded-dashboard" },
      { label: "settings-preview", loads: 1, testId: "loaded-dashboard" },
      { label: undefined, loads: 1, testId: "loaded-dashboard" },
    ])("in a window labelled $label loads them $loads times", async ({ label, loads, testId }) => {
      if (label !== undefined) window.__VZ_LABEL__ = label;
      const loadMainView = vi.fn(() => Promise.resolve(parts()));
      await act(async () => boot(pageDeps(loadMainView), { container, storage: f.storage }));
      await settle();
      expect(loadMainView).toHaveBeenCalledTimes(loads);
      expect(within(container).getByTestId(testId)).toBeTruthy();
    });

    it.each([
      { what: "rejects", load: () => Promise.reject(new Error("chunk")) },
      {
        what: "throws",
        load: (): Promise<MainViewParts> => {
          throw new Error("chunk");
        },
      },
    ])("still mounts the main view with its record button when the load $what", async ({ load }) => {
      await act(async () => boot(pageDeps(load), { container, storage: f.storage }));
      await settle();
      expect(within(container).getByTestId("mic-button")).toBeTruthy();
      expect(within(container).getByTestId("tab-content")).toBeTruthy();
    });
  });

  it("writes nothing to the console on its way", async () => {
    const errors = vi.spyOn(console, "error");
    const warnings = vi.spyOn(console, "warn");
    await act(async () => boot(deps(), { container, storage: f.storage }));
    await settle();
    expect(errors).not.toHaveBeenCalled();
    expect(warnings).not.toHaveBeenCalled();
  });
});
