import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { frameFixture, type FrameFixture } from "../test/frame-shell";
import { AppRoot } from "./AppRoot";
import { programDeps } from "./program";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
  f.shell.handle("list_local_models", () => []);
});
afterEach(() => {
  cleanup();
  f.shell.uninstall();
});

describe("the program's page", () => {
  it("shows the real screens in the main window, with the account row in the settings", async () => {
    const { loadMainView, ...rest } = programDeps;
    render(<AppRoot deps={{ ...rest, ...(await loadMainView()) }} store={f.store} />);
    expect(screen.getByText("Total words")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Settings/ }));
    expect(await screen.findByText("Not connected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Connect to Ostrel" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Instructions/ }));
    expect(screen.getByRole("button", { name: "Use template" })).toBeTruthy();
  });
});
