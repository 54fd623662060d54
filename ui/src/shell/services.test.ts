import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Channel } from "./bridge";
import { FakeShell } from "./fake";
import { failureText } from "./failure";
import * as services from "./services";

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell().install();
});
afterEach(() => shell.uninstall());

const channel = new Channel();
const marker = { __vzChannel: channel.id };

describe("the service wrappers", () => {
  // Each wrapper against the wire name and argument shape that the shell's table gives.
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["hideWindow", () => services.hideWindow("main"), "plugin:window|hide", { label: "main" }],
    ["showWindow", () => services.showWindow("main"), "plugin:window|show", { label: "main" }],
    ["focusWindow", () => services.focusWindow("main"), "plugin:window|set_focus", { label: "main" }],
    [
      "setWindowSize",
      () => services.setWindowSize("widget", { width: 280, height: 60 }),
      "plugin:window|set_size",
      { label: "widget", value: { Logical: { width: 280, height: 60 } } },
    ],
    ["allWindowLabels", () => services.allWindowLabels(), "plugin:window|get_all_windows", {}],
    [
      "createWebviewWindow",
      () => services.createWebviewWindow({ label: "widget", url: "index.html", x: 3 }),
      "plugin:webview|create_webview_window",
      { options: { label: "widget", url: "index.html", x: 3 } },
    ],
    ["registerShortcuts", () => services.registerShortcuts(["F1"], channel), "plugin:global-shortcut|register", { shortcuts: ["F1"], handler: marker }],
    ["unregisterShortcuts", () => services.unregisterShortcuts(["F1"]), "plugin:global-shortcut|unregister", { shortcuts: ["F1"] }],
    ["openAddress", () => services.openAddress("https://x.example/a"), "plugin:shell|open", { path: "https://x.example/a" }],
    ["checkForUpdate", () => services.checkForUpdate(), "plugin:updater|check", {}],
    ["downloadAndInstallUpdate", () => services.downloadAndInstallUpdate(4, channel), "plugin:updater|download_and_install", { rid: 4, onEvent: marker }],
    ["restartProgram", () => services.restartProgram(), "plugin:process|restart", {}],
    ["currentDeepLinks", () => services.currentDeepLinks(), "plugin:deep-link|get_current", {}],
    [
      "loadStore",
      () => services.loadStore("a.json", { defaults: {}, autoSave: true }),
      "plugin:store|load",
      { path: "a.json", options: { defaults: {}, autoSave: true } },
    ],
    ["storeGet", () => services.storeGet(2, "token"), "plugin:store|get", { rid: 2, key: "token" }],
    ["storeDelete", () => services.storeDelete(2, "token"), "plugin:store|delete", { rid: 2, key: "token" }],
    ["storeSave", () => services.storeSave(2), "plugin:store|save", { rid: 2 }],
    ["getCredential", () => services.getCredential(), "plugin:credentials|get", {}],
    ["setCredential", () => services.setCredential("t"), "plugin:credentials|set", { value: "t" }],
    ["deleteCredential", () => services.deleteCredential(), "plugin:credentials|delete", {}],
  ])("%s calls %s", async (_name, call, cmd, args) => {
    shell.handle(cmd, () => null);
    await call();
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it("pass an answer on as the shell gave it", async () => {
    shell.handle("plugin:store|get", () => ["v", true]);
    shell.handle("plugin:window|get_all_windows", () => ["main", "widget"]);
    await expect(services.storeGet(1, "k")).resolves.toEqual(["v", true]);
    await expect(services.allWindowLabels()).resolves.toEqual(["main", "widget"]);
  });

  it("reject with the service's error text itself", async () => {
    shell.handle("plugin:shell|open", () => {
      throw "address not allowed: ftp://x";
    });
    await expect(services.openAddress("ftp://x")).rejects.toBe("address not allowed: ftp://x");
  });
});

describe("failureText", () => {
  it.each([
    ["the bridge's error text", "not recording", "not recording"],
    ["an error", new TypeError("Load failed"), "Load failed"],
    ["a DOM exception", new DOMException("gone", "NotReadableError"), "gone"],
    ["an object with a message", { message: "from a lower layer" }, "from a lower layer"],
    ["an object whose message is no text", { message: 5 }, "[object Object]"],
    ["a number", 42, "42"],
    ["nothing", undefined, "undefined"],
  ])("gives %s as %j", (_name, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});
