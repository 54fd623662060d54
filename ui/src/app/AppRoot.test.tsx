import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { frameFixture, type FrameFixture } from "../test/frame-shell";
import { AppRoot } from "./AppRoot";
import { placeholderDeps } from "./placeholders";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
  // The main view asks for the widget; this page is told one exists already.
  f.shell.handle("plugin:window|get_all_windows", () => ["main", "widget"]);
});
afterEach(() => {
  cleanup();
  f.shell.uninstall();
  delete window.__VZ_LABEL__;
});

const shown = () => (screen.queryByTestId("widget-pill") ? "widget" : screen.queryByTestId("mic-button") ? "main" : "nothing");

describe("AppRoot", () => {
  it.each<[string, unknown, string]>([
    ["widget", "widget", "widget"],
    ["main", "main", "main"],
    ["another label", "settings", "main"],
    ["a label in other letter case", "Widget", "main"],
    ["no label", undefined, "main"],
    ["an empty label", "", "main"],
    ["a label that is not text", 7, "main"],
  ])("shows for %s the %s view", (_, label, view) => {
    if (label !== undefined) window.__VZ_LABEL__ = label;
    render(<AppRoot deps={placeholderDeps} store={f.store} />);
    expect(shown()).toBe(view);
  });

  it("shows the main view when reading the label throws", () => {
    Object.defineProperty(window, "__VZ_LABEL__", {
      configurable: true,
      get() {
        throw new Error("no metadata");
      },
    });
    render(<AppRoot deps={placeholderDeps} store={f.store} />);
    expect(shown()).toBe("main");
  });

  it("keeps its choice for the life of the page", () => {
    window.__VZ_LABEL__ = "widget";
    const view = render(<AppRoot deps={placeholderDeps} store={f.store} />);
    window.__VZ_LABEL__ = "main";
    view.rerender(<AppRoot deps={placeholderDeps} store={f.store} />);
    expect(shown()).toBe("widget");
  });

  it("shows the update notice only in the main view", () => {
    const deps = { ...placeholderDeps, UpdateBanner: () => <div data-testid="update-banner" /> };
    window.__VZ_LABEL__ = "widget";
    const widget = render(<AppRoot deps={deps} store={f.store} />);
    expect(screen.queryByTestId("update-banner")).toBeNull();
    widget.unmount();
    window.__VZ_LABEL__ = "main";
    render(<AppRoot deps={deps} store={f.store} />);
    expect(screen.getByTestId("update-banner")).toBeTruthy();
  });
});
