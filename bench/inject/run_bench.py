"""Paste benchmarks on a private Xvfb with the paste target focused and xclip owning the
clipboard before every paste (a foreign owner, as when the user copied something elsewhere):

1. vz-bench-inject in fresh processes: how long the first paste of the process holds the main
   thread, and each of the later ones, beside the required pauses alone (30 ms + 4 x 20 ms)
   measured in the same process;
2. the harness: from sending inject_text as the first request of a fresh harness to its answer
   and to the text showing in the target field.

Every pasted text is checked to land in the field exactly. Figures are medians over the rounds;
ratios are per round, then their median.
Usage: python3 bench/inject/run_bench.py BUILD_DIR [ROUNDS]  (a build with -DVZ_BUILD_BENCH=ON)"""
import ctypes
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))

GOAL_MS = 130.0
LATER = 4


def summary(figure, ours, ref_name, ref, ratios, goal, met):
    """The same line as the C++ benchmarks print, for scripts/bench.sh."""
    print("@@ %s\t%.4g ms\t%s\t%.4g ms\t%.3f\t%.3f..%.3f\t%d\t%s\t%s" % (
        figure, ours, ref_name, ref, statistics.median(ratios), min(ratios), max(ratios), len(ratios), goal,
        ("met" if met else "NOT MET") if goal else ""))


class SelectionOwner:
    """Who owns the clipboard, asked of the X server itself: unlike reading the clipboard, this
    never waits on the owner, which may be busy or gone."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open the X display " + display)
        self.clipboard = self.x.XInternAtom(self.d, b"CLIPBOARD", 0)

    def window(self):
        return self.x.XGetSelectionOwner(self.d, self.clipboard)

    def take(self, x, data, timeout=60):
        """Starts xclip holding `data` and waits until it owns the clipboard: the owner has
        changed and xclip still runs. Then checks that the clipboard answers with `data`."""
        before = self.window()
        p = x.spawn("xclip", "-selection", "clipboard", "-quiet", "-t", "UTF8_STRING", "-i",
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(data)
        p.stdin.close()
        deadline = time.monotonic() + timeout
        while self.window() in (0, before):
            if p.poll() is not None:
                raise RuntimeError("xclip ended (status %d) before it owned the clipboard" % p.returncode)
            if time.monotonic() > deadline:
                raise RuntimeError("xclip did not own the clipboard within %d s" % timeout)
            time.sleep(0.001)
        # xclip answers at once now; the time limit only keeps a broken fixture from hanging.
        got = x.run("xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING", timeout=timeout).stdout
        if got != data:
            raise RuntimeError("the clipboard holds %r, not %r" % (got, data))
        return p

    def close(self):
        self.x.XCloseDisplay(self.d)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    os.environ["VZ_BUILD_DIR"] = build
    os.environ["VZ_INVOKE"] = os.path.join(build, "app", "vezirivivur-invoke")
    tool = os.path.join(build, "bench", "inject", "vz-bench-inject")
    from harness import Harness
    from x_fixture import PasteTarget, XServer

    print("paste: %d fresh processes, %d later pastes each; load average at start: %s" % (rounds, LATER, load_average()))
    with XServer() as x:
        target = PasteTarget(x)
        owner = SelectionOwner(x.display)
        field = target.text() or b""
        landed = True

        def expect(text):
            nonlocal field, landed
            field += text.encode()
            try:
                target.wait_text(field, timeout=10)
            except TimeoutError:
                print("  %r did not land: the field ends %r" % (text, (target.text() or b"")[-40:]))
                landed = False
                field = target.text() or b""

        def foreign_owner(data):
            # Reading the clipboard before xclip owns it would ask the previous owner (the last
            # paste), which need not answer.
            owner.take(x, data)

        first, later, pauses, ready = [], [], [], []
        first_ratio, later_ratio = [], []
        try:
            for r in range(rounds):
                foreign_owner(b"copied elsewhere %d" % r)
                p = x.spawn(tool, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

                def ask(line):
                    p.stdin.write((line + "\n").encode())
                    p.stdin.flush()
                    return p.stdout.readline().decode().split()

                ready.append(float(p.stdout.readline().decode().split()[1]))
                pz = float(ask("pauses")[1])
                pauses.append(pz)
                text = "first%d " % r
                answer = ask("paste " + text)
                if answer[2] != "ok":
                    sys.exit("the paste failed")
                first.append(float(answer[1]))
                first_ratio.append(first[-1] / pz)
                expect(text)
                for k in range(LATER):
                    foreign_owner(b"copied elsewhere %d.%d" % (r, k))
                    text = "later%d.%d " % (r, k)
                    answer = ask("paste " + text)
                    if answer[2] != "ok":
                        sys.exit("the paste failed")
                    later.append(float(answer[1]))
                    later_ratio.append(later[-1] / pz)
                    expect(text)
                ask("quit")
                p.wait(10)

            # The harness: its first request, once it has started (a first main-thread command has
            # been answered, so its wiring has run).
            sent_answered, sent_landed, e2e_ratio = [], [], []
            pz = statistics.median(pauses)
            for r in range(max(5, rounds // 2)):
                foreign_owner(b"copied elsewhere h%d" % r)
                with Harness(env={"DISPLAY": x.display}) as h:
                    h.call("current_level")
                    text = "harness%d " % r
                    start = time.monotonic()
                    answer = h.answer(h.send("inject_text", {"text": text, "restoreDelayMs": 60000}))
                    sent_answered.append((time.monotonic() - start) * 1000)
                    if "err" in answer:
                        sys.exit(answer["err"])
                    want = field + text.encode()
                    while target.text() != want and time.monotonic() - start < 10:
                        time.sleep(0.0005)
                    sent_landed.append((time.monotonic() - start) * 1000)
                    e2e_ratio.append(sent_landed[-1] / pz)
                    expect(text)
                    h.close()
        finally:
            owner.close()
            target.close()

    med = statistics.median
    print("every pasted text landed in the field exactly: %s" % ("yes" if landed else "NO"))
    print("start-up of a fresh process (toolkit + wiring): median %.2f ms" % med(ready))
    print("required pauses alone, same processes: median %.2f ms (nominal 110 ms)" % med(pauses))
    print("main thread held, first paste of a fresh process: median %.2f ms, min %.2f, max %.2f (goal <= %.0f ms)"
          % (med(first), min(first), max(first), GOAL_MS))
    print("main thread held, later pastes: median %.2f ms, min %.2f, max %.2f" % (med(later), min(later), max(later)))
    print("harness, first inject_text: sent -> answered median %.2f ms; sent -> text in the field median %.2f ms"
          % (med(sent_answered), med(sent_landed)))
    summary("paste, first of a fresh process, foreign owner, main thread held", med(first),
            "required pauses, same process", med(pauses), first_ratio, "<= 130 ms", med(first) <= GOAL_MS)
    summary("paste, later ones, foreign owner, main thread held", med(later), "required pauses, same process",
            med(pauses), later_ratio, "<= 130 ms", med(later) <= GOAL_MS)
    summary("inject_text, first request of a fresh harness, until the text is in the field", med(sent_landed),
            "required pauses", pz, e2e_ratio, "", False)
    print("load average at end: %s" % load_average())
    return 0 if landed else 1


if __name__ == "__main__":
    sys.exit(main())
