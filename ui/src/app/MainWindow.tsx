import { useEffect, useRef, useState } from "react";
import { MicButton } from "../components/MicButton";
import type { AppStore } from "../state/appStore";
import { ensureWidgetWindow } from "../widget/ensureWidgetWindow";
import type { BootDeps, TabId } from "./types";
import { TabBar } from "./TabBar";
import { TitleBar } from "./TitleBar";

export interface MainWindowProps {
  deps: BootDeps;
  store: AppStore;
  /** Creates the widget window when the settings ask for one. */
  ensureWidget?: (store: AppStore) => Promise<void>;
}

export function MainWindow({ deps, store, ensureWidget = ensureWidgetWindow }: MainWindowProps) {
  const [tab, setTab] = useState<TabId>("dashboard");
  const widgetAsked = useRef(false);

  useEffect(() => {
    // Once per page: a later change of showWidget counts from the next start.
    if (widgetAsked.current) return;
    widgetAsked.current = true;
    void ensureWidget(store);
  }, [ensureWidget, store]);

  const { UpdateBanner } = deps;
  const Screen = deps.screens[tab];
  return (
    <div className="flex h-full flex-col bg-base text-text-primary">
      <TitleBar />
      <UpdateBanner />
      <section className="flex shrink-0 justify-center border-b border-border py-4">
        <MicButton store={store} />
      </section>
      {/* A new element per tab: the rise-in plays again and the screen starts afresh. */}
      <main key={tab} data-testid="tab-content" className="zq-rise-in min-h-0 flex-1 overflow-y-auto">
        <Screen store={store} />
      </main>
      <TabBar selected={tab} onSelect={setTab} />
    </div>
  );
}
