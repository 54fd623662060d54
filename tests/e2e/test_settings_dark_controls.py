"""The Settings screen's controls in the real program are dark like the page: the Mode choice
list shows a chevron and opens a dark menu of the toolkit's, the number fields' arrows and the
scroll bar are drawn in the interface's colours."""
import re
import unittest

import account_fixtures as af
import icon_fixtures as icons
import vzdesktop as vd

RAISED = (0x13, 0x1a, 0x24)
TEXT_DIM = (0x4d, 0x55, 0x60)
SECONDARY = "rgb(125, 133, 144)"


def top_windows(desktop):
    """{id: (x, y, width, height)} of the root's children as xwininfo lists them."""
    out = desktop.x("xwininfo", "-root", "-children")
    found = {}
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out, re.M):
        found[m.group(1)] = (int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3)))
    return found


def viewable(desktop, wid):
    return "IsViewable" in desktop.x("xwininfo", "-id", wid)


def luminance(rgb):
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]


class DarkControls(unittest.TestCase):
    def test_the_mode_list_the_number_arrows_and_the_scroll_bar_are_dark(self):
        with vd.Desktop("settings-dark") as d:
            s = d.open(name="main")
            af.open_settings(s)
            # The screen rises in when its tab opens: measured once it stands still.
            vd.wait_for(lambda: s.execute("return document.getAnimations().length === 0;"), 10, "the screen at rest")
            mode = s.find('select[aria-label="Mode"]')

            # The chevron: inside the box at its right end, in the secondary text colour, and
            # the list's text does not run under it.
            chevron = s.execute("""
              const sel = document.querySelector('select[aria-label="Mode"]');
              const c = sel.parentElement.querySelector('[data-choice-chevron]');
              if (!c) return null;
              const r = c.getBoundingClientRect();
              const b = sel.getBoundingClientRect();
              return {x: r.x, y: r.y, w: r.width, h: r.height, colour: getComputedStyle(c).color,
                      box: {x: b.x, y: b.y, width: b.width, height: b.height},
                      events: getComputedStyle(c).pointerEvents, padRight: getComputedStyle(sel).paddingRight};""")
            self.assertIsNotNone(chevron, "the Mode list has no chevron")
            box = chevron["box"]
            self.assertEqual((chevron["w"], chevron["h"]), (12, 12))
            self.assertEqual(chevron["colour"], SECONDARY)
            self.assertEqual(chevron["events"], "none")
            self.assertGreaterEqual(chevron["x"], box["x"] + box["width"] / 2)
            self.assertLessEqual(chevron["x"] + chevron["w"], box["x"] + box["width"])
            self.assertAlmostEqual(chevron["y"] + 6, box["y"] + box["height"] / 2, delta=1)
            self.assertGreaterEqual(float(chevron["padRight"].rstrip("px")), chevron["w"] + 8)

            # The number fields' arrows: a raised button inside each field.
            field = s.find('input[aria-label="Silence threshold"]')
            s.execute("arguments[0].scrollIntoView({block: 'center'});", field.as_json())
            f = field.rect()
            shot = s.screenshot("settings")
            w, _, pixels = icons.read_png(shot)
            at = lambda x, y: pixels[int(y) * w + int(x)][:3]
            spin = [at(x, f["y"] + f["height"] / 2 + dy) for x in range(int(f["x"] + f["width"] - 24),
                                                                      int(f["x"] + f["width"])) for dy in (-5, 5)]
            self.assertIn(RAISED, spin, "the arrows' button: %r" % sorted(set(spin)))
            self.assertTrue(all(luminance(p) < 140 for p in spin), sorted(set(spin)))
            # The scroll bar's thumb, at the right edge of the scrolling tab content.
            right = s.execute("return document.documentElement.clientWidth;")
            strip = {at(x, y) for x in range(right - 8, right) for y in range(150, 560, 4)}
            self.assertIn(TEXT_DIM, strip, "the scroll bar: %r" % sorted(strip))

            # The restyled arrows still step the value: the upper half up, the lower half down.
            gx, gy, _, _ = d.x_geometry(d.x_window("main"))
            value = lambda: s.execute("return arguments[0].value;", field.as_json())
            start = float(value())
            arrows_x = gx + int(f["x"] + f["width"] - 8 - 6)
            mid_y = gy + f["y"] + f["height"] / 2
            # The arrows take the half from the pointer's moves over them, before the press.
            def press(y):
                s.execute("window.__vzHovered = false; arguments[0].addEventListener('mousemove', () => "
                          "{ window.__vzHovered = true; }, {once: true});", field.as_json())
                d.x("xdotool", "mousemove", str(arrows_x - 1), str(int(y) - 1), "mousemove", str(arrows_x), str(int(y)))
                vd.wait_for(lambda: s.execute("return window.__vzHovered;"), 10, "the pointer over the arrows")
                d.x("xdotool", "click", "1")
            press(mid_y - 4)
            vd.wait_for(lambda: abs(float(value()) - (start + 0.005)) < 1e-9, 10, "a step up")
            press(mid_y + 4)
            vd.wait_for(lambda: abs(float(value()) - start) < 1e-9, 10, "a step down")

            # Opened, the list is a menu of the toolkit's, drawn dark.
            s.execute("arguments[0].scrollIntoView({block: 'center'});", mode.as_json())
            box = mode.rect()
            known = set(top_windows(d))
            d.x("xdotool", "mousemove", str(gx + int(box["x"] + box["width"] / 2)),
                str(gy + int(box["y"] + box["height"] / 2)), "click", "1")

            def menu():
                for wid, geo in top_windows(d).items():
                    if wid not in known and geo[2] > 40 and geo[3] > 20 and viewable(d, wid):
                        return geo
                return None
            mx, my, mw, mh = vd.wait_for(menu, 20, "the Mode menu")

            def painted():
                inside = [d.screen_pixel(mx + dx, my + dy) for dx in range(4, mw - 4, 6) for dy in range(4, mh - 4, 6)]
                return inside if any(p != (0, 0, 0) for p in inside) else None
            inside = vd.wait_for(painted, 20, "the menu painted")
            d.screen("mode-menu-open")
            # Its background (the most frequent colour) is dark, and light pixels are only text.
            background = max(set(inside), key=inside.count)
            self.assertLess(luminance(background), 80, "the menu's background %r" % (background,))
            light = [p for p in inside if luminance(p) > 160]
            self.assertLess(len(light), len(inside) / 5, "the menu is mostly light: %r" % light)


if __name__ == "__main__":
    unittest.main()
