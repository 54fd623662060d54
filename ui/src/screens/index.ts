export { DashboardTab, StatCard } from "./DashboardTab";
export { HistoryTab } from "./HistoryTab";
export { DictionaryTab } from "./DictionaryTab";
export { InstructionsTab, INSTRUCTIONS_TEMPLATE } from "./InstructionsTab";
export { SettingsTab, SettingsSection, SettingsRow, ToggleSwitch } from "./SettingsTab";
export { exportHistoryCsv, historyCsv, formatDuration, matchesSearch } from "./history";
export { exportDictionaryJson, importDictionaryJson, dictionaryJson } from "./dictionary";
export { MODEL_BASE, DISTIL_BASE, MODEL_CATALOGUE, downloadModel, getCatalogueModel, type CatalogueModel } from "./models";
export type { TabScreenProps } from "./types";
