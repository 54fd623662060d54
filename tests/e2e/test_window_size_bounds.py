"""Sizes that pages ask for are kept within the screen: a huge window is clamped, never made,
and the pages go on answering."""
import unittest

import vzdesktop as vd

SCREEN = (1280, 800)  # the Desktop's Xvfb screen, scale 1


def big_window(label, **extra):
    options = {"label": label, "url": "index.html", "title": "big", "width": 30000, "height": 30000}
    options.update(extra)
    return options


class HugeSizes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("window-bounds")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = s = cls.desktop.open(name="s")
        s.wait_loaded()
        cls.main = s.window_handle()
        s.blank_page()
        s.without_window("widget")

    def setUp(self):
        self.s.switch_to(self.main)

    def assert_within_screen(self, label):
        size = self.s.invoke("plugin:window|inner_size", {"label": label})
        self.assertLessEqual(size["width"], SCREEN[0], (label, size))
        self.assertLessEqual(size["height"], SCREEN[1], (label, size))
        wid = self.desktop.x_window(label)
        _, _, width, height = self.desktop.x_geometry(wid)
        self.assertLessEqual(width, SCREEN[0], (label, width, height))
        self.assertLessEqual(height, SCREEN[1], (label, width, height))
        return size

    def test_a_huge_window_is_made_at_most_screen_sized_and_its_page_answers(self):
        s = self.s
        s.invoke("plugin:webview|create_webview_window", {"options": big_window("huge")})
        self.addCleanup(lambda: (s.switch_to(self.main), s.without_window("huge")))
        vd.wait_for(lambda: "huge" in s.invoke("plugin:window|get_all_windows"), 20, "the window")
        self.assert_within_screen("huge")
        s.switch_to_label("huge")
        s.wait_loaded()
        self.assertEqual(s.execute("return window.innerWidth <= %d && window.innerHeight <= %d;" % SCREEN), True)
        # Its page runs (it has no grants of its own: that window is no window of the program's).
        self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "huge")
        s.switch_to(self.main)
        self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")

    def test_huge_minimum_and_maximum_sizes_are_clamped_too(self):
        s = self.s
        s.invoke("plugin:webview|create_webview_window", {"options": big_window(
            "huge-min", width=300, height=300, minWidth=100000, minHeight=100000, maxWidth=200000, maxHeight=200000)})
        self.addCleanup(lambda: (s.switch_to(self.main), s.without_window("huge-min")))
        vd.wait_for(lambda: "huge-min" in s.invoke("plugin:window|get_all_windows"), 20, "the window")
        s.switch_to_label("huge-min")
        s.wait_loaded()
        s.switch_to(self.main)
        # The minimum, clamped to the screen, still holds: the window is screen-sized, not larger.
        vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "huge-min"}) == {
            "width": SCREEN[0], "height": SCREEN[1]}, 20, "the clamped minimum size")
        self.assert_within_screen("huge-min")
        self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")

    def test_set_size_on_the_main_window_is_clamped_to_the_screen_and_its_minimum(self):
        s = self.s
        before = s.invoke("plugin:window|inner_size", {"label": "main"})
        self.addCleanup(lambda: s.invoke("plugin:window|set_size", {
            "label": "main", "value": {"Physical": before}}))
        for value in ({"Logical": {"width": 30000, "height": 30000}}, {"Physical": {"width": 100000, "height": 100000}}):
            s.invoke("plugin:window|set_size", {"label": "main", "value": value})
            vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "main"}) == {
                "width": SCREEN[0], "height": SCREEN[1]}, 20, "main to be screen-sized")
            self.assert_within_screen("main")
            self.assertEqual(s.execute("return document.readyState;"), "complete")
            self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")
        # Smaller than its minimum (380 x 500): the minimum.
        s.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 10, "height": 10}}})
        vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "main"}) == {"width": 380, "height": 500},
                    20, "main at its minimum")
        # An ordinary size is taken as it is.
        s.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 600, "height": 700}}})
        vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "main"}) == {"width": 600, "height": 700},
                    20, "main at 600 x 700")
        self.desktop.screen("main-600x700")


if __name__ == "__main__":
    unittest.main(verbosity=2)
