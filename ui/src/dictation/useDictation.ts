import { useEffect, useState, useSyncExternalStore } from "react";
import type { AppStore } from "../state/appStore";
import { HotkeyBinding, registerHotkey } from "./hotkey";
import { DictationSession, type SessionSnapshot } from "./session";

export interface DictationView extends SessionSnapshot {
  session: DictationSession;
  begin: () => Promise<void>;
  end: () => Promise<void>;
  toggle: () => Promise<void>;
  pttPress: (beforeStart?: () => void | Promise<void>) => Promise<void>;
}

/** One session per view; its level timer runs only while the view is shown. */
export function useDictationSession(store: AppStore): DictationView {
  const [session] = useState(() => new DictationSession(store));
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  useEffect(() => {
    session.attachView();
    return () => session.detachView();
  }, [session]);
  return {
    ...snapshot,
    session,
    begin: session.begin,
    end: session.end,
    toggle: session.toggle,
    pttPress: session.pttPress,
  };
}

/** Holds the global hot key for the view: registered anew whenever `hotkey` changes. */
export function useGlobalHotkey(session: DictationSession, store: AppStore, hotkey: string): void {
  const [binding] = useState(
    () => new HotkeyBinding(() => registerHotkey(() => session.pttPress(), session.end, () => store.getState().settings)),
  );
  useEffect(() => {
    void binding.bind();
    return () => {
      void binding.dispose();
    };
  }, [binding, hotkey]);
}
