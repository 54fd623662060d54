// The Settings screen's own controls in a real browser: the dark colour scheme, the Mode list's
// chevron, and the scroll bar and number arrows drawn in the interface's colours.
import { existsSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type TestBrowser } from "./browser";
import { serveFolder, type StaticServer } from "./server";

const here = import.meta.dirname;
const dist = process.env.VZ_UI_BROWSER_DIST || resolve(here, "dist");
const shots = process.env.VZ_UI_SCREENSHOTS || resolve(here, "out/screenshots");

const TEXT_DIM = [0x4d, 0x55, 0x60];
const RAISED = [0x13, 0x1a, 0x24];

let browser: TestBrowser;
let server: StaticServer;

beforeAll(async () => {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no test page in ${dist}: run "npm run browser:build" first`);
  mkdirSync(shots, { recursive: true });
  server = await serveFolder(dist);
  browser = await launchBrowser({ scrollBars: true });
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openSettings(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/index.html?label=main`);
  await page.locator("nav").getByRole("button", { name: "Settings" }).click();
  await page.getByRole("combobox", { name: "Mode" }).waitFor();
  return page;
}

/** The colours of a page picture's pixels in a rectangle, read back through a canvas. */
async function pixels(page: Page, png: Buffer, x: number, y: number, w: number, h: number): Promise<number[][]> {
  return page.evaluate(
    async ({ data, x, y, w, h }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(x, y, w, h).data;
      const out: number[][] = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
      return out;
    },
    { data: png.toString("base64"), x, y, w, h },
  );
}

const has = (list: number[][], colour: number[]) => list.some((p) => p.every((v, i) => v === colour[i]));
const luminance = ([r, g, b]: number[]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

describe("Settings controls", () => {
  it("the page asks for the dark forms of the browser's own controls", async () => {
    const page = await openSettings();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("dark");
    await page.close();
  });

  it("the Mode list carries a chevron at its right end that leaves the clicks to the list", async () => {
    const page = await openSettings();
    const select = page.getByRole("combobox", { name: "Mode" });
    const box = (await select.boundingBox())!;
    const chevron = page.locator("[data-choice-chevron]");
    expect(await chevron.count()).toBe(1);
    const c = (await chevron.boundingBox())!;
    expect([c.width, c.height]).toEqual([12, 12]);
    expect(c.x).toBeGreaterThan(box.x + box.width / 2);
    expect(c.x + c.width).toBeLessThanOrEqual(box.x + box.width);
    expect(Math.abs(c.y + c.height / 2 - (box.y + box.height / 2))).toBeLessThanOrEqual(1);
    expect(await chevron.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(125, 133, 144)");
    // A click on the chevron reaches the list under it.
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [c.x + 6, c.y + 6])).toBe("SELECT");
    await page.screenshot({ path: join(shots, "settings-mode-chevron.png"), clip: { x: 0, y: 150, width: 420, height: 140 } });
    await page.close();
  });

  it("the scroll bar's thumb and the number arrows are drawn in the interface's colours", async () => {
    const page = await openSettings();
    const field = page.getByRole("spinbutton", { name: "Silence threshold" });
    await field.scrollIntoViewIfNeeded();
    // Arrows show while the pointer is over the field.
    await field.hover();
    const f = (await field.boundingBox())!;
    const png = await page.screenshot({ path: join(shots, "settings-scroll-and-arrows.png") });
    const arrows = await pixels(page, png, Math.round(f.x + f.width - 24), Math.round(f.y + 4), 24, Math.round(f.height - 8));
    expect(has(arrows, RAISED), "the arrows' button in the raised colour").toBe(true);
    expect(arrows.every((p) => luminance(p) < 140), "nothing light in the arrows").toBe(true);
    const width = await page.evaluate(() => document.documentElement.clientWidth);
    const scroller = await page.evaluate(() => {
      const el = [...document.querySelectorAll("*")].find((e) => e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY === "auto");
      const r = el!.getBoundingClientRect();
      return { right: r.right, top: r.top, bottom: r.bottom, bar: (el as HTMLElement).offsetWidth - (el as HTMLElement).clientWidth };
    });
    expect(scroller.bar).toBe(8);
    const strip = await pixels(page, png, Math.round(scroller.right - 8), Math.round(scroller.top), 8, Math.round(scroller.bottom - scroller.top));
    expect(has(strip, TEXT_DIM), "the thumb in the dim text colour").toBe(true);
    expect(strip.every((p) => luminance(p) < 120), "nothing light in the scroll bar").toBe(true);
    expect(width).toBe(420);
    await page.close();
  });
});
