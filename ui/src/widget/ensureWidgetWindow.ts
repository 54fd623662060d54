import { allWindowLabels, createWebviewWindow } from "../shell";
import type { AppStore } from "../state/appStore";

export const WIDGET_LABEL = "widget";

/** The widget window as the shell's window options name it; the position comes from the settings. */
export function widgetWindowOptions(position: { x?: number; y?: number } | null | undefined) {
  return {
    label: WIDGET_LABEL,
    url: "index.html",
    title: "VeziriVivur",
    width: 200,
    height: 40,
    // A stored position is taken as it stands; without one the shell places the window.
    x: position?.x,
    y: position?.y,
    decorations: false,
    transparent: true,
    alwaysOnTop: true,
    skipTaskbar: true,
    focus: false,
    resizable: false,
    shadow: false,
  };
}

/**
 * Creates the widget window at most once per page. A failure leaves the application without
 * a widget until the main window's page starts again, and is not reported.
 */
export class WidgetLauncher {
  /** Set once the widget is known to exist or its creation succeeded. */
  created = false;

  ensure = async (store: Pick<AppStore, "getState">): Promise<void> => {
    try {
      const { showWidget, widgetPosition } = store.getState().settings;
      if (!showWidget || this.created) return;
      const labels = await allWindowLabels();
      if (!Array.isArray(labels)) return;
      if (labels.includes(WIDGET_LABEL)) {
        this.created = true;
        return;
      }
      await createWebviewWindow(widgetWindowOptions(widgetPosition));
      this.created = true;
    } catch {
      // Without a widget there is no hot key; the record button still works.
    }
  };
}

const pageLauncher = new WidgetLauncher();

/** The main window's page calls this once, after its first render. */
export const ensureWidgetWindow = (store: Pick<AppStore, "getState">): Promise<void> => pageLauncher.ensure(store);
