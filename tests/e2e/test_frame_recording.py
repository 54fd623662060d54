"""The frame while recording, in the real program with a private PulseAudio and a virtual
microphone: the record button held (push-to-talk) and clicked (toggle), its level meter and its
error line, the widget's own recording by double-click with its window sizes, and the look of
each phase. Without a model file the dictation fails at transcription, which is what the frame
shows here; one test holds the processing phase with a generated model to picture it."""
import json
import math
import os
import struct
import subprocess
import unittest

import frame_fixtures as ff
import vzdesktop as vd

DESKTOP = (40, 160, 90)
BASE, RAISED, BORDER = (10, 10, 15), (19, 26, 36), (26, 35, 50)
ORANGE, RED, DANGER, SECONDARY = (255, 107, 53), (255, 45, 45), (248, 81, 73), (125, 133, 144)
STATE_KEY = "vezirivivur.state"
MAIN_AT = (600, 100)
MIC = '[data-testid="mic-button"]'
PILL = '[data-testid="widget-pill"]'

RECORD_JS = r"""
const mic = document.querySelector('[data-testid="mic-button"]');
const column = mic.parentElement;
const meter = column.querySelector('[data-testid="level-meter"]');
const bars = meter ? [...meter.querySelectorAll('[data-testid="level-bar"]')] : [];
const box = (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
const error = column.querySelector("p");
const es = error && getComputedStyle(error);
const icon = mic.querySelector("svg");
return {
  state: mic.dataset.state, fill: getComputedStyle(mic).backgroundColor, moving: mic.getAnimations().length,
  icon: icon && [Number(icon.getAttribute("width")), getComputedStyle(icon).color, icon.dataset.spinner !== undefined,
                 icon.getAnimations().map((a) => a.animationName)],
  lines: [...column.children].slice(1).map((el) => el.dataset.testid || el.tagName.toLowerCase()),
  hint: column.querySelector("span:not([data-testid])")?.textContent ?? null,
  mic: box(mic), meter: meter && box(meter), bars: bars.map(box), barColours: bars.map((b) => getComputedStyle(b).backgroundColor),
  error: error && {text: error.textContent, size: es.fontSize, colour: es.color, align: es.textAlign,
                   padding: [es.paddingLeft, es.paddingRight], box: box(error)},
};
"""

PILL_JS = r"""
const pill = document.querySelector('[data-testid="widget-pill"]');
const s = getComputedStyle(pill);
const meter = pill.querySelector('[data-testid="level-meter"]');
const box = (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
const ping = pill.querySelector("[data-ping]");
return {
  state: pill.dataset.state, moving: pill.getAnimations().length, text: pill.textContent, opacity: s.opacity, border: s.borderTopColor,
  pill: box(pill), window: [innerWidth, innerHeight],
  bars: meter ? [...meter.querySelectorAll('[data-testid="level-bar"]')].map(box) : null,
  ping: ping && {box: [ping.offsetWidth, ping.offsetHeight], colour: getComputedStyle(ping).backgroundColor, opacity: getComputedStyle(ping).opacity,
                 animations: ping.getAnimations().map((a) => a.animationName)},
  spinner: (() => { const sp = pill.querySelector("[data-spinner]");
    return sp && [Number(sp.getAttribute("width")), getComputedStyle(sp).color, sp.getAnimations().map((a) => a.animationName)]; })(),
  last: (() => { const el = pill.lastElementChild; const cs = el && getComputedStyle(el);
    return el && {text: el.textContent, right: box(el)[0] + box(el)[2], size: cs.fontSize, colour: cs.color}; })(),
  transition: [s.transitionProperty, s.transitionDuration, s.transitionTimingFunction],
};
"""


def tone(seconds, amplitude, rate=48000, channels=2, hz=440):
    """s16le samples of a sine (silence at amplitude 0)."""
    frames = []
    for i in range(int(seconds * rate)):
        v = int(amplitude * 32767 * math.sin(2 * math.pi * hz * i / rate))
        frames.append(struct.pack("<h", v) * channels)
    return b"".join(frames)


def model_gen():
    path = os.path.join(os.environ["VZ_BUILD_DIR"], "tests", "tools", "ggml-model-gen", "ggml-model-gen")
    if not os.path.exists(path):
        raise RuntimeError("ggml-model-gen is not built: " + path)
    return path


class Recording(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = ff.MicDesktop("frame-recording", compositor=True)
        cls.addClassCleanup(cls.mic.close)
        cls.desktop = d = cls.mic.desktop
        ff.paint_desktop(d, DESKTOP)
        cls.s = s = d.open(name="rec")
        s.wait_loaded()
        vd.wait_for(lambda: s.find_all(MIC), 30, "the main view")
        cls.main_handle = s.window_handle()
        cls.main_wid = d.x_window("main")
        # Clear of the widget at 40, 40: without a window manager nothing keeps the widget above it.
        s.invoke("plugin:window|set_position", {"label": "main", "value": {"Logical": {"x": MAIN_AT[0], "y": MAIN_AT[1]}}})
        vd.wait_for(lambda: d.x_geometry(cls.main_wid)[:2] == MAIN_AT, 30, "main to move")
        cls.widget_handle = s.switch_to_label("widget")
        vd.wait_for(lambda: s.find_all(PILL), 30, "the pill")
        cls.wid = d.x_window("widget")
        s.switch_to(cls.main_handle)
        # What the recogniser answers for the chosen model while there is none: the text the
        # error line must show.
        path = s.invoke("model_path", {"name": "ggml-base.bin"})
        cls.failure = s.invoke_raw("transcribe_samples", {"samples": [0.0] * 1600, "modelPath": path})["err"]
        cls.feeds = []

    @classmethod
    def tearDownClass(cls):
        for t in cls.feeds:
            t.join(30)

    def feed(self, seconds, amplitude):
        t = self.mic.pulse.feed(tone(seconds, amplitude))
        self.feeds.append(t)
        return t

    def main(self):
        self.s.switch_to(self.main_handle)
        return self.s

    def widget(self):
        self.s.switch_to(self.widget_handle)
        return self.s

    def record_view(self):
        return self.main().execute(RECORD_JS)

    def wait_main(self, state, seconds=30):
        """The record button's view once it is in `state` and its colour change has ended."""
        return vd.wait_for(lambda: (lambda v: v if v["state"] == state and not v["moving"] else None)(self.record_view()),
                           seconds, "the record button to be %s" % state)

    def wait_pill(self, state, seconds=30):
        """The pill's view once it is in `state` and its change of look has ended."""
        return vd.wait_for(lambda: (lambda v: v if v["state"] == state and not v["moving"] else None)(
            self.widget().execute(PILL_JS)), seconds, "the pill to be %s" % state)

    def mic_point(self):
        x, y, w, h = self.main().execute(RECORD_JS)["mic"]
        gx, gy = self.desktop.x_geometry(self.main_wid)[:2]
        return gx + int(x + w / 2), gy + int(y + h / 2)

    def pointer(self, *args):
        self.desktop.x("xdotool", *[str(a) for a in args])

    def double_click(self, x, y, hold=0.0):
        """Two clicks of the left button at a screen point; `hold` keeps each press down that long.
        One xdotool run sends all four events, the second press right after the first release: the
        toolkit measures the double-click between the events' server times, and separate runs can
        be started far enough apart on a busy machine to make two single clicks of it."""
        clicks = []
        for _ in range(2):
            clicks += ["mousedown", 1] + (["sleep", "%.3f" % hold] if hold else []) + ["mouseup", 1]
        self.pointer("mousemove", x, y, *clicks)

    def widget_size(self):
        return self.desktop.x_geometry(self.wid)

    def set_mode(self, mode):
        # Written from the widget's page: the main window's page follows the other window's writes.
        w = self.widget()
        record = json.loads(w.execute("return localStorage.getItem(arguments[0]) || '{}';", STATE_KEY))
        record.setdefault("settings", {})["recordingMode"] = mode
        w.execute("localStorage.setItem(arguments[0], arguments[1]);", STATE_KEY, json.dumps(record))
        hint = "Hold to talk" if mode == "ptt" else "Click to record"
        vd.wait_for(lambda: self.record_view()["hint"] == hint, 30, "the hint %r" % hint)

    def check_meter(self, view, silent):
        mx, my, mw, mh = view["meter"]
        self.assertEqual(mh, 24)
        self.assertEqual(len(view["bars"]), 7)
        for i, (x, y, w, h) in enumerate(view["bars"]):
            self.assertEqual(w, 4)
            self.assertAlmostEqual(y + h / 2, my + 12, delta=0.5, msg="bar %d is centred" % i)
            if i:
                self.assertAlmostEqual(x - (view["bars"][i - 1][0] + 4), 2, delta=0.01)
            self.assertGreaterEqual(h, 2.4 - 0.01)
        heights = [b[3] for b in view["bars"]]
        if silent:
            self.assertEqual([round(h, 1) for h in heights], [2.4] * 7, "silence holds the bars at the floor")
        else:
            self.assertGreater(max(heights), 4, "a tone lifts the bars: %r" % heights)

    def assert_widget_idle(self):
        self.assertEqual(self.widget_size(), (40, 40, 200, 40))
        p = self.widget().execute(PILL_JS)
        self.assertEqual((p["state"], p["text"]), ("idle", "VeziriVivur"))

    def tearDown(self):
        # What a failed test left held or running: the next test starts with both views idle.
        self.pointer("mouseup", 1)
        for handle, selector in ((self.main_handle, MIC), (self.widget_handle, PILL)):
            self.s.switch_to(handle)
            if self.s.execute("return document.querySelector(arguments[0]).dataset.state;", selector) == "listening":
                self.s.invoke_raw("stop_recording")
                self.s.navigate("vz://localhost/index.html")
                vd.wait_for(lambda: self.s.find_all(selector), 30, "the view again")
        vd.wait_for(lambda: self.record_view()["state"] == "idle" and self.widget().execute(PILL_JS)["state"] == "idle",
                    30, "both views to be idle")

    # -----------------------------------------------------------------------------------------

    def test_1_held_record_button_records_while_held_and_shows_the_failure(self):
        self.set_mode("ptt")
        x, y = self.mic_point()
        for amplitude in (0.0, 0.2):
            feed = self.feed(2.5, amplitude)
            self.pointer("mousemove", x, y)
            self.pointer("mousedown", 1)
            view = self.wait_main("listening")
            # The meter in place of the hint, and the error of the last try gone.
            self.assertEqual((view["lines"], view["error"]), (["level-meter"], None))
            self.assertEqual(ff.rgb_of(view["fill"]), RED)
            self.assertEqual((view["icon"][0], ff.rgb_of(view["icon"][1])), (24, (255, 255, 255)))
            self.assertEqual({ff.rgb_of(c) for c in view["barColours"]}, {ORANGE})
            vd.wait_for(lambda: self.record_view()["bars"] != view["bars"] or amplitude == 0, 30, "the bars to move")
            feed.join(10)
            view = self.record_view()
            self.assertEqual(view["state"], "listening", "still held")
            self.check_meter(view, silent=amplitude == 0)
            if amplitude:
                ff.save_region(self.desktop, "main-listening-x2", *MAIN_AT, 420, 200, scale=2)
                self.main().screenshot("main-listening")
            # The widget has a session of its own: it stays idle.
            self.assert_widget_idle()
            self.pointer("mouseup", 1)
            view = self.wait_main("idle")
            self.assertEqual(view["lines"], ["span", "p"])
            self.assertEqual(view["hint"], "Hold to talk")
            e = view["error"]
            self.assertEqual(e["text"], self.failure)
            self.assertEqual((e["size"], ff.rgb_of(e["colour"]), e["align"], e["padding"]),
                             ("10px", DANGER, "center", ["16px", "16px"]))
            self.assert_widget_idle()
        self.pointer("mousemove", 1250, 780)
        self.main().wait_loaded()
        self.main().screenshot("main-error")
        ff.save_region(self.desktop, "main-error-x2", *MAIN_AT, 420, 200, scale=2)

        # Leaving the button while it is held ends the recording as a release would.
        self.feed(1.5, 0.2)
        self.pointer("mousemove", x, y)
        self.pointer("mousedown", 1)
        self.wait_main("listening")
        self.pointer("mousemove", x + 100, y + 120)
        view = self.wait_main("idle")
        self.pointer("mouseup", 1)
        self.assertEqual(view["error"]["text"], self.failure)

    def test_2_clicked_record_button_in_toggle_mode(self):
        self.set_mode("toggle")
        self.addCleanup(self.set_mode, "ptt")
        x, y = self.mic_point()
        feed = self.feed(2, 0.2)
        self.pointer("mousemove", x, y, "click", 1)
        self.wait_main("listening")
        feed.join(10)
        # Released long ago, and still recording.
        view = self.record_view()
        self.assertEqual(view["state"], "listening")
        self.check_meter(view, silent=False)
        self.assert_widget_idle()
        self.pointer("click", 1)
        view = self.wait_main("idle")
        self.assertEqual((view["hint"], view["error"]["text"]), ("Click to record", self.failure))

    def test_3_double_click_on_the_widget_records_and_the_window_follows_the_phase(self):
        self.set_mode("ptt")  # a double-click toggles whatever the mode
        main_before = self.record_view()
        feed = self.feed(2.5, 0.2)
        # Pressed firmly: a press held still on the pill is no move of the window.
        self.double_click(140, 60, hold=0.12)
        p = self.wait_pill("listening")
        vd.wait_for(lambda: self.widget_size() == (40, 40, 280, 60), 30,
                    "the widget to be 280 x 60 (it is %r)" % (self.widget_size(),))
        p = vd.wait_for(lambda: (lambda v: v if v["window"] == [280, 60] else None)(self.widget().execute(PILL_JS)),
                        30, "the page to be 280 x 60")
        feed.join(10)
        p = self.widget().execute(PILL_JS)
        self.assertEqual(p["state"], "listening")
        self.assertEqual((p["pill"], p["opacity"], ff.rgb_of(p["border"])), ([0, 0, 280, 60], "1", RED))
        self.assertEqual(len(p["bars"]), 7)
        self.assertGreater(max(b[3] for b in p["bars"]), 4)
        self.assertEqual((p["ping"]["box"], ff.rgb_of(p["ping"]["colour"]), p["ping"]["animations"]),
                         ([12, 12], RED, ["ping"]))
        self.assertEqual((p["last"]["text"], p["last"]["size"], ff.rgb_of(p["last"]["colour"])),
                         ("Listening…", "12px", SECONDARY))
        ease = "cubic-bezier(0.23, 1, 0.32, 1)"
        self.assertEqual(p["transition"], ["opacity, border-color, transform", "0.18s, 0.18s, 0.14s", ", ".join([ease] * 3)])
        self.assertAlmostEqual(p["last"]["right"], 280 - 1 - 12, delta=0.5)
        # The main window's session is its own: its button stays idle, its error line as it was.
        view = self.record_view()
        self.assertEqual((view["state"], view["error"]), ("idle", main_before["error"]))
        self.widget().wait_loaded()
        ff.save_region(self.desktop, "widget-listening", 30, 30, 300, 80)
        ff.save_region(self.desktop, "widget-listening-x4", 30, 30, 300, 80, scale=4)
        self.desktop.screen("widget-listening-screen")
        # Where the pill leaves the window clear, the desktop shows.
        self.assertTrue(ff.near(self.desktop.screen_pixel(41, 41), DESKTOP, 3), self.desktop.screen_pixel(41, 41))

        sizes = []
        self.double_click(150, 70)
        self.wait_pill("idle")
        vd.wait_for(lambda: sizes.append(self.widget_size()) or sizes[-1] == (40, 40, 200, 40), 30,
                    "the widget to be 200 x 40 again (it is %r)" % (self.widget_size(),))
        p = self.widget().execute(PILL_JS)
        # The failure shows nowhere on the pill, and not under the main window's button either.
        self.assertEqual((p["text"], p["opacity"], ff.rgb_of(p["border"])), ("VeziriVivur", "0.85", BORDER))
        self.assertEqual(self.record_view()["error"], main_before["error"])
        # The page changed only the size, never the place.
        self.assertTrue(all(s[:2] == (40, 40) for s in sizes), sizes)

    def test_4_the_processing_phase_with_a_model(self):
        # A model that loads and runs for real holds the phase long enough to look at it.
        model = os.path.join(self.desktop.models_dir(), "ggml-base.bin")
        subprocess.run([model_gen(), "--out", model, "--dims", "tiny", "--phrase", " frame| test"],
                       check=True, capture_output=True, timeout=60)
        self.addCleanup(os.remove, model)

        # The widget: listening, then processing at 220 x 50.
        feed = self.feed(1.5, 0.2)
        self.double_click(140, 60)
        self.wait_pill("listening")
        feed.join(10)
        self.double_click(150, 70)
        vd.wait_for(lambda: self.widget_size() == (40, 40, 220, 50), 20,
                    "the widget to be 220 x 50 (it is %r)" % (self.widget_size(),))
        w = self.widget()
        self.wait_pill("processing")
        w.wait_loaded()
        ff.save_region(self.desktop, "widget-processing", 30, 30, 240, 70)
        ff.save_region(self.desktop, "widget-processing-x4", 30, 30, 240, 70, scale=4)
        corner, inside = self.desktop.screen_pixel(41, 41), self.desktop.screen_pixel(40 + 150, 40 + 25)
        p = w.execute(PILL_JS)
        self.assertEqual(p["state"], "processing", "the picture was taken too late")
        self.assertEqual((p["text"], p["opacity"], ff.rgb_of(p["border"]), p["pill"]), ("Transcribing…", "1", BORDER, [0, 0, 220, 50]))
        self.assertEqual((p["spinner"][0], ff.rgb_of(p["spinner"][1]), p["spinner"][2]), (14, ORANGE, ["spin"]))
        self.assertEqual((p["last"]["size"], ff.rgb_of(p["last"]["colour"])), ("12px", SECONDARY))
        self.assertTrue(ff.near(corner, DESKTOP, 3), corner)
        self.assertTrue(ff.near(inside, BASE, 3), inside)
        # The recogniser's run is what ends the phase; on a loaded machine it takes its time.
        self.wait_pill("idle", 600)
        vd.wait_for(lambda: self.widget_size() == (40, 40, 200, 40), 30, "the widget to be idle again")

        # The record button: processing, with the spinner and the hint.
        x, y = self.mic_point()
        feed = self.feed(1.5, 0.2)
        self.pointer("mousemove", x, y)
        self.pointer("mousedown", 1)
        self.wait_main("listening")
        feed.join(10)
        self.pointer("mouseup", 1)
        self.pointer("mousemove", 1250, 780)
        view = self.wait_main("processing")
        self.assertEqual(ff.rgb_of(view["fill"]), RAISED)
        self.assertEqual((view["icon"][0], ff.rgb_of(view["icon"][1]), view["icon"][2], view["icon"][3]),
                         (26, ORANGE, True, ["spin"]))
        self.assertEqual((view["lines"], view["hint"]), (["span"], "Hold to talk"))
        self.main().screenshot("main-processing")
        ff.save_region(self.desktop, "main-processing-x2", *MAIN_AT, 420, 200, scale=2)
        self.assertEqual(self.record_view()["state"], "processing", "the picture was taken too late")
        view = self.wait_main("idle", 600)
        # This time it worked: no error line.
        self.assertEqual(view["lines"], ["span"])

    def test_5_with_the_main_window_closed_the_widget_and_its_hot_key_go_on(self):
        self.set_mode("ptt")
        main = self.main()
        close = main.execute("return document.querySelector('header button[aria-label=\"Close\"]')"
                             ".getBoundingClientRect().toJSON();")
        gx, gy = self.desktop.x_geometry(self.main_wid)[:2]
        self.pointer("mousemove", gx + int(close["x"] + close["width"] / 2), gy + int(close["y"] + close["height"] / 2),
                     "click", 1)
        vd.wait_for(lambda: "IsUnMapped" in self.desktop.x("xwininfo", "-id", self.main_wid), 30, "main to be hidden")
        self.addCleanup(lambda: self.s.invoke("plugin:window|show", {"label": "main"}))
        feed = self.feed(1.5, 0.2)
        self.desktop.x("xdotool", "keydown", "ctrl+shift+space")
        try:
            self.wait_pill("listening")
            vd.wait_for(lambda: self.widget_size() == (40, 40, 280, 60), 30, "the widget to be 280 x 60")
            feed.join(10)
        finally:
            self.desktop.x("xdotool", "keyup", "ctrl+shift+space")
        # The recogniser may still hold the model of the test before, and runs as long as it takes.
        self.wait_pill("idle", 600)
        vd.wait_for(lambda: self.widget_size() == (40, 40, 200, 40), 30, "the widget to be 200 x 40")
        self.assertIn("IsUnMapped", self.desktop.x("xwininfo", "-id", self.main_wid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
