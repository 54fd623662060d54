import { useSyncExternalStore } from "react";
import type { AppState, AppStore } from "./appStore";

/** The window's interface state; the view redraws after every action that replaces it. */
export function useAppState(store: AppStore): AppState {
  return useSyncExternalStore(store.subscribe, store.getState);
}
