import { useState } from "react";
import { windowLabel } from "../shell";
import type { AppStore } from "../state/appStore";
import { WidgetWindow } from "../widget/WidgetWindow";
import type { BootDeps } from "./types";
import { MainWindow } from "./MainWindow";

export interface AppRootProps {
  deps: BootDeps;
  store: AppStore;
}

function ownLabel(): string {
  try {
    return windowLabel() ?? "main";
  } catch {
    return "main";
  }
}

/** The window's view, chosen once by the label under which the shell created the window. */
export function AppRoot({ deps, store }: AppRootProps) {
  const [label] = useState(ownLabel);
  if (label === "widget") return <WidgetWindow store={store} />;
  return <MainWindow deps={deps} store={store} />;
}
