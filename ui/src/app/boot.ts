import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { windowLabel } from "../shell";
import { AppStore } from "../state/appStore";
import { configureCore, PLATFORM_URL } from "../state/coreConfig";
import { AppRoot } from "./AppRoot";
import type { BootDeps, MainViewParts } from "./types";

export type { BootDeps, MainViewParts, TabId, TabScreenProps } from "./types";

/**
 * The page's parts with the main view's loaded on demand, so that the widget's page never
 * loads the screens.
 */
export interface PageDeps extends Omit<BootDeps, keyof MainViewParts> {
  loadMainView: () => Promise<MainViewParts>;
}

/** The main view's parts in the widget's page, and where they could not be loaded. */
export const EMPTY_MAIN_VIEW: MainViewParts = {
  UpdateBanner: () => null,
  screens: { dashboard: Nothing, history: Nothing, dictionary: Nothing, instructions: Nothing, settings: Nothing },
};

function Nothing() {
  return null;
}

export interface BootOptions {
  container?: HTMLElement | null;
  storage?: Storage | null;
}

/**
 * Starts the page in every window. The view is mounted only once the token's first load has
 * settled; until then the window shows the page background.
 */
export function boot(deps: BootDeps | PageDeps, options: BootOptions = {}): void {
  const widget = ownLabel() === "widget";
  // The widget's page is transparent around its pill from the first frame on.
  document.documentElement.dataset.view = widget ? "widget" : "main";

  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => deps.getToken() });

  void started(deps.listenForDeepLinks);

  const view = mainViewOf(deps, widget);
  const mount = (full: BootDeps) => {
    const container = options.container ?? document.getElementById("root");
    if (!container) return;
    const store = new AppStore({ storage: options.storage });
    // The other window writes the same record; its storage events carry the changes here.
    store.followStorageEvents(window);
    createRoot(container).render(createElement(AppRoot, { deps: full, store }));
  };
  void Promise.all([started(deps.loadToken), view]).then(([, full]) => mount(full));
}

function ownLabel(): string | null {
  try {
    return windowLabel();
  } catch {
    return null;
  }
}

/** The whole set of parts: loaded alongside the token for the main view, left empty for the widget. */
function mainViewOf(deps: BootDeps | PageDeps, widget: boolean): Promise<BootDeps> {
  if (!("loadMainView" in deps)) return Promise.resolve(deps);
  const { loadMainView, ...rest } = deps;
  if (widget) return Promise.resolve({ ...rest, ...EMPTY_MAIN_VIEW });
  let loading: Promise<MainViewParts>;
  try {
    loading = Promise.resolve(loadMainView());
  } catch (e) {
    loading = Promise.reject(e);
  }
  // A damaged build still gets a record button.
  return loading.then(
    (parts) => ({ ...rest, ...parts }),
    () => ({ ...rest, ...EMPTY_MAIN_VIEW }),
  );
}

/** Runs `op` now; the promise settles when it does and never rejects. */
function started(op: () => Promise<void>): Promise<void> {
  try {
    return Promise.resolve(op()).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}
