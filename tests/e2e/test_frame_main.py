"""The main window's frame in the real program: the title bar drawn by the page, the record
button, the tab bar and its five screens, the close button, the widget's right-click that brings
the window back, and moving the window by its title bar."""
import time
import unittest

import frame_fixtures as ff
import vzdesktop as vd

BASE, SURFACE, RAISED, BORDER = (10, 10, 15), (13, 17, 23), (19, 26, 36), (26, 35, 50)
ORANGE, PRIMARY, SECONDARY = (255, 107, 53), (230, 237, 243), (125, 133, 144)

# The frame's parts, measured in the page: boxes in CSS pixels, computed styles.
MEASURE_JS = r"""
const box = (el) => { const r = el.getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height}; };
const st = (el, ...props) => { const s = getComputedStyle(el); return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)])); };
const header = document.querySelector("header");
const [left, close] = header.children;
const [micIcon, brand, sub] = left.children;
const section = document.querySelector("section");
const mic = document.querySelector('[data-testid="mic-button"]');
const hint = mic.nextElementSibling;
const content = document.querySelector('[data-testid="tab-content"]');
const nav = document.querySelector("nav");
const view = header.parentElement;
const svgs = [...document.querySelectorAll("header svg, section svg, nav svg")];
return {
  window: {w: innerWidth, h: innerHeight},
  view: {...box(view), ...st(view, "background-color", "color")},
  header: {...box(header), ...st(header, "border-bottom-width", "border-bottom-color", "padding-left", "padding-right",
                                  "justify-content", "align-items"), drag: header.classList.contains("drag")},
  left: {...box(left), ...st(left, "column-gap")},
  micIcon: {...box(micIcon), ...st(micIcon, "color")},
  brand: {...box(brand), text: brand.textContent, ...st(brand, "font-size", "font-weight", "letter-spacing", "color")},
  sub: {...box(sub), text: sub.textContent, ...st(sub, "font-size", "color")},
  close: {...box(close), label: close.getAttribute("aria-label"), noDrag: close.classList.contains("no-drag"),
          icon: box(close.querySelector("svg")),
          ...st(close, "padding-top", "padding-left", "border-top-left-radius", "color", "background-color")},
  section: {...box(section), ...st(section, "padding-top", "padding-bottom", "border-bottom-width", "border-bottom-color",
                                    "border-top-width")},
  mic: {...box(mic), state: mic.dataset.state, icon: box(mic.querySelector("svg")),
        iconColour: getComputedStyle(mic.querySelector("svg")).color,
        ...st(mic, "background-color", "border-top-left-radius", "transition-property", "transition-duration",
              "transition-timing-function")},
  hint: {...box(hint), text: hint.textContent, ...st(hint, "font-size", "color")},
  column: st(mic.parentElement, "row-gap", "flex-direction"),
  content: {...box(content), riseIn: content.classList.contains("zq-rise-in"), ...st(content, "overflow-y")},
  nav: {...box(nav), ...st(nav, "border-top-width", "border-top-color", "background-color", "padding-top", "padding-bottom",
                             "justify-content")},
  tabs: [...nav.querySelectorAll("button")].map((b) => ({
    ...box(b), label: b.textContent, current: b.getAttribute("aria-current"),
    icon: box(b.querySelector("svg")), labelBox: box(b.querySelector("span")),
    labelSize: getComputedStyle(b.querySelector("span")).fontSize,
    ...st(b, "color", "padding-top", "padding-bottom", "padding-left", "padding-right", "border-top-left-radius",
          "flex-direction", "row-gap"),
  })),
  icons: svgs.map((s) => [s.getAttribute("viewBox"), s.getAttribute("fill"), s.getAttribute("stroke"),
                          s.getAttribute("stroke-width"), s.getAttribute("stroke-linecap"), s.getAttribute("stroke-linejoin")]),
};
"""

# A text or an element that only that tab's screen shows.
SCREENS = [
    ("Dashboard", "dashboard", "Total words", None),
    ("History", "history", "No transcriptions.", None),
    ("Dictionary", "dictionary", None, 'input[placeholder="Replacement (e.g. WebHook)"]'),
    ("Instructions", "instructions", "Use template", None),
    ("Settings", "settings", "Show floating widget", None),
]

WATCH_STARTS_JS = r"""
window.__vzStarted = [];
if (!window.__vzWatchingStarts) {
  window.__vzWatchingStarts = true;
  document.addEventListener("animationstart", (e) => window.__vzStarted.push({target: e.target, name: e.animationName}), true);
}
"""

CONTENT_JS = r"""
const el = document.querySelector('[data-testid="tab-content"]');
const [text, selector] = arguments;
return {
  mark: el.__vzMark || null,
  riseIn: el.classList.contains("zq-rise-in"),
  animations: el.getAnimations().map((a) => a.animationName),
  // What began on the tab content since the click: a short animation may be over already.
  started: (window.__vzStarted || []).filter((a) => a.target === el).map((a) => a.name),
  shows: text ? el.textContent.includes(text) : !!el.querySelector(selector),
  current: [...document.querySelectorAll("nav button")].filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent),
  colours: [...document.querySelectorAll("nav button")].map((b) => getComputedStyle(b).color),
};
"""


def map_state(desktop, wid):
    return desktop.x("xwininfo", "-id", wid).split("Map State:")[1].split()[0]


class MainFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("frame-main", compositor=True)
        cls.addClassCleanup(cls.desktop.close)
        cls.s = s = cls.desktop.open(name="main")
        s.wait_loaded()
        vd.wait_for(lambda: s.find_all('[data-testid="mic-button"]'), 30, "the main view")
        cls.main_handle = s.window_handle()
        cls.main_wid = cls.desktop.x_window("main")
        cls.widget_wid = cls.desktop.x_window("widget")

    def setUp(self):
        self.s.switch_to(self.main_handle)

    def place_main(self, x, y):
        self.s.invoke("plugin:window|set_position", {"label": "main", "value": {"Logical": {"x": x, "y": y}}})
        vd.wait_for(lambda: self.desktop.x_geometry(self.main_wid)[:2] == (x, y), 30, "main to be at %d, %d" % (x, y))

    def on_screen(self, rect_of, dx=None, dy=None):
        """The screen point of an element's centre (or of an offset inside it) in the main window."""
        gx, gy = self.desktop.x_geometry(self.main_wid)[:2]
        r = rect_of
        return (gx + int(r["x"] + (r["width"] / 2 if dx is None else dx)),
                gy + int(r["y"] + (r["height"] / 2 if dy is None else dy)))

    def settle(self):
        vd.wait_for(lambda: self.s.execute("return document.getAnimations().length === 0;"), 30, "animations to end")
        self.s.wait_loaded()

    def test_1_title_bar_record_button_and_tab_bar(self):
        self.place_main(0, 0)
        self.settle()
        m = self.s.execute(MEASURE_JS)
        rgb = ff.rgb_of
        self.assertEqual(m["window"], {"w": 420, "h": 620})
        self.assertEqual((rgb(m["view"]["background-color"]), rgb(m["view"]["color"])), (BASE, PRIMARY))
        self.assertEqual((m["view"]["w"], m["view"]["h"]), (420, 620))

        # Title bar: 36 px, a drag region with a bottom border, its two groups at the two ends.
        h = m["header"]
        self.assertEqual((h["y"], h["h"], h["w"]), (0, 36, 420))
        self.assertTrue(h["drag"])
        self.assertEqual((h["border-bottom-width"], rgb(h["border-bottom-color"])), ("1px", BORDER))
        self.assertEqual((h["padding-left"], h["padding-right"], h["justify-content"], h["align-items"]),
                         ("12px", "12px", "space-between", "center"))
        self.assertEqual(m["left"]["x"], 12)
        self.assertEqual(m["left"]["column-gap"], "6px")
        self.assertEqual((m["micIcon"]["w"], m["micIcon"]["h"], rgb(m["micIcon"]["color"])), (14, 14, ORANGE))
        self.assertAlmostEqual(m["brand"]["x"] - (m["micIcon"]["x"] + 14), 6, delta=0.5)
        self.assertAlmostEqual(m["sub"]["x"] - (m["brand"]["x"] + m["brand"]["w"]), 6, delta=0.5)
        b = m["brand"]
        self.assertEqual((b["text"], b["font-size"], b["font-weight"], b["letter-spacing"], rgb(b["color"])),
                         ("Ostrel", "14px", "600", "0.35px", ORANGE))
        self.assertEqual((m["sub"]["text"], m["sub"]["font-size"], rgb(m["sub"]["color"])), ("Vezez", "12px", SECONDARY))
        c = m["close"]
        self.assertEqual((c["label"], c["noDrag"], c["padding-top"], c["padding-left"], c["border-top-left-radius"]),
                         ("Close", True, "4px", "4px", "4px"))
        self.assertEqual((c["icon"]["w"], c["icon"]["h"], c["w"], c["h"], rgb(c["color"])), (14, 14, 22, 22, SECONDARY))
        self.assertEqual(c["x"] + c["w"], 420 - 12)
        self.assertAlmostEqual(c["y"] + c["h"] / 2, 18, delta=0.5)

        # Record area: the button centred, 16 px above and below, a bottom border.
        sec, mic, hint = m["section"], m["mic"], m["hint"]
        self.assertEqual(sec["y"], 36)
        self.assertEqual((sec["padding-top"], sec["padding-bottom"], sec["border-bottom-width"], sec["border-top-width"]),
                         ("16px", "16px", "1px", "0px"))
        self.assertEqual(rgb(sec["border-bottom-color"]), BORDER)
        self.assertEqual((mic["w"], mic["h"], mic["y"] - sec["y"], mic["x"] + mic["w"] / 2), (64, 64, 16, 210))
        self.assertEqual((mic["state"], rgb(mic["background-color"])), ("idle", ORANGE))
        self.assertGreaterEqual(float(mic["border-top-left-radius"].rstrip("px")), 32, "a circle")
        self.assertEqual((mic["icon"]["w"], rgb(mic["iconColour"])), (26, (0, 0, 0)))
        self.assertEqual((mic["transition-property"], mic["transition-duration"], mic["transition-timing-function"]),
                         ("background-color, transform", "0.18s, 0.14s", ", ".join(["cubic-bezier(0.23, 1, 0.32, 1)"] * 2)))
        self.assertEqual(m["column"], {"row-gap": "8px", "flex-direction": "column"})
        self.assertEqual((hint["text"], hint["font-size"], rgb(hint["color"])), ("Hold to talk", "11px", SECONDARY))
        self.assertEqual(hint["y"] - (mic["y"] + 64), 8)
        self.assertAlmostEqual(hint["x"] + hint["w"] / 2, 210, delta=0.5)
        self.assertEqual(sec["y"] + sec["h"], hint["y"] + hint["h"] + 16 + 1)

        # The tab content fills what is left between the record area and the tab bar.
        content, nav = m["content"], m["nav"]
        self.assertEqual(content["y"], sec["y"] + sec["h"])
        self.assertEqual(content["y"] + content["h"], nav["y"])
        self.assertTrue(content["riseIn"])
        self.assertEqual(content["overflow-y"], "auto")

        # Tab bar: at the bottom, top border, surface, 4 px above and below, entries spread evenly.
        self.assertEqual(nav["y"] + nav["h"], 620)
        self.assertEqual((nav["border-top-width"], rgb(nav["border-top-color"]), rgb(nav["background-color"])),
                         ("1px", BORDER, SURFACE))
        self.assertEqual((nav["padding-top"], nav["padding-bottom"], nav["justify-content"]), ("4px", "4px", "space-around"))
        tabs = m["tabs"]
        self.assertEqual([t["label"] for t in tabs], ["Dashboard", "History", "Dictionary", "Instructions", "Settings"])
        self.assertEqual([t["current"] for t in tabs], ["page", None, None, None, None])
        self.assertEqual([rgb(t["color"]) for t in tabs], [ORANGE] + [SECONDARY] * 4)
        for t in tabs:
            self.assertEqual((t["padding-top"], t["padding-bottom"], t["padding-left"], t["padding-right"],
                              t["border-top-left-radius"], t["flex-direction"], t["row-gap"], t["labelSize"]),
                             ("4px", "4px", "12px", "12px", "4px", "column", "2px", "10px"), t["label"])
            self.assertEqual((t["icon"]["w"], t["icon"]["h"]), (15, 15), t["label"])
            self.assertAlmostEqual(t["labelBox"]["y"] - (t["icon"]["y"] + 15), 2, delta=0.5)
            self.assertEqual(t["y"], nav["y"] + 1 + 4, t["label"])
        # Equal space around each entry: the gap between two is twice the gap at either end.
        ends = (tabs[0]["x"] - nav["x"], nav["x"] + nav["w"] - (tabs[-1]["x"] + tabs[-1]["w"]))
        gaps = [b["x"] - (a["x"] + a["w"]) for a, b in zip(tabs, tabs[1:])]
        self.assertAlmostEqual(ends[0], ends[1], delta=1)
        for g in gaps:
            self.assertAlmostEqual(g, 2 * ends[0], delta=1)

        # Every icon is a line drawing on a 24 x 24 grid in the text's colour.
        self.assertEqual(len(m["icons"]), 1 + 1 + 1 + 5)
        for icon in m["icons"]:
            self.assertEqual(icon, ["0 0 24 24", "none", "currentColor", "2", "round", "round"])

        # What the X screen shows at points of the layout.
        gx, gy = self.desktop.x_geometry(self.main_wid)[:2]
        for what, (x, y), colour in (("title bar", (300, 10), BASE), ("title bar border", (300, 35), BORDER),
                                     ("record button", (210, 36 + 16 + 60), ORANGE), ("tab bar", (400, 600), SURFACE),
                                     ("tab bar border", (400, int(nav["y"])), BORDER)):
            vd.wait_for(lambda: ff.near(self.desktop.screen_pixel(gx + x, gy + y), colour, 3), 30,
                        "the screen to show the %s in %r (it shows %r)"
                        % (what, colour, self.desktop.screen_pixel(gx + x, gy + y)))

    def test_2_controls_under_the_pointer(self):
        self.place_main(0, 0)
        cases = [
            # the control; its computed properties while the pointer is over it
            ('header button[aria-label="Close"]', {"background-color": RAISED, "color": PRIMARY}),
            ("nav button:nth-child(3)", {"color": PRIMARY}),
            ('[data-testid="mic-button"]', {"transform": "matrix(1.05, 0, 0, 1.05, 0, 0)", "opacity": "0.9"}),
        ]
        read = "const s = getComputedStyle(arguments[0]); return Object.fromEntries(arguments[1].map((p) => [p, s.getPropertyValue(p)]));"

        def seen(el, props):
            got = self.s.execute(read, el.as_json(), list(props))
            return {k: ff.rgb_of(v) if k.endswith("color") else v for k, v in got.items()}

        for selector, hovered in cases:
            el = self.s.find(selector)
            before = seen(el, hovered)
            self.assertNotEqual(before, hovered, selector)
            x, y = self.on_screen(el.rect(), dy=el.rect()["height"] - 6)
            self.desktop.x("xdotool", "mousemove", str(x), str(y))
            try:
                vd.wait_for(lambda: seen(el, hovered) == hovered, 30,
                            "%s to show %r under the pointer (it shows %r)" % (selector, hovered, seen(el, hovered)))
            finally:
                self.desktop.x("xdotool", "mousemove", "1000", "700")
            vd.wait_for(lambda: seen(el, hovered) == before, 30, "%s to look as before" % selector)

    def test_3_each_tab_shows_its_screen_rising_in(self):
        self.place_main(0, 0)
        for label, name, text, selector in SCREENS[1:] + SCREENS[:1]:
            self.s.execute('document.querySelector(\'[data-testid="tab-content"]\').__vzMark = "before";' + WATCH_STARTS_JS)
            button = next(b for b in self.s.find_all("nav button") if b.text() == label)
            button.click()
            seen = vd.wait_for(lambda: (lambda v: v if v["started"] else None)(self.s.execute(CONTENT_JS, text, selector)),
                               30, "an animation to begin on the %s screen" % label)
            # A new element for the new tab, with the rise-in played.
            self.assertIsNone(seen["mark"], label)
            self.assertTrue(seen["riseIn"], label)
            self.assertEqual(seen["started"], ["zq-rise-in"], label)
            self.assertTrue(seen["shows"], "the %s screen" % label)
            self.assertEqual(seen["current"], [label])
            self.assertEqual([ff.rgb_of(c) for c in seen["colours"]],
                             [ORANGE if s[0] == label else SECONDARY for s in SCREENS], label)
            # Away from the tab bar, so no hover colour shows in the picture.
            self.desktop.x("xdotool", "mousemove", "1000", "700")
            self.settle()
            self.s.screenshot(name)
            self.desktop.screen(name + "-screen")
        # A screen starts afresh each time its tab is chosen: a search typed into the history is gone.
        tab = lambda label: next(b for b in self.s.find_all("nav button") if b.text() == label)
        tab("History").click()
        self.s.find('[data-testid="tab-content"] input').send_keys("left behind")
        self.assertEqual(self.s.execute('return document.querySelector(\'[data-testid="tab-content"] input\').value;'),
                         "left behind")
        tab("Dictionary").click()
        tab("History").click()
        self.assertEqual(self.s.execute('return document.querySelector(\'[data-testid="tab-content"] input\').value;'), "")
        tab("Dashboard").click()
        self.settle()
        # The selected tab again: nothing changes, not even the animation.
        self.s.execute('document.querySelector(\'[data-testid="tab-content"]\').__vzMark = "kept";' + WATCH_STARTS_JS)
        next(b for b in self.s.find_all("nav button") if b.text() == "Dashboard").click()
        seen = self.s.execute(CONTENT_JS, "Total words", None)
        self.assertEqual((seen["mark"], seen["animations"], seen["started"], seen["current"]),
                         ("kept", [], [], ["Dashboard"]))

    def test_4_dragging_the_title_bar_moves_the_window(self):
        self.place_main(300, 120)
        header = self.s.find("header").rect()
        sub = self.s.execute("return document.querySelector('header').firstElementChild.lastElementChild"
                             ".getBoundingClientRect().toJSON();")
        close = self.s.find('header button[aria-label="Close"]').rect()
        content = self.s.find('[data-testid="tab-content"]').rect()
        cases = [
            # where the press is, in the page; the pointer's move; whether the window follows
            ("an empty part of the title bar", (header["x"] + 280, header["y"] + 18), (160, 90), True),
            ("the word Vezez", (sub["x"] + sub["width"] / 2, sub["y"] + sub["height"] / 2), (-100, -50), True),
            ("the close button", (close["x"] + close["width"] / 2, close["y"] + close["height"] / 2), (-120, 60), False),
            ("the tab content", (content["x"] + 200, content["y"] + 150), (80, 40), False),
        ]
        for what, (px, py), (dx, dy), moves in cases:
            x0, y0 = self.desktop.x_geometry(self.main_wid)[:2]
            ff.pointer_drag(self.desktop, x0 + int(px), y0 + int(py), dx, dy, page=self.s, moves=moves)
            if moves:
                vd.wait_for(lambda: self.desktop.x_geometry(self.main_wid)[:2] == (x0 + dx, y0 + dy), 30,
                            "a press on %s to move the window by %d, %d (it is at %r)"
                            % (what, dx, dy, self.desktop.x_geometry(self.main_wid)[:2]))
            else:
                time.sleep(0.3)
                self.assertEqual(self.desktop.x_geometry(self.main_wid)[:2], (x0, y0), what)
            self.assertEqual(map_state(self.desktop, self.main_wid), "IsViewable", what)
            self.assertEqual(self.s.execute("return [...document.querySelectorAll(':active')].map((e) => e.tagName);"), [],
                             "still pressed after a press on %s" % what)
        self.desktop.screen("dragged")
        # The page's own idea of where it is follows as well.
        x, y = self.desktop.x_geometry(self.main_wid)[:2]
        self.assertEqual(self.s.invoke("plugin:window|outer_position", {"label": "main"}), {"x": x, "y": y})

    def test_5_close_hides_main_and_a_right_click_on_the_widget_brings_it_back(self):
        # Clear of the widget at 40, 40, so the pointer reaches the widget.
        self.place_main(500, 100)
        wx, wy, ww, wh = self.desktop.x_geometry(self.widget_wid)
        self.assertEqual((wx, wy, ww, wh), (40, 40, 200, 40))
        close = self.s.find('header button[aria-label="Close"]')
        cx, cy = self.on_screen(close.rect())
        self.desktop.x("xdotool", "mousemove", str(cx), str(cy), "click", "1")
        vd.wait_for(lambda: map_state(self.desktop, self.main_wid) == "IsUnMapped", 30, "main to be unmapped")
        self.assertFalse(self.s.invoke("plugin:window|is_visible", {"label": "main"}))
        self.assertEqual(self.desktop.x_geometry(self.main_wid)[:2], (500, 100), "the click moved the window")
        # The program and its widget go on.
        self.assertEqual(map_state(self.desktop, self.widget_wid), "IsViewable")
        self.assertEqual(sorted(self.s.invoke("plugin:window|get_all_windows")), ["main", "widget"])
        self.desktop.screen("hidden")

        for case in ("hidden", "visible without the focus"):
            if case != "hidden":
                # The focus elsewhere: on the widget itself.
                self.desktop.x("xdotool", "windowfocus", "--sync", self.widget_wid)
                self.assertFalse(ff.has_focus(self.desktop, self.main_wid))
            self.desktop.x("xdotool", "mousemove", str(wx + ww // 2), str(wy + wh // 2), "click", "3")
            vd.wait_for(lambda: map_state(self.desktop, self.main_wid) == "IsViewable", 30, "main to be mapped (%s)" % case)
            vd.wait_for(lambda: ff.has_focus(self.desktop, self.main_wid), 30,
                        "main to have the keyboard focus (%s): the focus is on %r" % (case, ff.input_focus(self.desktop)))
            self.assertTrue(self.s.invoke("plugin:window|is_focused", {"label": "main"}))
            vd.wait_for(lambda: self.s.execute("return document.hasFocus();"), 30, "the main page to have the focus")
            self.assertEqual(self.desktop.x_geometry(self.main_wid)[:2], (500, 100))
            # The pointer is over the widget, not over the close button it last pressed.
            self.assertEqual(self.s.execute("return [...document.querySelectorAll(':hover')].map((e) => e.tagName);"), [],
                             case)
            self.assertEqual(ff.rgb_of(self.s.execute("return getComputedStyle(arguments[0]).color;", close.as_json())),
                             SECONDARY, case)
        self.desktop.screen("back")


if __name__ == "__main__":
    unittest.main(verbosity=2)
