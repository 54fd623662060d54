"""The floating widget as the interface makes it in the real program: where and how big its window
is, the window hints it carries, the desktop showing around its pill, the pill's look, that it
does not take the focus, and moving it by dragging the pill."""
import json
import re
import unittest

import frame_fixtures as ff
import vzdesktop as vd

DESKTOP = (40, 160, 90)  # a colour none of the interface's is near
BASE, BORDER, ORANGE, PRIMARY = (10, 10, 15), (26, 35, 50), (255, 107, 53), (230, 237, 243)
STATE_KEY = "vezirivivur.state"

PILL_JS = r"""
const pill = document.querySelector('[data-testid="widget-pill"]');
const r = pill.getBoundingClientRect();
const s = getComputedStyle(pill);
const [icon, text] = pill.children;
const ib = icon.getBoundingClientRect(), tb = text.getBoundingClientRect();
return {
  box: [r.x, r.y, r.width, r.height], window: [innerWidth, innerHeight],
  state: pill.dataset.state, classes: [...pill.classList].filter((c) => /^(zq-|drag$|widget-body$)/.test(c)).sort(),
  radius: parseFloat(s.borderTopLeftRadius), border: [s.borderTopWidth, s.borderTopColor, s.borderTopStyle],
  padding: [s.paddingLeft, s.paddingRight], gap: s.columnGap, align: s.alignItems, opacity: s.opacity,
  background: s.backgroundColor, shadow: s.boxShadow,
  icon: {tag: icon.tagName.toLowerCase(), w: ib.width, h: ib.height, x: ib.x, colour: getComputedStyle(icon).color,
         middle: ib.y + ib.height / 2},
  text: {text: text.textContent, size: getComputedStyle(text).fontSize, weight: getComputedStyle(text).fontWeight,
         colour: getComputedStyle(text).color, x: tb.x, middle: tb.y + tb.height / 2},
  page: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
};
"""

EXIT_JS = ("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Cexit', "
           "{method: 'POST', body: '{\"code\":0}'}), 300);")


def net_wm_state(desktop, wid):
    return set(re.findall(r"_NET_WM_STATE_\w+", desktop.x("xprop", "-id", wid, "_NET_WM_STATE")))


def x_windows_with_role(desktop, role):
    found = []
    for wid in desktop.x("xdotool", "search", "--name", ".").split():
        if desktop.x("xprop", "-id", wid, "WM_WINDOW_ROLE").strip().endswith('"%s"' % role):
            found.append(wid)
    return found


class WidgetFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = d = vd.Desktop("frame-widget", compositor=True)
        cls.addClassCleanup(d.close)
        ff.paint_desktop(d, DESKTOP)
        cls.start("first")

    @classmethod
    def start(cls, name):
        d = cls.desktop
        cls.s = s = d.open(name=name)
        s.wait_loaded()
        vd.wait_for(lambda: s.find_all('[data-testid="mic-button"]'), 30, "the main view")
        cls.main_handle = s.window_handle()
        cls.main_wid = d.x_window("main")
        cls.widget_handle = s.switch_to_label("widget")
        vd.wait_for(lambda: s.find_all('[data-testid="widget-pill"]'), 30, "the pill")
        cls.wid = d.x_window("widget")
        s.switch_to(cls.main_handle)

    def restart(self, name):
        self.s.switch_to(self.main_handle)
        self.s.execute(EXIT_JS)
        vd.wait_for(lambda: not self.desktop.program_pids(), 20, "the program to end")
        self.s.delete()
        type(self).start(name)

    def on_widget(self):
        self.s.switch_to(self.widget_handle)
        return self.s

    def away_from_the_widget(self):
        # Without a window manager the main window may cover the widget; keep it clear.
        self.s.switch_to(self.main_handle)
        self.s.invoke("plugin:window|set_position", {"label": "main", "value": {"Logical": {"x": 600, "y": 120}}})
        vd.wait_for(lambda: self.desktop.x_geometry(self.main_wid)[:2] == (600, 120), 30, "main to move away")

    def test_1_the_window_is_where_and_how_the_interface_asked(self):
        d = self.desktop
        self.assertEqual(d.x_geometry(self.wid), (40, 40, 200, 40))
        self.assertEqual(self.on_widget().window_rect(), {"x": 40, "y": 40, "width": 200, "height": 40})
        # Always on top and out of the task bar (and the pager, which goes with it).
        self.assertEqual(net_wm_state(d, self.wid),
                         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        # No decorations: the Motif hints' decorations field is 0.
        hints = d.x("xprop", "-id", self.wid, "_MOTIF_WM_HINTS")
        self.assertEqual([int(v) for v in re.findall(r"-?\d+", hints.split("=", 1)[1])][2], 0, hints)
        # A visual with alpha, for the transparency; the title as given.
        self.assertIn("Depth: 32", d.x("xwininfo", "-id", self.wid))
        self.assertEqual(d.x("xprop", "-id", self.wid, "WM_NAME").split("=", 1)[1].strip(), '"VeziriVivur"')
        s = self.s
        self.assertFalse(s.invoke("plugin:window|is_resizable", {"label": "widget"}))
        self.assertTrue(s.invoke("plugin:window|is_always_on_top", {"label": "widget"}))
        # Its page shows the widget's view, and the main window's page the main view.
        self.assertEqual((s.execute("return window.__VZ_LABEL__;"), s.current_url()), ("widget", "vz://localhost/index.html"))
        self.assertEqual(s.find_all('[data-testid="mic-button"]'), [])

    def test_2_it_does_not_take_the_focus_and_is_made_once(self):
        d, s = self.desktop, self.s
        s.switch_to(self.main_handle)
        # A window manager would leave the focus where it is (a user time of 0) ...
        self.assertEqual(d.x("xprop", "-id", self.wid, "_NET_WM_USER_TIME").split()[-1], "0")
        # ... and the program does not move it either: the main page starts again with the
        # focus on the main window and the widget gone, and makes a new widget.
        s.invoke("plugin:window|close", {"label": "widget"})
        vd.wait_for(lambda: s.invoke("plugin:window|get_all_windows") == ["main"], 30, "the widget to close")
        d.x("xdotool", "windowfocus", "--sync", self.main_wid)
        self.assertTrue(ff.has_focus(d, self.main_wid))
        s.navigate("vz://localhost/index.html")
        s.wait_loaded()
        vd.wait_for(lambda: "widget" in s.invoke("plugin:window|get_all_windows"), 20, "a new widget")
        type(self).wid = wid = d.x_window("widget")
        vd.wait_for(lambda: d.x_geometry(wid) == (40, 40, 200, 40), 30, "the new widget at 40, 40")
        type(self).widget_handle = s.switch_to_label("widget")
        vd.wait_for(lambda: s.find_all('[data-testid="widget-pill"]'), 30, "the new pill")
        self.assertTrue(ff.has_focus(d, self.main_wid), "the focus is on %r" % ff.input_focus(d))
        self.assertFalse(s.invoke("plugin:window|is_focused", {"label": "widget"}))
        self.assertFalse(s.execute("return document.hasFocus();"))
        # The main page starting while a widget exists makes no second one.
        s.switch_to(self.main_handle)
        s.navigate("vz://localhost/index.html")
        s.wait_loaded()
        vd.wait_for(lambda: s.find_all('[data-testid="mic-button"]'), 30, "the main view again")
        self.assertEqual(sorted(s.invoke("plugin:window|get_all_windows")), ["main", "widget"])
        self.assertEqual(x_windows_with_role(d, "widget"), [wid])

    def test_3_the_desktop_shows_around_the_pill(self):
        self.away_from_the_widget()
        page = self.on_widget()
        vd.wait_for(lambda: page.execute("return document.getAnimations().length === 0;"), 30, "the pop-in to end")
        page.wait_loaded()
        d = self.desktop
        x, y, w, h = d.x_geometry(self.wid)
        points = [
            # where, in the window; what shows there
            ("the top left corner", (0, 0), DESKTOP),
            ("outside the rounded left end", (3, 3), DESKTOP),
            ("outside the rounded right end", (w - 4, 3), DESKTOP),
            ("the top right corner", (w - 1, 0), DESKTOP),
            ("inside the pill", (w // 2, h // 2), BASE),
            ("inside the left end", (6, h // 2), BASE),
        ]
        for what, (px, py), colour in points:
            vd.wait_for(lambda: ff.near(d.screen_pixel(x + px, y + py), colour, 3), 30,
                        "%s to show %r (the screen shows %r)" % (what, colour, d.screen_pixel(x + px, y + py)))
        # The pill's edge: its border over the base, at the idle opacity.
        expected = tuple(round(0.85 * b + 0.15 * a) for a, b in zip(BASE, BORDER))
        vd.wait_for(lambda: ff.near(d.screen_pixel(x + w // 2, y), expected, 4), 30,
                    "the edge to show %r (it shows %r)" % (expected, d.screen_pixel(x + w // 2, y)))
        ff.save_region(d, "idle", x - 10, y - 10, w + 20, h + 20)
        ff.save_region(d, "idle-x4", x - 10, y - 10, w + 20, h + 20, scale=4)
        d.screen("idle-screen")

    def test_4_the_pill_looks_as_designed(self):
        s = self.on_widget()
        vd.wait_for(lambda: s.execute("return document.getAnimations().length === 0;"), 30, "the pop-in to end")
        p = s.execute(PILL_JS)
        rgb = ff.rgb_of
        self.assertEqual((p["box"], p["window"], p["state"]), ([0, 0, 200, 40], [200, 40], "idle"))
        self.assertEqual(p["classes"], ["drag", "widget-body", "zq-pop-in", "zq-press"])
        self.assertGreaterEqual(p["radius"], 20)
        self.assertEqual((p["border"][0], rgb(p["border"][1]), p["border"][2]), ("1px", BORDER, "solid"))
        self.assertEqual((p["padding"], p["gap"], p["align"], p["opacity"]), (["12px", "12px"], "8px", "center", "0.85"))
        # Its own background is clear; the base colour behind it is the page's.
        self.assertEqual(p["background"], "rgba(0, 0, 0, 0)")
        self.assertEqual(p["page"], ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"])
        # The shadow's two layers (the stylesheet's unused ring layers are clear and draw nothing).
        layers = [l for l in re.split(r",\s*(?=rgba?\()", p["shadow"]) if l != "rgba(0, 0, 0, 0) 0px 0px 0px 0px"]
        self.assertEqual(layers, ["rgba(0, 0, 0, 0.1) 0px 10px 15px -3px", "rgba(0, 0, 0, 0.1) 0px 4px 6px -4px"])
        i, t = p["icon"], p["text"]
        self.assertEqual((i["tag"], i["w"], i["h"], rgb(i["colour"]), i["x"]), ("svg", 14, 14, ORANGE, 1 + 12))
        self.assertEqual((t["text"], t["size"], t["weight"], rgb(t["colour"])), ("VeziriVivur", "12px", "500", PRIMARY))
        self.assertAlmostEqual(t["x"] - (i["x"] + 14), 8, delta=0.5)
        self.assertAlmostEqual(i["middle"], 20, delta=0.5)
        self.assertAlmostEqual(t["middle"], 20, delta=1)

    def test_5_dragging_the_pill_moves_the_widget_and_the_place_is_not_kept(self):
        self.away_from_the_widget()
        d = self.desktop
        x0, y0 = d.x_geometry(self.wid)[:2]
        self.assertEqual((x0, y0), (40, 40))
        for (px, py), (dx, dy) in (((100, 20), (300, 220)), ((12, 30), (-150, 90))):
            x, y = d.x_geometry(self.wid)[:2]
            ff.pointer_drag(d, x + px, y + py, dx, dy, page=self.on_widget())
            vd.wait_for(lambda: d.x_geometry(self.wid) == (x + dx, y + dy, 200, 40), 30,
                        "the widget to follow the pointer (it is at %r)" % (d.x_geometry(self.wid),))
            # The press has ended for the page as well: nothing stays pressed or scaled.
            w = self.on_widget()
            self.assertEqual(w.execute("return [...document.querySelectorAll(':active')].map((e) => e.tagName);"), [])
            vd.wait_for(lambda: w.execute("return getComputedStyle(document.querySelector("
                                          "'[data-testid=\"widget-pill\"]')).transform;") == "none", 20,
                        "the pill to spring back")
        self.assertEqual(self.on_widget().execute('return document.querySelector(\'[data-testid="widget-pill"]\')'
                                                  ".dataset.state;"), "idle")
        d.screen("dragged")
        self.s.switch_to(self.main_handle)
        kept = json.loads(self.s.execute("return localStorage.getItem(arguments[0]) || '{}';", STATE_KEY))
        self.assertIn(kept.get("settings", {}).get("widgetPosition"), (None, {"x": 40, "y": 40}))

        # The next start puts it at the setting again: the default, then a stored place.
        self.restart("second")
        self.assertEqual(self.desktop.x_geometry(self.wid), (40, 40, 200, 40))
        record = json.loads(self.s.execute("return localStorage.getItem(arguments[0]) || '{}';", STATE_KEY))
        record.setdefault("settings", {})["widgetPosition"] = {"x": 700, "y": 500}
        self.s.execute("localStorage.setItem(arguments[0], arguments[1]);", STATE_KEY, json.dumps(record))
        self.restart("third")
        self.assertEqual(self.desktop.x_geometry(self.wid), (700, 500, 200, 40))


if __name__ == "__main__":
    unittest.main(verbosity=2)
