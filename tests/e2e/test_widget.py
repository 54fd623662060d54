"""The widget window the interface creates from the main window, the window commands it uses,
drag regions, and events between the two windows."""
import re
import time
import unittest

import frame_fixtures as ff
import vzdesktop as vd
from test_bridge import WIDGET


def xprop_atoms(desktop, wid, prop):
    out = desktop.x("xprop", "-id", wid, prop)
    return set(re.findall(r"_NET_WM_STATE_\w+", out))


class Widget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("widget", compositor=True)
        cls.addClassCleanup(cls.desktop.close)
        cls.s = s = cls.desktop.open(name="s")
        s.wait_loaded()
        cls.main = s.window_handle()
        # The shell alone: no interface in the main window, and no widget but the test's.
        s.blank_page()
        s.without_window("widget")
        s.invoke("plugin:window|set_focus", {"label": "main"})
        vd.wait_for(lambda: s.invoke("plugin:window|is_focused", {"label": "main"}), 30, "main to have the focus")
        s.invoke("plugin:webview|create_webview_window", {"options": WIDGET})
        cls.widget = s.switch_to_label("widget")
        s.wait_loaded()
        s.switch_to(cls.main)


    def on(self, handle):
        self.s.switch_to(handle)
        return self.s

    def test_1_the_widget_is_a_window_of_its_own_with_its_options(self):
        s = self.on(self.main)
        self.assertEqual(sorted(s.invoke("plugin:window|get_all_windows")), ["main", "widget"])
        self.assertEqual(sorted(w["label"] for w in s.invoke("plugin:webview|get_all_webviews")), ["main", "widget"])
        self.assertEqual(sorted(self.s.window_handles()), sorted([self.main, self.widget]))
        # Creating it did not take the focus from the main window, and it tells a window manager
        # not to give it the focus when it appears (a user time of 0).
        self.assertTrue(s.invoke("plugin:window|is_focused", {"label": "main"}))
        self.assertFalse(s.invoke("plugin:window|is_focused", {"label": "widget"}))
        self.assertEqual(self.desktop.x("xprop", "-id", self.desktop.x_window("widget"), "_NET_WM_USER_TIME").split()[-1], "0")
        # Both pages of ours run in one web process.
        names = []
        for pid in vd._descendants(self.desktop.program_pids()[0]):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        self.assertEqual(names.count("WebKitWebProces"), 1, names)
        # A second widget is refused.
        r = s.invoke_raw("plugin:webview|create_webview_window", {"options": WIDGET})
        self.assertEqual(r.get("err"), "a window with the label `widget` already exists")

        wid = self.desktop.x_window("widget")
        self.assertEqual(self.desktop.x_geometry(wid), (40, 40, 200, 40))
        self.assertEqual(xprop_atoms(self.desktop, wid, "_NET_WM_STATE"),
                         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        hints = self.desktop.x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        self.assertEqual([int(v) for v in re.findall(r"-?\d+", hints.split("=", 1)[1])][2], 0, hints)
        # A visual with an alpha channel, so that what the page leaves transparent shows through.
        self.assertIn("Depth: 32", self.desktop.x("xwininfo", "-id", wid))
        self.assertFalse(self.on(self.widget).invoke("plugin:window|is_decorated", {"label": "widget"}))
        self.assertFalse(s.invoke("plugin:window|is_resizable", {"label": "widget"}))
        self.assertTrue(s.invoke("plugin:window|is_always_on_top", {"label": "widget"}))
        self.desktop.screen("created")

    def test_1b_what_the_widget_page_leaves_clear_shows_what_lies_beneath(self):
        main = self.on(self.main)
        main.execute("document.body.style.background = 'rgb(200, 0, 0)';")
        main.wait_loaded()
        widget = self.on(self.widget)
        widget.execute("""
            document.documentElement.style.background = 'transparent';
            document.body.style.cssText = 'background: transparent; color: transparent';
            const box = document.createElement('div');
            box.style.cssText = 'position:fixed;left:0;top:0;width:20px;height:40px;background:rgb(0,0,220)';
            document.body.appendChild(box);
        """)
        widget.wait_loaded()
        # The widget is at 40,40 and 200 x 40, above the main window.
        vd.wait_for(lambda: self.desktop.screen_pixel(40 + 150, 40 + 30) == (200, 0, 0), 30,
                    "the main window to show through the widget (the screen shows %r)"
                    % (self.desktop.screen_pixel(40 + 150, 40 + 30),))
        vd.wait_for(lambda: self.desktop.screen_pixel(40 + 10, 40 + 20) == (0, 0, 220), 30,
                    "the widget's own box to show (the screen shows %r)" % (self.desktop.screen_pixel(40 + 10, 40 + 20),))
        self.desktop.screen("see-through")

    def test_2_the_widget_resizes_itself(self):
        s = self.on(self.widget)
        for w, h in ((280, 60), (220, 50), (200, 40)):
            s.invoke("plugin:window|set_size", {"label": "widget", "value": {"Logical": {"width": w, "height": h}}})
            vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "widget"}) == {"width": w, "height": h},
                        30, "the widget to be %dx%d" % (w, h))
            wid = self.desktop.x_window("widget")
            vd.wait_for(lambda: self.desktop.x_geometry(wid) == (40, 40, w, h), 30, "the X window to follow")
            self.assertEqual((s.window_rect()["width"], s.window_rect()["height"]), (w, h))
        s.invoke("plugin:window|set_size", {"label": "widget", "value": {"Logical": {"width": 280, "height": 60}}})
        vd.wait_for(lambda: s.invoke("plugin:window|inner_size", {"label": "widget"})["width"] == 280, 30, "resize")
        self.desktop.screen("listening-size")
        s.invoke("plugin:window|set_size", {"label": "widget", "value": {"Logical": {"width": 200, "height": 40}}})

    def test_3_the_widget_hides_shows_and_focuses_the_main_window(self):
        s = self.on(self.widget)
        s.invoke("plugin:window|hide", {"label": "main"})
        vd.wait_for(lambda: not s.invoke("plugin:window|is_visible", {"label": "main"}), 30, "main to hide")
        self.assertRaises(TimeoutError, self.desktop.x_window, "main", 1)
        s.invoke("plugin:window|show", {"label": "main"})
        s.invoke("plugin:window|set_focus", {"label": "main"})
        vd.wait_for(lambda: s.invoke("plugin:window|is_focused", {"label": "main"}), 30, "main to have the focus")
        self.assertTrue(s.invoke("plugin:window|is_visible", {"label": "main"}))
        self.desktop.x_window("main")
        self.assertTrue(self.on(self.main).execute("return document.hasFocus();"))

    def test_4_a_press_in_a_drag_region_moves_the_window(self):
        s = self.on(self.widget)
        s.execute("""
            const pill = document.createElement("div");
            pill.className = "drag";
            pill.style.cssText = "position:fixed;inset:0;background:#333";
            const knob = document.createElement("button");
            knob.className = "no-drag";
            knob.style.cssText = "position:absolute;right:0;top:0;width:40px;height:40px";
            pill.appendChild(knob);
            document.body.appendChild(pill);
        """)
        wid = self.desktop.x_window("widget")
        # Clear of the main window: without a window manager nothing keeps the widget above it.
        s.invoke("plugin:window|set_position", {"label": "widget", "value": {"Logical": {"x": 600, "y": 300}}})
        vd.wait_for(lambda: self.desktop.x_geometry(wid)[:2] == (600, 300), 30, "the widget to be placed")
        x0, y0 = 600, 300

        # On the no-drag button: the window stays.
        ff.pointer_drag(self.desktop, x0 + 180, y0 + 20, 100, 80, steps=5, page=s, moves=False)
        time.sleep(0.3)
        self.assertEqual(self.desktop.x_geometry(wid)[:2], (x0, y0))
        # On the region: it follows the pointer.
        ff.pointer_drag(self.desktop, x0 + 20, y0 + 20, 100, 80, steps=5, page=s)
        vd.wait_for(lambda: self.desktop.x_geometry(wid)[:2] == (x0 + 100, y0 + 80), 30,
                    "the widget to move (it is at %r)" % (self.desktop.x_geometry(wid)[:2],))
        self.desktop.screen("dragged")

        # start_dragging: the page asks while the button is held (on the no-drag button here).
        x1, y1 = x0 + 100, y0 + 80
        d = self.desktop
        presses = s.execute(ff.COUNT_BUTTONS_JS)["down"]
        d.x("xdotool", "mousemove", str(x1 + 180), str(y1 + 20))
        d.x("xdotool", "mousedown", "1")
        try:
            # Once the page has it, so has the shell, which passed it on.
            vd.wait_for(lambda: s.execute(ff.COUNT_BUTTONS_JS)["down"] > presses, 60, "the page to hear the press")
            s.invoke("plugin:window|start_dragging", {"label": "widget"})
            for step in range(1, 6):
                d.x("xdotool", "mousemove", str(x1 + 180 - 20 * step), str(y1 + 20 - 10 * step))
                time.sleep(0.05)
        finally:
            d.x("xdotool", "mouseup", "1")
        vd.wait_for(lambda: d.x_geometry(wid)[:2] == (x1 - 100, y1 - 50), 30,
                    "start_dragging to move the widget (it is at %r)" % (d.x_geometry(wid)[:2],))
        # With no button held it does nothing.
        s.invoke("plugin:window|start_dragging", {"label": "widget"})
        time.sleep(0.3)
        self.assertEqual(d.x_geometry(wid)[:2], (x1 - 100, y1 - 50))
        s.invoke("plugin:window|set_position", {"label": "widget", "value": {"Logical": {"x": 40, "y": 40}}})

    def test_5_events_reach_the_listeners_of_each_window(self):
        main, widget = self.on(self.main), None
        main_channel = main.new_channel()
        main_id = main.invoke("plugin:event|listen", {"event": "vz-test:ping", "target": {"kind": "Any"},
                                                      "handler": {"__vzChannel": main_channel}})
        widget = self.on(self.widget)
        widget_channel = widget.new_channel()
        widget.invoke("plugin:event|listen", {"event": "vz-test:ping", "target": {"kind": "Any"},
                                              "handler": {"__vzChannel": widget_channel}})
        widget.invoke("plugin:event|emit", {"event": "vz-test:ping", "payload": {"n": 1}})
        widget.invoke("plugin:event|emit_to", {"target": "main", "event": "vz-test:ping", "payload": [2]})
        widget.invoke("plugin:event|emit", {"event": "vz-test:other", "payload": 3})

        got_widget = vd.wait_for(lambda: widget.channel_messages(widget_channel), 30, "the widget's event")
        main = self.on(self.main)
        got_main = vd.wait_for(lambda: (lambda m: m if len(m) >= 2 else None)(main.channel_messages(main_channel)),
                               30, "the main window's events")
        self.assertEqual(got_main, [{"event": "vz-test:ping", "id": main_id, "payload": {"n": 1}},
                                    {"event": "vz-test:ping", "id": main_id, "payload": [2]}])
        self.assertEqual([m["payload"] for m in got_widget], [{"n": 1}])

        main.invoke("plugin:event|unlisten", {"event": "vz-test:ping", "eventId": main_id})
        main.invoke("plugin:event|emit", {"event": "vz-test:ping", "payload": "late"})
        time.sleep(0.5)
        self.assertEqual(len(main.channel_messages(main_channel)), 2)
        self.assertEqual(self.on(self.widget).channel_messages(widget_channel)[-1]["payload"], "late")
        bad = self.on(self.main).invoke_raw("plugin:event|emit", {"event": "no spaces", "payload": 1})
        self.assertEqual(bad.get("err"), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")

    def test_6_both_windows_share_the_pages_storage(self):
        main = self.on(self.main)
        main.execute("localStorage.setItem('vz-test.shared', JSON.stringify({from: 'main'}));")
        widget = self.on(self.widget)
        # Another page's write reaches this one a moment later, as in a browser.
        vd.wait_for(lambda: widget.execute("return localStorage.getItem('vz-test.shared');") == '{"from":"main"}',
                    30, "the widget to see the main window's write")


if __name__ == "__main__":
    unittest.main(verbosity=2)
