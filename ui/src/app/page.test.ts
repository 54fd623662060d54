import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const html = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../index.html"), "utf8");
const page = new DOMParser().parseFromString(html, "text/html");

describe("index.html", () => {
  it("declares the page's language, character set, viewport and title", () => {
    expect(page.documentElement.lang).toBe("en");
    expect(page.querySelector("meta[charset]")?.getAttribute("charset")?.toUpperCase()).toBe("UTF-8");
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe("width=device-width, initial-scale=1.0");
    expect(page.title).toBe("VeziriVivur");
  });

  it("holds one empty root element and loads the script as a module", () => {
    expect([...page.body.children].map((el) => el.tagName)).toEqual(["DIV", "SCRIPT"]);
    const root = page.getElementById("root");
    expect(root?.parentElement).toBe(page.body);
    expect(root?.childNodes).toHaveLength(0);
    const script = page.querySelector("script");
    expect(script?.type).toBe("module");
    expect(script?.getAttribute("src")).toBe("/src/main.tsx");
  });
});
