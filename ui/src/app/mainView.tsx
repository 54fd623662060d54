// The main view's screens and update notice: a chunk of its own that only the main window loads.
import { AccountStatusRow, UpdateBanner } from "../account";
import { DashboardTab, DictionaryTab, HistoryTab, InstructionsTab, SettingsTab } from "../screens";
import type { MainViewParts, TabScreenProps } from "./types";

function SettingsScreen({ store }: TabScreenProps) {
  return <SettingsTab store={store} statusRow={<AccountStatusRow />} />;
}

export const mainViewParts: MainViewParts = {
  UpdateBanner,
  screens: {
    dashboard: DashboardTab,
    history: HistoryTab,
    dictionary: DictionaryTab,
    instructions: InstructionsTab,
    settings: SettingsScreen,
  },
};
