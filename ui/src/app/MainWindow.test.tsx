import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameFixture, serviceCalls, type FrameFixture } from "../test/frame-shell";
import type { BootDeps, TabId, TabScreenProps } from "./boot";
import { MainWindow } from "./MainWindow";
import { placeholderScreens } from "./placeholders";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
});
afterEach(() => {
  cleanup();
  f.shell.uninstall();
});

/** A screen with local state of its own, to see when it starts afresh. */
function CountingScreen({ store }: TabScreenProps) {
  const [count, setCount] = useState(0);
  return (
    <button type="button" data-testid="counter" data-store={store === f.store ? "page" : "other"} onClick={() => setCount(count + 1)}>
      {count}
    </button>
  );
}

function deps(over: Partial<BootDeps> = {}): BootDeps {
  return {
    loadToken: () => Promise.resolve(),
    getToken: () => null,
    listenForDeepLinks: () => Promise.resolve(),
    UpdateBanner: () => <div data-testid="update-banner" />,
    screens: { ...placeholderScreens, history: CountingScreen },
    ...over,
  };
}

const tabButton = (label: string) => within(screen.getByRole("navigation")).getByRole("button", { name: label });

async function settle() {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe("MainWindow", () => {
  it("lays out title bar, update notice, record button, tab content and tab bar in that order", () => {
    const { container } = render(<MainWindow deps={deps()} store={f.store} ensureWidget={async () => {}} />);
    const parts = [...container.firstElementChild!.children].map(
      (el) => el.getAttribute("data-testid") ?? el.tagName.toLowerCase(),
    );
    expect(parts).toEqual(["header", "update-banner", "section", "tab-content", "nav"]);
    expect(within(container.querySelector("header")!).getByText("Ostrel")).toBeTruthy();
    expect(within(container.querySelector("header")!).getByText("Vezez")).toBeTruthy();
    expect(within(container.querySelector("section")!).getByTestId("mic-button")).toBeTruthy();
  });

  it("lists the five tabs in order and opens on the dashboard", () => {
    render(<MainWindow deps={deps()} store={f.store} ensureWidget={async () => {}} />);
    const labels = within(screen.getByRole("navigation"))
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(labels).toEqual(["Dashboard", "History", "Dictionary", "Instructions", "Settings"]);
    expect(screen.getByTestId("tab-content").textContent).toBe("Dashboard");
    expect(tabButton("Dashboard").getAttribute("aria-current")).toBe("page");
  });

  it.each<[string, TabId]>([
    ["History", "history"],
    ["Dictionary", "dictionary"],
    ["Instructions", "instructions"],
    ["Settings", "settings"],
  ])("shows the %s screen for its tab", (label, id) => {
    const seen: TabId[] = [];
    const probe = (key: TabId) =>
      function Probe() {
        seen.push(key);
        return <span>{`screen ${key}`}</span>;
      };
    const screens: BootDeps["screens"] = {
      dashboard: probe("dashboard"),
      history: probe("history"),
      dictionary: probe("dictionary"),
      instructions: probe("instructions"),
      settings: probe("settings"),
    };
    render(<MainWindow deps={deps({ screens })} store={f.store} ensureWidget={async () => {}} />);
    fireEvent.click(tabButton(label));
    expect(screen.getByTestId("tab-content").textContent).toBe(`screen ${id}`);
    expect(tabButton(label).getAttribute("aria-current")).toBe("page");
    expect(seen.at(-1)).toBe(id);
  });

  it("hands the page's store to the screen, starts it afresh on a switch, and keeps it on a click of its own tab", () => {
    render(<MainWindow deps={deps()} store={f.store} ensureWidget={async () => {}} />);
    fireEvent.click(tabButton("History"));
    const content = screen.getByTestId("tab-content");
    expect(content.classList.contains("zq-rise-in")).toBe(true);
    expect(screen.getByTestId("counter").dataset.store).toBe("page");
    fireEvent.click(screen.getByTestId("counter"));
    fireEvent.click(screen.getByTestId("counter"));
    expect(screen.getByTestId("counter").textContent).toBe("2");

    fireEvent.click(tabButton("History"));
    expect(screen.getByTestId("counter").textContent).toBe("2");
    expect(screen.getByTestId("tab-content")).toBe(content);

    fireEvent.click(tabButton("Settings"));
    fireEvent.click(tabButton("History"));
    expect(screen.getByTestId("counter").textContent).toBe("0");
    // A new element, so the rise-in animation plays again.
    expect(screen.getByTestId("tab-content")).not.toBe(content);
  });

  it("hides the main window with its close button", async () => {
    render(<MainWindow deps={deps()} store={f.store} ensureWidget={async () => {}} />);
    const close = screen.getByRole("button", { name: "Close" });
    expect(close.classList.contains("no-drag")).toBe(true);
    expect(close.closest("header")!.classList.contains("drag")).toBe(true);
    fireEvent.click(close);
    await settle();
    expect(f.shell.callsOf("plugin:window|hide")).toEqual([{ label: "main" }]);
  });

  it("stays as it is when the hide fails", async () => {
    f.shell.handle("plugin:window|hide", () => Promise.reject("refused"));
    const errors = vi.spyOn(console, "error");
    render(<MainWindow deps={deps()} store={f.store} ensureWidget={async () => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    expect(errors).not.toHaveBeenCalled();
  });

  it("asks for the widget once, after its first render, and never again", async () => {
    let renderedWhenAsked: boolean | null = null;
    const ensureWidget = vi.fn(async () => {
      renderedWhenAsked = screen.queryByTestId("mic-button") !== null;
    });
    const view = render(<MainWindow deps={deps()} store={f.store} ensureWidget={ensureWidget} />);
    expect(ensureWidget).toHaveBeenCalledTimes(1);
    expect(ensureWidget).toHaveBeenCalledWith(f.store);
    expect(renderedWhenAsked).toBe(true);
    fireEvent.click(tabButton("Settings"));
    act(() => f.store.setSettings({ showWidget: false }));
    act(() => f.store.setSettings({ showWidget: true }));
    view.rerender(<MainWindow deps={deps()} store={f.store} ensureWidget={ensureWidget} />);
    expect(ensureWidget).toHaveBeenCalledTimes(1);
  });

  it("creates the widget through the shell by default, and registers no hot key itself", async () => {
    render(<MainWindow deps={deps()} store={f.store} />);
    await settle();
    expect(serviceCalls(f.shell)).toEqual(["plugin:window|get_all_windows", "plugin:webview|create_webview_window"]);
    expect(f.shell.callsOf("plugin:global-shortcut|register")).toEqual([]);
  });
});
