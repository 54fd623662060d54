import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeFetch, json } from "../test/fakeFetch";
import { Channel, invoke, listen, windowLabel } from "./bridge";
import { FakeShell } from "./fake";

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__VZ_LABEL__;
});

describe("the scheme transport", () => {
  it("posts the arguments as JSON to the command's address and resolves with the value", async () => {
    const seen = fakeFetch(() => json({ ok: [1, null] }));
    const channel = new Channel();
    await expect(invoke("plugin:global-shortcut|register", { shortcuts: ["F1"], handler: channel })).resolves.toEqual({ ok: [1, null] });
    expect(seen[0].url).toBe("vzipc://localhost/plugin%3Aglobal-shortcut%7Cregister");
    expect(seen[0].method).toBe("POST");
    expect(seen[0].headers.get("Content-Type")).toBe("application/json");
    expect(JSON.parse(seen[0].body as string)).toEqual({ shortcuts: ["F1"], handler: { __vzChannel: channel.id } });
  });

  it("sends an empty object without arguments and reads an empty answer as null", async () => {
    const seen = fakeFetch(() => new Response("", { status: 200 }));
    await expect(invoke("start_recording")).resolves.toBeNull();
    expect(seen[0].body).toBe("{}");
  });

  it("rejects with the error text itself", async () => {
    fakeFetch(() => new Response("not recording", { status: 400 }));
    const failure = await invoke("stop_recording").catch((e: unknown) => e);
    expect(failure).toBe("not recording");
  });

  it("rejects with a text for an answer that is not JSON", async () => {
    fakeFetch(() => new Response("{broken", { status: 200 }));
    const failure = await invoke("current_level").catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
    expect(failure).toMatch(/^unreadable answer to current_level: /);
  });

  it("rejects with the text of a failed request", async () => {
    fakeFetch(() => Promise.reject(new TypeError("scheme not served")));
    await expect(invoke("current_level")).rejects.toBe("scheme not served");
  });
});

describe("channels and events", () => {
  it("delivers channel messages in order until the channel is closed", async () => {
    const shell = new FakeShell().install();
    try {
      let marker: unknown;
      shell.handle("subscribe", (args) => {
        marker = args.handler;
        return null;
      });
      const got: unknown[] = [];
      const channel = new Channel<number>((m) => got.push(m));
      const other = new Channel<number>((m) => got.push(-m));
      await invoke("subscribe", { handler: channel });
      shell.sendOnChannel(marker, 1);
      shell.sendOnChannel(other.toJSON(), 9);
      shell.sendOnChannel(marker, 2);
      channel.close();
      shell.sendOnChannel(marker, 3);
      expect(got).toEqual([1, -9, 2]);
    } finally {
      shell.uninstall();
    }
  });

  it("subscribes through the event service and dispatches until unsubscribed", async () => {
    const shell = new FakeShell().install();
    try {
      const got: unknown[] = [];
      const stop = await listen<string[]>("deep-link://new-url", (urls) => got.push(urls));
      await listen("other", () => got.push("wrong"));
      const [subscribe] = shell.callsOf("plugin:event|listen");
      expect(subscribe).toMatchObject({ event: "deep-link://new-url", handler: { __vzChannel: expect.any(Number) } });
      shell.emit("deep-link://new-url", ["vezirivivur://auth?x=1"]);
      stop();
      await Promise.resolve();
      expect(shell.callsOf("plugin:event|unlisten")).toEqual([{ event: "deep-link://new-url", eventId: 1 }]);
      shell.emit("deep-link://new-url", ["late"]);
      expect(got).toEqual([["vezirivivur://auth?x=1"]]);
    } finally {
      shell.uninstall();
    }
  });

  it("rejects with the service's text when the subscription is refused", async () => {
    const shell = new FakeShell().install();
    try {
      shell.handle("plugin:event|listen", () => {
        throw "command plugin:event|listen is not allowed";
      });
      await expect(listen("deep-link://new-url", () => {})).rejects.toBe("command plugin:event|listen is not allowed");
    } finally {
      shell.uninstall();
    }
  });
});

describe("windowLabel", () => {
  it("reads the label the shell put in place, or none", () => {
    expect(windowLabel()).toBeNull();
    window.__VZ_LABEL__ = "widget";
    expect(windowLabel()).toBe("widget");
    window.__VZ_LABEL__ = 5;
    expect(windowLabel()).toBeNull();
  });
});
