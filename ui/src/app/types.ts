import type { ComponentType } from "react";
import type { TabScreenProps } from "../screens/types";

export type { TabScreenProps };

export type TabId = "dashboard" | "history" | "dictionary" | "instructions" | "settings";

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

/** What only a window that shows the main view loads: its screens and the update notice. */
export type MainViewParts = Pick<BootDeps, "UpdateBanner" | "screens">;
