import type { AppStore } from "../state/appStore";

/** What every tab screen receives from the frame: the page's one store. */
export interface TabScreenProps {
  store: AppStore;
}
