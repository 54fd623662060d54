// Stand-ins for the account module and the screens, for the frame's own tests.
import type { ComponentType } from "react";
import type { BootDeps, TabId, TabScreenProps } from "./types";
import { TABS } from "./tabs";

function placeholderScreen(label: string): ComponentType<TabScreenProps> {
  function PlaceholderScreen() {
    return (
      <div className="flex h-full items-center justify-center text-sm text-text-dim" data-testid="placeholder-screen">
        {label}
      </div>
    );
  }
  PlaceholderScreen.displayName = `Placeholder(${label})`;
  return PlaceholderScreen;
}

export const placeholderScreens = Object.fromEntries(
  TABS.map(({ id, label }) => [id, placeholderScreen(label)]),
) as Record<TabId, ComponentType<TabScreenProps>>;

export const placeholderDeps: BootDeps = {
  loadToken: () => Promise.resolve(),
  getToken: () => null,
  listenForDeepLinks: () => Promise.resolve(),
  UpdateBanner: () => null,
  screens: placeholderScreens,
};
