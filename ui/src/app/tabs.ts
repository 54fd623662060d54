import { BookOpen, ChartColumn, History, Settings, Sparkles, type LucideIcon } from "lucide-react";
import type { TabId } from "./types";

export interface TabEntry {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

/** The main window's tabs, in the order of the tab bar. */
export const TABS: readonly TabEntry[] = [
  { id: "dashboard", label: "Dashboard", icon: ChartColumn },
  { id: "history", label: "History", icon: History },
  { id: "dictionary", label: "Dictionary", icon: BookOpen },
  { id: "instructions", label: "Instructions", icon: Sparkles },
  { id: "settings", label: "Settings", icon: Settings },
];
