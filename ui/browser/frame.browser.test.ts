// The built page in a real browser, the shell replaced by the test fake: theme, motion,
// reduced motion, the widget's look per phase, and screenshots to look at.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type TestBrowser } from "./browser";
import type { TestHarness } from "./harness";
import { serveFolder, type StaticServer } from "./server";

const here = import.meta.dirname;
const dist = process.env.VZ_UI_BROWSER_DIST || resolve(here, "dist");
const shots = process.env.VZ_UI_SCREENSHOTS || resolve(here, "out/screenshots");

let browser: TestBrowser;
let server: StaticServer;

beforeAll(async () => {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no test page in ${dist}: run "npm run browser:build" first`);
  mkdirSync(shots, { recursive: true });
  server = await serveFolder(dist);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

type Label = "main" | "widget";
const PILL = '[data-testid="widget-pill"]';
const MIC = '[data-testid="mic-button"]';

interface WindowOptions {
  reducedMotion?: boolean;
  /** The windows the shell reports; by default both exist. */
  windows?: string[];
}

const pageErrors = new WeakMap<Page, string[]>();

async function openWindow(label: Label, options: WindowOptions = {}): Promise<Page> {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  pageErrors.set(page, errors);
  page.on("pageerror", (error) => errors.push(error.message));
  if (label === "widget") await page.setViewportSize({ width: 200, height: 40 });
  await page.emulateMedia({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  const query = new URLSearchParams({ label });
  if (options.windows) query.set("windows", options.windows.join(","));
  await page.goto(`${server.origin}/index.html?${query}`);
  await page.waitForSelector(label === "widget" ? PILL : MIC);
  return page;
}

async function withWindow(label: Label, run: (page: Page) => Promise<void>, options?: WindowOptions) {
  const page = await openWindow(label, options);
  try {
    await run(page);
    expect(pageErrors.get(page), "errors in the page").toEqual([]);
  } finally {
    await page.close();
  }
}

const harness = <T>(page: Page, fn: (h: TestHarness) => T): Promise<T> =>
  page.evaluate(`(${fn.toString()})(window.__vzTest)`) as Promise<T>;

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__vzTest.calls().filter((call) => call.cmd === c).map((call) => call.args), cmd);

const style = (page: Page, selector: string, property: string) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);

const phaseOf = (page: Page, selector: string) => page.$eval(selector, (el) => (el as HTMLElement).dataset.state);

async function waitPhase(page: Page, selector: string, phase: string) {
  await expect.poll(() => phaseOf(page, selector)).toBe(phase);
}

/** Does what the shell does with the widget's resize requests. */
async function followWidgetSize(page: Page, width: number, height: number) {
  await expect
    .poll(async () => (await callsOf(page, "plugin:window|set_size")).at(-1))
    .toEqual({ label: "widget", value: { Logical: { width, height } } });
  await page.setViewportSize({ width, height });
}

/** RGBA of the given points of a PNG, read back through the browser's own decoder. */
async function pixels(page: Page, png: Buffer, points: [number, number][]): Promise<number[][]> {
  return page.evaluate(
    async ({ b64, points }) => {
      const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
      const bitmap = await createImageBitmap(blob);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext("2d")!;
      g.drawImage(bitmap, 0, 0);
      return points.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data]);
    },
    { b64: png.toString("base64"), points },
  );
}

/**
 * The screenshot laid over a chequered "desktop" and enlarged four times, to see by eye what
 * shows around the pill.
 */
async function onDesktop(page: Page, png: Buffer): Promise<Buffer> {
  const b64 = await page.evaluate(async (b64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const zoom = 4;
    const canvas = new OffscreenCanvas(bitmap.width * zoom + 32, bitmap.height * zoom + 32);
    const g = canvas.getContext("2d")!;
    for (let y = 0; y < canvas.height; y += 8) {
      for (let x = 0; x < canvas.width; x += 8) {
        g.fillStyle = (x + y) % 16 === 0 ? "#6a9955" : "#c8d6b0";
        g.fillRect(x, y, 8, 8);
      }
    }
    g.imageSmoothingEnabled = false;
    g.drawImage(bitmap, 16, 16, bitmap.width * zoom, bitmap.height * zoom);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  }, png.toString("base64"));
  return Buffer.from(b64, "base64");
}

function expectColour(actual: number[], expected: [number, number, number, number], tolerance = 3) {
  actual.forEach((v, i) => expect(Math.abs(v - expected[i]), `channel ${i} of ${actual} against ${expected}`).toBeLessThanOrEqual(tolerance));
}

const hex = (h: string) => {
  const n = parseInt(h.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

describe("theme", () => {
  // Written out whole, so that the stylesheet's build sees each class.
  it.each([
    ["#0a0a0f", "bg-base", "", "border-base"],
    ["#0d1117", "bg-surface", "text-surface", "border-surface"],
    ["#131a24", "bg-raised", "text-raised", "border-raised"],
    ["#1a2332", "bg-border", "text-border", "border-border"],
    ["#ff6b35", "bg-accent-orange", "text-accent-orange", "border-accent-orange"],
    ["#ff2d2d", "bg-accent-red", "text-accent-red", "border-accent-red"],
    ["#f85149", "bg-danger", "text-danger", "border-danger"],
    ["#3fb950", "bg-success", "text-success", "border-success"],
    ["#e6edf3", "bg-text-primary", "text-text-primary", "border-text-primary"],
    ["#7d8590", "bg-text-secondary", "text-text-secondary", "border-text-secondary"],
    ["#4d5560", "bg-text-dim", "text-text-dim", "border-text-dim"],
  ])("%s is the colour of %s, %s and %s", async (value, bg, text, border) => {
    await withWindow("main", async (page) => {
      const seen = await page.evaluate(
        ({ bg, text, border }) => {
          const probe = (cls: string, property: string) => {
            if (!cls) return null;
            const el = document.createElement("div");
            el.className = `${cls} border`;
            document.body.append(el);
            const v = getComputedStyle(el).getPropertyValue(property);
            el.remove();
            return v;
          };
          return [probe(bg, "background-color"), probe(text, "color"), probe(border, "border-top-color")];
        },
        { bg, text, border },
      );
      expect(seen).toEqual([hex(value), text ? hex(value) : null, hex(value)]);
    });
  });

  it("lays out the page as the base rules say", async () => {
    await withWindow("main", async (page) => {
      const seen = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        const heights = ["html", "body", "#root"].map((s) => document.querySelector(s)!.getBoundingClientRect().height);
        const spacing = ["html", "body", "#root"].map((s) => {
          const cs = getComputedStyle(document.querySelector(s)!);
          return cs.margin + " " + cs.padding;
        });
        return {
          heights,
          spacing,
          background: body.backgroundColor,
          color: body.color,
          font: body.fontFamily,
          smoothing: body.getPropertyValue("-webkit-font-smoothing"),
          overflow: body.overflow,
          select: body.userSelect,
          lang: document.documentElement.lang,
          title: document.title,
          ease: getComputedStyle(document.documentElement).getPropertyValue("--ease-out").trim(),
        };
      });
      expect(seen).toEqual({
        heights: [620, 620, 620],
        spacing: ["0px 0px", "0px 0px", "0px 0px"],
        background: "rgb(10, 10, 15)",
        color: "rgb(230, 237, 243)",
        font: "Inter, system-ui, sans-serif",
        smoothing: "antialiased",
        overflow: "hidden",
        select: "none",
        lang: "en",
        title: "VeziriVivur",
        ease: "cubic-bezier(.23, 1, .32, 1)",
      });
    });
  });

  it("gives the motion classes their animations and the drag classes their regions", async () => {
    await withWindow("main", async (page) => {
      const seen = await page.evaluate(() => {
        const make = (cls: string) => {
          const el = document.createElement("div");
          el.className = cls;
          document.body.append(el);
          return el;
        };
        const press = getComputedStyle(make("zq-press"));
        const frames = (cls: string) => {
          const el = make(cls);
          const [animation] = el.getAnimations() as CSSAnimation[];
          const cs = getComputedStyle(el);
          return {
            name: animation?.animationName,
            duration: cs.animationDuration,
            timing: cs.animationTimingFunction,
            count: cs.animationIterationCount,
            frames: (animation?.effect as KeyframeEffect | undefined)
              ?.getKeyframes()
              .map((k) => [k.offset, k.opacity, k.transform]),
          };
        };
        return {
          press: [press.transitionProperty, press.transitionDuration, press.transitionTimingFunction],
          popIn: frames("zq-pop-in"),
          riseIn: frames("zq-rise-in"),
          spin: frames("animate-spin"),
          ping: frames("animate-ping"),
          drag: getComputedStyle(make("drag")).getPropertyValue("app-region"),
          noDrag: getComputedStyle(make("no-drag")).getPropertyValue("app-region"),
          widgetBody: getComputedStyle(make("widget-body bg-surface/95")).backgroundColor,
        };
      });
      const ease = "cubic-bezier(0.23, 1, 0.32, 1)";
      expect(seen).toEqual({
        press: ["transform", "0.14s", ease],
        popIn: {
          name: "zq-pop-in",
          duration: "0.18s",
          timing: ease,
          count: "1",
          frames: [
            [0, "0", "scale(0.96)"],
            [1, "1", "scale(1)"],
          ],
        },
        riseIn: {
          name: "zq-rise-in",
          duration: "0.22s",
          timing: ease,
          count: "1",
          frames: [
            [0, "0", "translateY(6px)"],
            [1, "1", "translateY(0px)"],
          ],
        },
        spin: {
          name: "spin",
          duration: "1s",
          timing: "linear",
          count: "infinite",
          frames: [
            [0, undefined, "none"],
            [1, undefined, "rotate(360deg)"],
          ],
        },
        ping: {
          name: "ping",
          duration: "1s",
          timing: "cubic-bezier(0, 0, 0.2, 1)",
          count: "infinite",
          // Grows and fades over the first 75 % of the cycle, then holds to its end.
          frames: [
            [0, "1", "none"],
            [0.75, "0", "scale(2)"],
            [1, "0", "scale(2)"],
          ],
        },
        drag: "drag",
        noDrag: "no-drag",
        // The widget-body rule wins over the colour rule of the same element.
        widgetBody: "rgba(0, 0, 0, 0)",
      });
    });
  });
});

describe("pressing", () => {
  const SCALE_097 = "matrix(0.97, 0, 0, 0.97, 0, 0)";

  it("scales the record button to 0.97 while it is held, from its hover scale", async () => {
    await withWindow("main", async (page) => {
      await page.hover(MIC);
      await expect.poll(() => style(page, MIC, "transform")).toBe("matrix(1.05, 0, 0, 1.05, 0, 0)");
      await page.mouse.down();
      await expect.poll(() => style(page, MIC, "transform")).toBe(SCALE_097);
      await waitPhase(page, MIC, "listening");
      expect(await style(page, MIC, "transform")).toBe(SCALE_097);
      expect(await style(page, MIC, "transition-property")).toBe("background-color, transform");
      expect(await style(page, MIC, "transition-duration")).toBe("0.18s, 0.14s");
      await page.mouse.up();
      await waitPhase(page, MIC, "idle");
      // Released and still under the pointer: back to the hover scale.
      await expect.poll(() => style(page, MIC, "transform")).toBe("matrix(1.05, 0, 0, 1.05, 0, 0)");
      await page.mouse.move(5, 600);
      await expect.poll(() => style(page, MIC, "transform")).toBe("none");
    });
  });

  it("scales the widget's pill while it is pressed", async () => {
    await withWindow("widget", async (page) => {
      await page.mouse.move(100, 20);
      await page.mouse.down();
      await expect.poll(() => style(page, PILL, "transform")).toBe(SCALE_097);
      await page.mouse.up();
      await expect.poll(() => style(page, PILL, "transform")).toBe("none");
      expect(await phaseOf(page, PILL)).toBe("idle");
    });
  });

  it("lets the close button inside the drag region take its click", async () => {
    await withWindow("main", async (page) => {
      expect(await style(page, "header", "app-region")).toBe("drag");
      const close = page.locator("header").getByRole("button", { name: "Close" });
      expect(await close.evaluate((el) => getComputedStyle(el).getPropertyValue("app-region"))).toBe("no-drag");
      await close.click();
      await expect.poll(() => callsOf(page, "plugin:window|hide")).toEqual([{ label: "main" }]);
    });
  });
});

describe("motion", () => {
  const SPINNER = "[data-spinner]";
  const PING = "[data-ping]";

  /** Two readings of a property some frames apart. */
  async function twoReadings(page: Page, selector: string, property: string) {
    const first = await style(page, selector, property);
    await page.waitForTimeout(170);
    return [first, await style(page, selector, property)];
  }

  /** The element's animations have all run out: nothing of it moves any more. */
  async function settled(page: Page, selector: string) {
    await page.waitForFunction((sel) => document.querySelector(sel)!.getAnimations().length === 0, selector);
  }

  async function processing(page: Page) {
    await harness(page, (h) => h.hold());
    await page.hover(MIC);
    await page.mouse.down();
    await waitPhase(page, MIC, "listening");
    await page.mouse.up();
    await waitPhase(page, MIC, "processing");
  }

  it("turns the spinner and pings the listening dot", async () => {
    await withWindow("main", async (page) => {
      await processing(page);
      const [a, b] = await twoReadings(page, SPINNER, "transform");
      expect(a).not.toBe(b);
      await harness(page, (h) => h.release());
    });
    await withWindow("widget", async (page) => {
      await page.dblclick(PILL);
      await waitPhase(page, PILL, "listening");
      const [a, b] = await twoReadings(page, PING, "transform");
      expect(a).not.toBe(b);
    });
  });

  it("with reduced motion: spinners and the ping stand still and nothing scales when pressed", async () => {
    await withWindow(
      "main",
      async (page) => {
        await page.hover(MIC);
        await page.mouse.down();
        await waitPhase(page, MIC, "listening");
        expect(await twoReadings(page, MIC, "transform")).toEqual(["none", "none"]);
        expect(await style(page, MIC, "transition-duration")).toBe("0s");
        await page.mouse.up();
        await waitPhase(page, MIC, "idle");
        expect(await style(page, MIC, "transform")).toBe("none");

        await processing(page);
        expect(await style(page, SPINNER, "animation-duration")).toBe("1e-05s");
        expect(await style(page, SPINNER, "animation-iteration-count")).toBe("1");
        await settled(page, SPINNER);
        expect(await twoReadings(page, SPINNER, "transform")).toEqual(["none", "none"]);
        await harness(page, (h) => h.release());

        // Durations set inline give way as well.
        const inline = await page.evaluate(() => {
          const el = document.createElement("div");
          el.style.animation = "spin 3s linear infinite";
          el.style.transition = "opacity 2s";
          document.body.append(el);
          const cs = getComputedStyle(el);
          return [cs.animationDuration, cs.animationIterationCount, cs.transitionDuration];
        });
        expect(inline).toEqual(["1e-05s", "1", "1e-05s"]);
      },
      { reducedMotion: true },
    );
    await withWindow(
      "widget",
      async (page) => {
        await page.mouse.move(100, 20);
        await page.mouse.down();
        expect(await twoReadings(page, PILL, "transform")).toEqual(["none", "none"]);
        await page.mouse.up();
        await page.dblclick(PILL);
        await waitPhase(page, PILL, "listening");
        await settled(page, PING);
        expect(await twoReadings(page, PING, "transform")).toEqual(["none", "none"]);
        expect(await twoReadings(page, PING, "opacity")).toEqual(["0.6", "0.6"]);
      },
      { reducedMotion: true },
    );
  });
});

describe("main window", () => {
  it("has the title bar, record area and tab bar of its layout", async () => {
    await withWindow("main", async (page) => {
      // Boxes are measured once the tab content's rise-in has ended.
      await page.waitForFunction(() => document.getAnimations().length === 0);
      const box = (selector: string) =>
        page.$eval(selector, (el) => {
          const r = el.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, height: r.height, width: r.width };
        });
      expect((await box("header")).height).toBe(36);
      expect(await box(MIC)).toMatchObject({ width: 64, height: 64 });
      expect(await style(page, MIC, "background-color")).toBe("rgb(255, 107, 53)");
      const section = await box("section");
      const mic = await box(MIC);
      expect(mic.top - section.top).toBe(16);
      const nav = await box("nav");
      expect(nav.bottom).toBe(620);
      const content = await box('[data-testid="tab-content"]');
      expect(content.top).toBe(section.bottom);
      expect(content.bottom).toBe(nav.top);
    });
  });

  it("looks right idle, listening, processing and after a failure", async () => {
    await withWindow("main", async (page) => {
      await page.mouse.move(5, 600);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, "main-idle.png") });

      await harness(page, (h) => h.hold());
      await page.hover(MIC);
      await page.mouse.down();
      await waitPhase(page, MIC, "listening");
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(shots, "main-listening.png") });
      expect(await style(page, MIC, "background-color")).toBe("rgb(255, 45, 45)");

      await page.mouse.up();
      await waitPhase(page, MIC, "processing");
      await page.mouse.move(5, 600);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, "main-processing.png") });
      expect(await style(page, MIC, "background-color")).toBe("rgb(19, 26, 36)");
      await harness(page, (h) => h.release());
      await waitPhase(page, MIC, "idle");

      await harness(page, (h) => {
        h.failStart = "no input device";
      });
      await page.hover(MIC);
      await page.mouse.down();
      await page.mouse.up();
      await page.getByText("no input device").waitFor();
      expect(await page.getByText("no input device").evaluate((el) => getComputedStyle(el).color)).toBe("rgb(248, 81, 73)");
      await page.mouse.move(5, 600);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, "main-error.png") });
    });
  });
});

describe("widget window", () => {
  const TOP_LEFT: [number, number] = [0, 0];

  it("sizes itself per phase and shows the desktop around its pill", async () => {
    await withWindow("widget", async (page) => {
      await harness(page, (h) => h.hold());
      const phases: { phase: string; width: number; height: number; edge: [number, number, number, number] }[] = [
        // The border over the base colour, at the pill's opacity where it is not 1.
        { phase: "idle", width: 200, height: 40, edge: [24, 31, 45, 255] },
        { phase: "listening", width: 280, height: 60, edge: [255, 45, 45, 255] },
        { phase: "processing", width: 220, height: 50, edge: [26, 35, 50, 255] },
      ];
      for (const { phase, width, height, edge } of phases) {
        if (phase !== "idle") {
          await page.dblclick(PILL);
          await waitPhase(page, PILL, phase);
        }
        await followWidgetSize(page, width, height);
        await page.mouse.move(width - 1, height - 1);
        await page.waitForTimeout(400);
        const pill = await page.$eval(PILL, (el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]);
        expect(pill).toEqual([width, height]);
        const png = await page.screenshot({ path: join(shots, `widget-${phase}.png`), omitBackground: true });
        writeFileSync(join(shots, `widget-${phase}-on-desktop-x4.png`), await onDesktop(page, png));
        const [corner, top, inside] = await pixels(page, png, [TOP_LEFT, [width / 2, 0], [width - height / 2 - 2, height / 2]]);
        expect(corner[3]).toBe(0);
        expectColour(top, edge, 4);
        if (phase !== "listening") expectColour(inside, [10, 10, 15, 255]);
        if (phase === "processing") await harness(page, (h) => h.release());
      }
      await waitPhase(page, PILL, "idle");
      await followWidgetSize(page, 200, 40);
    });
  });

  it("follows the hot key and brings the main window back on a right-click", async () => {
    await withWindow("widget", async (page) => {
      await expect
        .poll(() => callsOf(page, "plugin:global-shortcut|register"))
        .toEqual([{ shortcuts: ["CommandOrControl+Shift+Space"], handler: { __vzChannel: expect.any(Number) } }]);
      await harness(page, (h) => h.hotkey("Pressed"));
      await waitPhase(page, PILL, "listening");
      await harness(page, (h) => h.hotkey("Released"));
      await waitPhase(page, PILL, "idle");
      await expect.poll(() => callsOf(page, "inject_text")).toEqual([{ text: "hello from the browser", restoreDelayMs: 500 }]);

      await page.click(PILL, { button: "right" });
      await expect
        .poll(() =>
          page.evaluate(() =>
            window.__vzTest
              .calls()
              .filter((c) => /show|set_focus/.test(c.cmd))
              .map((c) => [c.cmd, c.args.label]),
          ),
        )
        .toEqual([
          ["plugin:window|show", "main"],
          ["plugin:window|set_focus", "main"],
        ]);
    });
  });

  it("is created once by the main window's page when none exists", async () => {
    await withWindow(
      "main",
      async (page) => {
        await expect.poll(() => callsOf(page, "plugin:webview|create_webview_window")).toHaveLength(1);
        const [{ options }] = await callsOf(page, "plugin:webview|create_webview_window");
        expect(options).toEqual({
          label: "widget",
          url: "index.html",
          title: "VeziriVivur",
          width: 200,
          height: 40,
          x: 40,
          y: 40,
          decorations: false,
          transparent: true,
          alwaysOnTop: true,
          skipTaskbar: true,
          focus: false,
          resizable: false,
          shadow: false,
        });
        await page.locator("nav").getByRole("button", { name: "Settings" }).click();
        await page.locator("nav").getByRole("button", { name: "Dashboard" }).click();
        expect(await callsOf(page, "plugin:window|get_all_windows")).toHaveLength(1);
      },
      { windows: ["main"] },
    );
  });
});
