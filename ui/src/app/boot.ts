import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { windowLabel } from "../shell";
import { AppStore } from "../state/appStore";
import { configureCore, PLATFORM_URL } from "../state/coreConfig";
import { AppRoot } from "./AppRoot";

export type TabId = "dashboard" | "history" | "dictionary" | "instructions" | "settings";

/** What every screen receives: the page's one store. */
export interface TabScreenProps {
  store: AppStore;
}

/** The parts that other areas supply to the frame. */
export interface BootDeps {
  /** First load of the account token; never rejects. */
  loadToken: () => Promise<void>;
  /** The window's current account token. */
  getToken: () => string | null;
  /** Never rejects. */
  listenForDeepLinks: () => Promise<void>;
  /** Shown under the title bar of the main window only. */
  UpdateBanner: ComponentType;
  screens: Record<TabId, ComponentType<TabScreenProps>>;
}

export interface BootOptions {
  container?: HTMLElement | null;
  storage?: Storage | null;
}

/**
 * Starts the page in every window. The view is mounted only once the token's first load has
 * settled; until then the window shows the page background.
 */
export function boot(deps: BootDeps, options: BootOptions = {}): void {
  // The widget's page is transparent around its pill from the first frame on.
  document.documentElement.dataset.view = windowLabel() === "widget" ? "widget" : "main";

  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => deps.getToken() });

  void started(deps.listenForDeepLinks);

  const mount = () => {
    const container = options.container ?? document.getElementById("root");
    if (!container) return;
    const store = new AppStore({ storage: options.storage });
    // The other window writes the same record; its storage events carry the changes here.
    store.followStorageEvents(window);
    createRoot(container).render(createElement(AppRoot, { deps, store }));
  };
  void started(deps.loadToken).then(mount);
}

/** Runs `op` now; the promise settles when it does and never rejects. */
function started(op: () => Promise<void>): Promise<void> {
  try {
    return Promise.resolve(op()).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}
