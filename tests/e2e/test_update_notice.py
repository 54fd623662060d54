"""The update notice in the real program: the updater finds a newer release on the (loopback)
update server, "Update now" downloads, verifies and installs it over the running program's
file, and "Restart to update" starts the new program in the same process; a package whose
signature does not hold shows "Update failed." and leaves the program as it was."""
import os
import shutil
import tempfile
import threading
import unittest

import account_fixtures as af
import vzdesktop as vd

NOTICE_JS = r"""
const message = [...document.querySelectorAll("span")].find((s) => /^VeziriVivur .* is available\.$/.test(s.textContent));
if (!message) return null;
const strip = message.parentElement;
return {
  message: message.textContent,
  buttons: [...strip.querySelectorAll("button")].map((b) => ({text: b.textContent.trim(), disabled: b.disabled,
                                                             label: b.getAttribute("aria-label")})),
  failed: [...strip.querySelectorAll("span")].some((s) => s.textContent === "Update failed."),
};
"""

# What the notice looks like, as the page has laid it out.
LAYOUT_JS = r"""
const message = [...document.querySelectorAll("span")].find((s) => /^VeziriVivur .* is available\.$/.test(s.textContent));
const strip = message.parentElement;
const css = (el) => getComputedStyle(el);
const box = (el) => el.getBoundingClientRect();
// How many lines an element's text takes.
const lines = (el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
};
const [action, dismiss] = [...strip.querySelectorAll("button")];
const icon = strip.firstElementChild;
const failed = [...strip.querySelectorAll("span")].find((s) => s.textContent === "Update failed.");
const s = css(strip), a = css(action);
return {
  strip: {display: s.display, alignItems: s.alignItems, gap: s.columnGap, padding: s.padding,
          background: s.backgroundColor, border: s.borderBottom, fontSize: s.fontSize,
          left: box(strip).left, width: box(strip).width, window: document.documentElement.clientWidth,
          top: box(strip).top, above: box(strip.previousElementSibling).bottom},
  icon: {tag: icon.tagName.toLowerCase(), width: box(icon).width, height: box(icon).height, colour: css(icon).color},
  message: {colour: css(message).color, fontSize: css(message).fontSize},
  action: {background: a.backgroundColor, colour: a.color, weight: a.fontWeight, radius: a.borderRadius,
           padding: a.padding, opacity: a.opacity, press: action.classList.contains("zq-press"), lines: lines(action)},
  failed: failed ? {colour: css(failed).color, lines: lines(failed)} : null,
  dismiss: {label: dismiss.getAttribute("aria-label"), colour: css(dismiss).color,
            right: box(strip).right - box(dismiss).right,
            icon: box(dismiss.querySelector("svg")).width},
  order: [...strip.children].map((c) => c.tagName.toLowerCase() + (c.textContent ? ":" + c.textContent : "")),
};
"""

ORANGE, RAISED, BORDER = "rgb(255, 107, 53)", "rgb(19, 26, 36)", "rgb(26, 35, 50)"
PRIMARY, SECONDARY, DANGER = "rgb(230, 237, 243)", "rgb(125, 133, 144)", "rgb(248, 81, 73)"


def notice(session):
    return session.execute(NOTICE_JS)


def wait_notice(session, predicate, what, timeout=30):
    last = []

    def ready():
        last[:] = [notice(session)]
        return last[0] if last[0] and predicate(last[0]) else None
    try:
        return vd.wait_for(ready, timeout, "the notice " + what)
    except TimeoutError as e:
        raise TimeoutError("%s (it is %r)" % (e, last[0] if last else None)) from None


def action(n):
    return n["buttons"][0]["text"]


def press(session, text):
    af.wait_by_text(session, "button", text).click()


def move_pointer(session, x, y, element=None):
    move = {"type": "pointerMove", "x": x, "y": y, "origin": element.as_json() if element else "viewport"}
    session.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                    "parameters": {"pointerType": "mouse"}, "actions": [move]}]})


def exe_of(pid):
    return os.readlink("/proc/%d/exe" % pid)


class UpdateNotice(unittest.TestCase):
    def setUp(self):
        self.old = af.program_version()
        self.new = af.newer_version(self.old)
        self.work = tempfile.mkdtemp(prefix="vz-e2e-update-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.server = af.UpdateServer()
        self.addCleanup(self.server.close)
        self.key = af.SigningKey(os.path.join(self.work, "keys"))
        self.package = af.program_reporting(self.new, os.path.join(self.work, "served"))

    def desktop(self, name):
        d = vd.Desktop(name, env=self.server.env(self.key))
        self.addCleanup(d.close)
        installed = af.InstalledProgram(d)
        installed.__enter__()
        self.addCleanup(installed.__exit__)
        return d, installed

    def check_layout(self, session, state):
        # Away from the buttons, which change on hover.
        move_pointer(session, 200, 400)
        got = session.execute(LAYOUT_JS)
        strip = got["strip"]
        self.assertEqual({k: strip[k] for k in ("display", "alignItems", "gap", "padding", "background", "border",
                                                "fontSize")},
                         {"display": "flex", "alignItems": "center", "gap": "12px", "padding": "8px 16px",
                          "background": RAISED, "border": "1px solid " + BORDER, "fontSize": "12px"}, state)
        # Across the window, directly under the title bar.
        self.assertEqual((strip["left"], strip["width"]), (0, strip["window"]), state)
        self.assertEqual(strip["top"], strip["above"], state)
        self.assertEqual(got["icon"], {"tag": "svg", "width": 14, "height": 14, "colour": ORANGE}, state)
        self.assertEqual(got["message"], {"colour": PRIMARY, "fontSize": "12px"}, state)
        self.assertEqual(got["action"], {"background": ORANGE, "colour": "rgb(0, 0, 0)", "weight": "500",
                                         "radius": "4px", "padding": "4px 10px",
                                         "opacity": "0.5" if state == "downloading" else "1", "press": True,
                                         "lines": 1}, state)
        self.assertEqual(got["failed"], {"colour": DANGER, "lines": 1} if state == "error" else None, state)
        self.assertEqual(got["dismiss"], {"label": "Dismiss", "colour": SECONDARY, "right": 16, "icon": 13}, state)
        return got

    def test_update_now_installs_the_release_and_restart_starts_the_new_program(self):
        gate = threading.Event()
        self.addCleanup(gate.set)
        # The package waits after its first MiB, so that the notice can be seen while it downloads.
        self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new), gate=(1 << 20, gate, 120))
        self.server.no_update(self.new)
        d, installed = self.desktop("update-notice")
        s = d.open(name="old")
        s.wait_loaded()
        [pid] = d.program_pids()
        self.assertEqual(exe_of(pid), installed.path)
        self.assertEqual(s.invoke("plugin:app|version"), self.old)

        n = wait_notice(s, lambda n: True, "to show")
        self.assertEqual(n, {"message": "VeziriVivur %s is available." % self.new, "failed": False,
                             "buttons": [{"text": "Update now", "disabled": False, "label": None},
                                         {"text": "", "disabled": False, "label": "Dismiss"}]})
        self.assertEqual(self.check_layout(s, "idle")["order"],
                         ["svg", "span:VeziriVivur %s is available." % self.new, "button:Update now", "button"])
        s.screenshot("idle")
        move_pointer(s, 0, 0, af.wait_by_text(s, "button", "Update now"))
        self.assertEqual(s.execute(LAYOUT_JS)["action"]["opacity"], "0.9")
        dismiss = s.find("button[aria-label=Dismiss]")
        move_pointer(s, 0, 0, dismiss)
        self.assertEqual(s.execute(LAYOUT_JS)["dismiss"]["colour"], PRIMARY)

        press(s, "Update now")
        n = wait_notice(s, lambda n: action(n) == "Downloading…", "to read Downloading…")
        self.assertTrue(n["buttons"][0]["disabled"])
        self.check_layout(s, "downloading")
        s.screenshot("downloading")
        self.assertEqual(installed.digest(), installed.original)
        gate.set()

        wait_notice(s, lambda n: action(n) == "Restart to update", "to offer the restart", timeout=120)
        self.check_layout(s, "ready")
        s.screenshot("ready")
        self.assertEqual(installed.digest(), af.digest(self.package))
        self.assertEqual(os.stat(installed.path).st_mode & 0o7777, 0o755)
        self.assertEqual(installed.folder_names(), ["vezirivivur"])
        # Until the restart the old program runs on, from the file that was replaced.
        self.assertEqual(exe_of(pid), installed.path + " (deleted)")
        self.assertEqual(s.invoke("plugin:app|version"), self.old)

        inode = os.stat(installed.path).st_ino
        helpers = af.helpers_of(pid)
        self.assertTrue(helpers)
        try:
            press(s, "Restart to update")
        except vd.WebDriverError:
            pass  # the page went with the old program
        vd.wait_for(lambda: exe_of(pid) == installed.path, 30, "the process to run the new program")
        self.assertEqual(os.stat("/proc/%d/exe" % pid).st_ino, inode)
        s = af.attach(d, "new")
        s.wait_loaded()
        self.assertEqual(s.invoke("plugin:app|version"), self.new)
        self.assertEqual(d.program_pids(), [pid])
        # The old program's helpers end with it and are not left behind as defunct processes.
        try:
            vd.wait_for(lambda: not set(helpers) & set(af.helpers_of(pid)), 20, "the old helpers to be gone")
        except TimeoutError:
            self.fail("the old helpers %r are still there: %r" % (helpers, af.helpers_of(pid)))
        # The new program asks from its own version and is told there is nothing newer.
        manifest = af.UpdateServer.manifest_path(self.new)
        vd.wait_for(lambda: self.server.requested(manifest), 30, "the new program's update check")
        s.wait_loaded()
        self.assertIsNone(notice(s))
        s.screenshot("restarted")

    def test_a_bad_signature_shows_update_failed_and_leaves_the_program_running(self):
        # Signed with the update key, but over other bytes: the running program's own.
        other = af.program_reporting(self.old, os.path.join(self.work, "other"))
        path = self.server.offer(self.old, self.new, self.package, self.key.sign(other, self.new))
        d, installed = self.desktop("update-bad-signature")
        s = d.open(name="main")
        s.wait_loaded()
        [pid] = d.program_pids()
        wait_notice(s, lambda n: True, "to show")

        for attempt in (1, 2):  # "Update now" again retries the same release
            press(s, "Update now")
            n = wait_notice(s, lambda n: action(n) != "Downloading…", "to end its download (attempt %d)" % attempt, 120)
            self.assertTrue(n["failed"], n)
            self.assertEqual(n["buttons"][0], {"text": "Update now", "disabled": False, "label": None})
            self.assertEqual(len(self.server.requested(path)), attempt)
            self.assertEqual(installed.digest(), installed.original)
            self.assertEqual(installed.folder_names(), ["vezirivivur"])
            self.assertEqual(exe_of(pid), installed.path)
        self.check_layout(s, "error")
        s.screenshot("failed")
        # At the window's narrowest the message gives way; the button and the failure keep their line.
        s.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 380, "height": 620}}})
        vd.wait_for(lambda: s.execute("return document.documentElement.clientWidth;") == 380, 30, "the narrow window")
        self.check_layout(s, "error")
        s.screenshot("failed-narrow")
        self.assertEqual(d.program_pids(), [pid])
        self.assertEqual(s.invoke("plugin:app|version"), self.old)

        # Dismissed, it is gone for the rest of the run.
        s.find("button[aria-label=Dismiss]").click()
        vd.wait_for(lambda: notice(s) is None, 30, "the notice to go")


if __name__ == "__main__":
    unittest.main(verbosity=2)
