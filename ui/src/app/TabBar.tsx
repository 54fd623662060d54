import type { TabId } from "./types";
import { TABS } from "./tabs";

export interface TabBarProps {
  selected: TabId;
  onSelect: (id: TabId) => void;
}

export function TabBar({ selected, onSelect }: TabBarProps) {
  return (
    <nav className="flex shrink-0 justify-around border-t border-border bg-surface py-1">
      {TABS.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          aria-current={id === selected ? "page" : undefined}
          className={`flex flex-col items-center gap-0.5 rounded px-3 py-1 ${
            id === selected ? "text-accent-orange" : "text-text-secondary hover:text-text-primary"
          }`}
          onClick={() => onSelect(id)}
        >
          <Icon size={15} aria-hidden="true" />
          <span className="text-[10px]">{label}</span>
        </button>
      ))}
    </nav>
  );
}
