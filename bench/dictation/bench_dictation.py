"""Latency of a whole local dictation in the real program, beside whisper-cli on the same audio and
model in the same run.

On a private desktop (Xvfb, D-Bus, PulseAudio with a pipe source, the paste target focused) the
program runs with a tiny-dimension fixed-phrase model; the hot key is held while speech plays into
the microphone at real-time pace. Printed, for 3 s and 10 s of speech:

- total: from the hot key's release (its XTEST event processed by the X server) to the text in
  the target field;
- its parts, from the widget page's own timing of each command (fetch) and the program's native
  time of each (VZ_TEST_BRIDGE_TIMES): hot key to the page, stop and resample (native
  stop_recording), the samples across the bridge out (stop_recording's answer and its JSON.parse)
  and in (JSON.stringify and transcribe_samples' request), transcription (native
  transcribe_samples: the samples' decode and the recogniser), paste (native inject_text, then
  until the field shows the text), and what the page does in between;
- whisper-cli (4 threads, greedy, no GPU, English) on the samples the program transcribed, saved
  as a 16-bit WAV, with the same model file: its wall time and its own total and load times;
- the time from the hot key's press to the first captured audio: to the server's first read from
  the microphone pipe, and to the first non-zero level the program reports.

Goals: total at most whisper-cli's wall time + 150 ms; press to first audio under 100 ms.

    cmake -DVZ_BUILD_BENCH=ON . && cmake --build . --target bench_dictation
"""
import fcntl
import json
import os
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import vzdesktop as vd  # noqa: E402
from dictation_fixtures import Dictating, PulseServer, Speech, XTestKeys, phrase_model, temp_folder  # noqa: E402

WHISPER_CLI = os.environ.get("VZ_WHISPER_CLI", "")
THREADS = min(4, os.cpu_count() or 1)
MODEL = "ggml-tiny-phrase.bin"
WORDS = [" The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dog", "."]
PHRASE = "The quick brown fox jumps over the lazy dog."
RUNS = int(os.environ.get("VZ_BENCH_RUNS", "5"))
# Dictations in a row for the memory figure, and the one whose memory is its reference.
SERIES, SERIES_REFERENCE = int(os.environ.get("VZ_BENCH_SERIES", "30")), 20
SENTENCES = {
    3: "The quick brown fox jumps over the lazy dog.",
    10: "The quick brown fox jumps over the lazy dog. Voice dictation turns speech into text on "
        "this machine, with a model that stays loaded between calls, so that only the first "
        "dictation pays for loading it.",
}

# Installed in the widget's page: each bridge call's times (epoch ms) and sizes, the time spent
# in JSON.parse and JSON.stringify of large texts (the samples), and the last samples sent out.
INSTRUMENT_JS = r"""
if (!window.__vzBench) {
  const now = () => performance.timeOrigin + performance.now();
  const bench = window.__vzBench = {calls: [], json: [], samples: null};
  const fetch0 = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const u = String(url);
    if (!u.startsWith('vzipc://')) return fetch0(url, init);
    const cmd = decodeURIComponent(u.slice('vzipc://localhost/'.length));
    const body = init && typeof init.body === 'string' ? init.body : '';
    const call = {cmd, start: now(), request: body.length};
    if (cmd === 'transcribe_samples') bench.samples = body;
    const r = await fetch0(url, init);
    call.headers = now();
    const text = await r.text();
    call.end = now();
    call.answer = text.length;
    bench.calls.push(call);
    return new Response(text, {status: r.status, headers: r.headers});
  };
  for (const name of ['parse', 'stringify']) {
    const inner = JSON[name];
    JSON[name] = function (...args) {
      const t0 = now();
      const out = inner.apply(JSON, args);
      const size = name === 'parse' ? String(args[0]).length : (typeof out === 'string' ? out.length : 0);
      if (size > 100000) bench.json.push({name, start: t0, end: now(), size});
      return out;
    };
  }
}
window.__vzBench.calls = [];
window.__vzBench.json = [];
return true;
"""


def exact_speech(text, seconds, pulse, folder):
    """The sentence cut or padded with silence to exactly `seconds`."""
    sp = Speech(text, pulse, folder, pad_seconds=max(0.0, seconds))
    n = int(seconds * pulse.rate) * pulse.frame_bytes
    sp.data = sp.data[:n] + b"\x00" * max(0, n - len(sp.data))
    sp.seconds = seconds
    return sp


def tone(pulse, seconds):
    n = int(seconds * pulse.rate)
    frames = bytearray()
    for i in range(n):
        v = int(8000 * (1 if (i // 55) % 2 else -1))  # a 436 Hz square wave
        frames += struct.pack("<h", v) * pulse.channels
    return bytes(frames)


def bridge_lines(desktop):
    with open(os.path.join(desktop.root, "driver.log"), errors="replace") as f:
        out = []
        for line in f:
            if line.startswith("[bridge] "):
                cmd, rest = line[len("[bridge] "):].split(": ", 1)
                out.append((cmd, float(rest.rsplit("native ", 1)[1].split()[0])))
        return out


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(round(x * 32767))))) for x in samples))


def whisper_cli(model, wav, folder):
    t0 = time.monotonic()
    r = subprocess.run([WHISPER_CLI, "-m", model, "-f", wav, "-t", str(THREADS), "-bs", "1", "-bo", "1",
                        "-ng", "-nfa", "-l", "en"], capture_output=True, text=True)
    wall = (time.monotonic() - t0) * 1000
    if r.returncode != 0:
        raise RuntimeError("whisper-cli failed: " + r.stderr[-2000:])

    def timing(key):
        for line in r.stderr.splitlines():
            if key in line:
                return float(line.split("=", 1)[1].split("ms")[0])
        return float("nan")
    # Its lines carry their times first: "[00:00:00.000 --> 00:00:03.000]   text".
    text = " ".join(line.split("]", 1)[-1].strip() for line in r.stdout.splitlines() if line.strip())
    return wall, timing("total time ="), timing("load time ="), text


class Bench:
    def __init__(self):
        self.work, self.cleanup = temp_folder("vz-bench-dictation-")
        self.pulse = PulseServer().start()
        self.desktop = vd.Desktop("bench-dictation", env={"PULSE_SERVER": self.pulse.server,
                                                          "VZ_TEST_BRIDGE_TIMES": "1"})
        os.makedirs(self.desktop.models_dir(), exist_ok=True)
        self.model = phrase_model(os.path.join(self.desktop.models_dir(), MODEL), WORDS, dims="tiny")
        self.app = Dictating(self.desktop)
        self.app.restart({"recordingMode": "ptt", "modelName": MODEL, "clipboardRestoreMs": 500,
                          "language": "auto"})
        self.keys = XTestKeys(self.desktop.display)
        self.field = ""
        self.bridge_seen = 0

    def close(self):
        self.app.close()
        self.desktop.close()
        self.pulse.stop()
        self.cleanup()

    def instrument(self):
        self.app.on_widget().execute(INSTRUMENT_JS)

    def new_bridge_lines(self):
        lines = bridge_lines(self.desktop)
        fresh = lines[self.bridge_seen:]
        self.bridge_seen = len(lines)
        return fresh

    def wait_field(self, expected, timeout=60):
        """Polls the target's field every millisecond; answers the epoch ms it first held `expected`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.app.target.text() == expected.encode():
                return time.time() * 1000.0
            time.sleep(0.001)
        raise TimeoutError("the field never held %r (it holds %r)" % (expected, self.app.target.text()))

    def dictation(self, speech):
        app = self.app
        self.instrument()
        self.new_bridge_lines()
        self.keys.down()
        app.wait_widget("listening", timeout=10)
        feeder = speech.play()
        feeder.join()
        time.sleep(0.25)  # the end of the speech reaches the program
        released = self.keys.up()
        self.field += PHRASE
        seen = self.wait_field(self.field)
        app.wait_widget("idle")
        bench = app.on_widget().execute("return window.__vzBench;")
        native = dict()
        for cmd, ms in self.new_bridge_lines():
            native.setdefault(cmd, ms)
        calls = {c["cmd"]: c for c in bench["calls"]}
        stop, tr, inj = calls["stop_recording"], calls["transcribe_samples"], calls["inject_text"]
        parses = [j for j in bench["json"] if j["name"] == "parse" and stop["end"] <= j["start"] <= tr["start"]]
        strings = [j for j in bench["json"] if j["name"] == "stringify" and stop["end"] <= j["start"] <= tr["start"]]
        parse_ms = sum(j["end"] - j["start"] for j in parses)
        stringify_ms = sum(j["end"] - j["start"] for j in strings)
        out_transfer = stop["end"] - stop["start"] - native["stop_recording"]
        in_transfer = tr["end"] - tr["start"] - native["transcribe_samples"]
        parts = {
            "hot key to page": stop["start"] - released,
            "stop and resample": native["stop_recording"],
            "bridge out": out_transfer + parse_ms,
            "  answer through the scheme": out_transfer,
            "  JSON.parse in the page": parse_ms,
            "bridge in": stringify_ms + in_transfer,
            "  JSON.stringify in the page": stringify_ms,
            "  request through the scheme": in_transfer,
            "transcription": native["transcribe_samples"],
            "paste": (inj["end"] - inj["start"]) + (seen - inj["end"]),
            "  inject_text, native": native["inject_text"],
            "page between the steps": (tr["start"] - stop["end"]) - parse_ms - stringify_ms
                                      + (inj["start"] - tr["end"]),
        }
        samples = json.loads(bench["samples"])["samples"]
        return seen - released, parts, samples, native

    def first_audio(self):
        """Press to the first read of the microphone pipe and to the first non-zero level."""
        app = self.app
        fifo = os.open(self.pulse.fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            block = tone(self.pulse, 0.01)
            while True:
                try:
                    os.write(fifo, block)
                except BlockingIOError:
                    break

            def queued():
                buf = struct.pack("i", 0)
                return struct.unpack("i", fcntl.ioctl(fifo, termios.FIONREAD, buf))[0]
            full = queued()
            main = app.on_main()
            result = {}

            def poll_level():
                result["level"] = main.execute_async("""
                    const done = arguments[0];
                    const until = performance.now() + 5000;
                    (async () => {
                      while (performance.now() < until) {
                        const r = await fetch('vzipc://localhost/current_level', {method: 'POST', body: '{}'});
                        const level = JSON.parse(await r.text());
                        if (level > 0) return done(performance.timeOrigin + performance.now());
                      }
                      done(null);
                    })();""", timeout=10)
            poller = threading.Thread(target=poll_level)
            poller.start()
            time.sleep(0.3)  # the poll loop runs
            pressed = self.keys.down()
            read_at = None
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if queued() < full:
                    read_at = time.time() * 1000.0
                    break
                time.sleep(0.0002)
            poller.join()
        finally:
            os.close(fifo)
        self.keys.up()
        app.s.switch_to(app.widget)
        vd.wait_for(lambda: app.widget_state() == "idle", 60, "the widget to be idle")
        self.field += PHRASE
        self.wait_field(self.field)
        level_at = result.get("level")
        return (read_at - pressed if read_at else float("nan"),
                level_at - pressed if level_at else float("nan"))


def program_rss(desktop):
    """RSS (MiB) of the program and its web and network processes."""
    pids = set(desktop.program_pids())
    for pid in list(pids):
        pids.update(vd._descendants(pid))
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("Rss:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


def ms(v):
    return "%8.1f ms" % v


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def summary(figure, ours, reference, ref, ratios, goal, met):
    """The line scripts/bench.sh gathers: figure, ours, reference, its value, the median ratio
    of the rounds, their spread, the rounds, the goal and whether the median meets it."""
    print("@@ %s\t%.4g ms\t%s\t%.4g ms\t%.3f\t%.3f..%.3f\t%d\t%s\t%s" % (
        figure, ours, reference, ref, statistics.median(ratios), min(ratios), max(ratios), len(ratios), goal,
        "met" if met else "NOT MET"))


def summary_mib(figure, ours, reference, ref, ratios, goal, met):
    print("@@ %s\t%.4g MiB\t%s\t%.4g MiB\t%.3f\t%.3f..%.3f\t%d\t%s\t%s" % (
        figure, ours, reference, ref, statistics.median(ratios), min(ratios), max(ratios), len(ratios), goal,
        "met" if met else "NOT MET"))


def main():
    if not WHISPER_CLI or not os.path.exists(WHISPER_CLI):
        sys.exit("VZ_WHISPER_CLI must name whisper-cli (configure with -DVZ_BUILD_BENCH=ON)")
    print("load average at start: " + load_average())
    b = Bench()
    try:
        print("dictation latency: the real program, tiny-dimension model, %d threads, %d rounds each;"
              " each round one dictation and whisper-cli on its samples" % (THREADS, RUNS))
        for seconds in (3, 10):
            speech = exact_speech(SENTENCES[seconds], seconds, b.pulse, b.work)
            totals, parts_all, clis = [], [], []
            cold = None
            for run in range(RUNS + (1 if seconds == 3 else 0)):
                total, parts, samples, _ = b.dictation(speech)
                wav = os.path.join(b.work, "captured-%d.wav" % seconds)
                write_wav(wav, samples)
                cli = whisper_cli(b.model, wav, b.work)
                if cli[3] != PHRASE:
                    raise RuntimeError("whisper-cli answered %r" % cli[3])
                if seconds == 3 and run == 0:
                    cold = (total, parts)  # the model is loaded by this first call
                    continue
                totals.append(total)
                parts_all.append(parts)
                clis.append(cli)
            n_samples = len(samples)
            ratios = [t / c[0] for t, c in zip(totals, clis)]
            over = [t - c[0] for t, c in zip(totals, clis)]
            print()
            print("%d s of speech (%d samples at 16 kHz), medians of %d rounds:" % (seconds, n_samples, len(totals)))
            total = statistics.median(totals)
            cli_wall = statistics.median(c[0] for c in clis)
            print("  total, release to text in the field %s" % ms(total))
            for key in parts_all[0]:
                print("    %-34s %s" % (key, ms(statistics.median(p[key] for p in parts_all))))
            print("  whisper-cli wall time               %s  (its own total %s, load %s)"
                  % (ms(cli_wall), ms(statistics.median(c[1] for c in clis)).strip(),
                     ms(statistics.median(c[2] for c in clis)).strip()))
            print("  total - whisper-cli, per round      %s  (%.1f..%.1f; goal: at most 150 ms)"
                  % (ms(statistics.median(over)), min(over), max(over)))
            print("  total / whisper-cli, per round      %9.3f  (%.3f..%.3f)" % (statistics.median(ratios), min(ratios), max(ratios)))
            if cold:
                print("  first dictation (loads the model)   %s  (transcription %s)"
                      % (ms(cold[0]), ms(cold[1]["transcription"]).strip()))
                cold = None
            summary("dictation, %d s of speech, hot key release to pasted text" % seconds, total,
                    "whisper-cli wall time, same samples and model", cli_wall, ratios,
                    "at most whisper-cli + 150 ms", statistics.median(over) <= 150)
        # Memory over a series of dictations: it levels off once the caches are full, so every
        # one after the reference dictation is compared with the memory after that one.
        speech = exact_speech(SENTENCES[3], 3, b.pulse, b.work)
        series = []
        for _ in range(SERIES):
            b.dictation(speech)
            series.append(program_rss(b.desktop))
        if len(series) > SERIES_REFERENCE:
            ref = series[SERIES_REFERENCE - 1]
            later = series[SERIES_REFERENCE:]
            print()
            print("RSS of all processes after each of %d dictations of 3 s (MiB):" % SERIES)
            print("  " + " ".join("%.0f" % v for v in series))
            summary_mib("memory after %d dictations, RSS of all processes" % SERIES, series[-1],
                        "RSS after dictation %d" % SERIES_REFERENCE, ref, [v / ref for v in later],
                        "levels off (at most 1.02x)", series[-1] / ref <= 1.02)
        reads, levels = [], []
        for _ in range(RUNS * 2):
            r, lv = b.first_audio()
            reads.append(r)
            levels.append(lv)
        print()
        print("hot key press to first captured audio, medians of %d rounds (goal: under 100 ms):" % len(reads))
        print("  to the server's first read of the microphone  %s  (max %s)" % (ms(statistics.median(reads)), ms(max(reads)).strip()))
        print("  to the first non-zero level in the program     %s  (max %s)" % (ms(statistics.median(levels)), ms(max(levels)).strip()))
        summary("dictation, hot key press to the first non-zero level", statistics.median(levels),
                "the server's first read of the microphone", statistics.median(reads),
                [lv / r for lv, r in zip(levels, reads)], "under 100 ms", statistics.median(levels) < 100)
    finally:
        b.close()
        print("load average at end: " + load_average())


if __name__ == "__main__":
    main()
