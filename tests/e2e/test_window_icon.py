"""The program's icon: both windows carry the built-in icon at the sizes desktops ask for, and
the desktop entry written at start names the same icon, installed in the user's icon theme."""
import os
import shutil
import unittest

import icon_fixtures as icons
import vzdesktop as vd

SIZES = [16, 32, 48, 64, 128]
ICON_NAME = "vezirivivur"
ENTRY = "vezirivivur-handler.desktop"
ORANGE = (0xff, 0x6b, 0x35)


def entry_keys(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                keys[k] = v
    return keys


class WindowIcon(unittest.TestCase):
    def test_both_windows_and_the_desktop_entry_carry_the_built_in_icon(self):
        with vd.Desktop("window-icon") as d:
            s = d.open(name="icon")
            s.wait_loaded()
            by_window = {label: icons.net_wm_icons(d, d.x_window(label)) for label in ("main", "widget")}
            for label, found in by_window.items():
                self.assertEqual(sorted(found), SIZES, "the icon sizes of the %s window" % label)
            self.assertEqual(by_window["main"], by_window["widget"])

            # The 32-pixel icon is the built-in picture itself: an orange disc with a dark
            # microphone, clear outside the disc.
            small = by_window["main"][32]
            at = lambda x, y: small[y * 32 + x]
            self.assertEqual(at(0, 0)[3], 0, "the corner is transparent")
            self.assertEqual(at(4, 16), ORANGE + (255,), "the disc")
            centre = at(16, 11)
            self.assertEqual(centre[3], 255)
            self.assertLess(max(centre[:3]), 40, "the microphone is dark: %r" % (centre,))

            entry = os.path.join(d.data_home, "applications", ENTRY)
            vd.wait_for(lambda: os.path.exists(entry) and "Icon" in entry_keys(entry), 20, "the entry's icon")
            self.assertEqual(entry_keys(entry)["Icon"], ICON_NAME)
            for n in SIZES:
                path = os.path.join(d.data_home, "icons", "hicolor", "%dx%d" % (n, n), "apps", ICON_NAME + ".png")
                self.assertTrue(os.path.isfile(path), path)
                w, h, pixels = icons.read_png(path)
                self.assertEqual((w, h), (n, n), path)
                # The installed picture is the one the windows show.
                self.assertEqual(pixels, by_window["main"][n], "the %d-pixel icon file" % n)
                shutil.copy(path, os.path.join(vd.screenshot_dir(), "window-icon-installed-%d.png" % n))



if __name__ == "__main__":
    unittest.main()
