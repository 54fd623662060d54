import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { windowLabel } from "../shell";
import { AppStore } from "../state/appStore";
import { configureCore, PLATFORM_URL } from "../state/coreConfig";
import { AppRoot } from "./AppRoot";
import type { BootDeps } from "./types";

export type { BootDeps, TabId, TabScreenProps } from "./types";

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
