// The shell services that the interface calls, one wrapper per command, so that no other module
// spells a wire name. Arguments and answers follow the table in ./README.md; every wrapper
// rejects with the service's error text (`BridgeError`).
import { invoke, type Channel } from "./bridge";

/** A size in logical pixels, as the window service takes it. */
export interface LogicalSize {
  width: number;
  height: number;
}

/** The options of a new web-view window, under the window record's names. */
export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  focus?: boolean;
  resizable?: boolean;
  shadow?: boolean;
  visible?: boolean;
}

export async function hideWindow(label: string): Promise<void> {
  await invoke("plugin:window|hide", { label });
}

export async function showWindow(label: string): Promise<void> {
  await invoke("plugin:window|show", { label });
}

export async function focusWindow(label: string): Promise<void> {
  await invoke("plugin:window|set_focus", { label });
}

export async function setWindowSize(label: string, size: LogicalSize): Promise<void> {
  await invoke("plugin:window|set_size", { label, value: { Logical: size } });
}

/** The labels of the program's windows; the answer is passed on unchecked. */
export function allWindowLabels(): Promise<unknown> {
  return invoke<unknown>("plugin:window|get_all_windows");
}

export async function createWebviewWindow(options: WebviewWindowOptions): Promise<void> {
  await invoke("plugin:webview|create_webview_window", { options });
}

/** Each report arrives on `handler` as `{shortcut, id, state}`. */
export async function registerShortcuts(shortcuts: string[], handler: Channel<never>): Promise<void> {
  await invoke("plugin:global-shortcut|register", { shortcuts, handler });
}

export async function unregisterShortcuts(shortcuts: string[]): Promise<void> {
  await invoke("plugin:global-shortcut|unregister", { shortcuts });
}

/** Hands an address to the desktop's default handler. */
export async function openAddress(path: string): Promise<void> {
  await invoke("plugin:shell|open", { path });
}

/** Null when there is no newer release, else the offer; passed on unchecked. */
export function checkForUpdate(): Promise<unknown> {
  return invoke<unknown>("plugin:updater|check", {});
}

export async function downloadAndInstallUpdate(rid: number, onEvent: Channel<never>): Promise<void> {
  await invoke("plugin:updater|download_and_install", { rid, onEvent });
}

/** Does not answer when it works: the program restarts. */
export async function restartProgram(): Promise<void> {
  await invoke("plugin:process|restart");
}

/** The addresses that started this process, or null; passed on unchecked. */
export function currentDeepLinks(): Promise<unknown> {
  return invoke<unknown>("plugin:deep-link|get_current");
}

export interface StoreOptions {
  defaults: Record<string, unknown>;
  autoSave: boolean | number;
}

/** Opens a store file of the data folder; resolves to its handle, passed on unchecked. */
export function loadStore(path: string, options: StoreOptions): Promise<unknown> {
  return invoke<unknown>("plugin:store|load", { path, options });
}

/** `[value, exists]`; passed on unchecked. */
export function storeGet(rid: number, key: string): Promise<unknown> {
  return invoke<unknown>("plugin:store|get", { rid, key });
}

export async function storeDelete(rid: number, key: string): Promise<void> {
  await invoke("plugin:store|delete", { rid, key });
}

export async function storeSave(rid: number): Promise<void> {
  await invoke("plugin:store|save", { rid });
}

/** The account token held in the credential store, or null; passed on unchecked. */
export function getCredential(): Promise<unknown> {
  return invoke<unknown>("plugin:credentials|get");
}

export async function setCredential(value: string): Promise<void> {
  await invoke("plugin:credentials|set", { value });
}

export async function deleteCredential(): Promise<void> {
  await invoke("plugin:credentials|delete");
}
