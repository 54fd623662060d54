// The frame joined with the account module and the screens: what the program's page boots.
import { AccountStatusRow, getToken, listenForDeepLinks, loadToken, UpdateBanner } from "../account";
import { DashboardTab, DictionaryTab, HistoryTab, InstructionsTab, SettingsTab } from "../screens";
import type { BootDeps, TabScreenProps } from "./types";

function SettingsScreen({ store }: TabScreenProps) {
  return <SettingsTab store={store} statusRow={<AccountStatusRow />} />;
}

export const programDeps: BootDeps = {
  loadToken,
  getToken,
  listenForDeepLinks,
  UpdateBanner,
  screens: {
    dashboard: DashboardTab,
    history: HistoryTab,
    dictionary: DictionaryTab,
    instructions: InstructionsTab,
    settings: SettingsScreen,
  },
};
