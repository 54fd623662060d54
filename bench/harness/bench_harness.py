"""The whole command harness beside whisper-cli, one process each, on the same speech (10 s and
600 s), the same generated tiny-dimension model file, 4 threads, greedy: the harness is started
with one transcribe_samples request on its standard input (the samples as the integration
tests send them, json.dumps of the 16-bit values / 32768, as whisper-cli reads its WAV file)
and timed until it exits; whisper-cli is started on the WAV file and timed until it exits. The
two run in turns within each round (whisper-cli first in even rounds), and the ratio is taken
per round. The transcripts are compared. The load average is printed at the start and the end.

usage: bench_harness.py --invoke PATH --cli PATH --gen PATH [--rounds 7] [--seconds 10 600]
                        [--before PATH]   another harness build, timed in the same rounds"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

PHRASE = " The| quick| brown| fox| jumps| over| the| lazy| dog|."
TEXT = ("The quick brown fox jumps over the lazy dog. Voice dictation turns speech into text on this "
        "machine, with a model that stays loaded between calls.")
THREADS = 4


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def timed(cmd, stdin_path, out_path, env):
    with open(stdin_path, "rb") as i, open(out_path, "wb") as o:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdin=i, stdout=o, stderr=subprocess.DEVNULL, env=env)
        seconds = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed (%d): %s" % (p.returncode, " ".join(cmd)))
    with open(out_path, encoding="utf-8") as f:
        return seconds, f.read()


def spread(values):
    return "min %.3f  median %.3f  max %.3f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--invoke", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--gen", required=True)
    ap.add_argument("--before")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--seconds", type=int, nargs="+", default=[10, 600])
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="vz-bench-harness-")
    try:
        model = os.path.join(work, "tiny.bin")
        run([a.gen, "--dims", "tiny", "--seed", "3", "--out", model, "--phrase", PHRASE])
        run(["espeak-ng", "-s", "150", "-w", os.path.join(work, "speech.wav"), TEXT])
        ten = os.path.join(work, "speech10.wav")
        run(["sox", os.path.join(work, "speech.wav"), "-r", "16000", "-b", "16", "-c", "1", ten,
             "pad", "0", "10", "trim", "0", "10"])
        env = dict(os.environ, DISPLAY="", XDG_DATA_HOME=os.path.join(work, "data"))
        print("load average at start: %s" % load_average())
        print("model: generated, tiny dimensions, fixed phrase; %d threads; %d rounds" % (THREADS, a.rounds))
        for secs in a.seconds:
            wav = os.path.join(work, "speech%d.wav" % secs)
            if secs != 10:
                run(["sox", ten, wav, "repeat", str(secs // 10 - 1)])
            with wave.open(wav) as w:
                frames = w.readframes(w.getnframes())
            pcm = memoryview(frames).cast("h")
            request = os.path.join(work, "request%d.jsonl" % secs)
            line = json.dumps({"id": 1, "cmd": "transcribe_samples",
                               "args": {"samples": [v / 32768 for v in pcm], "modelPath": model}})
            with open(request, "w") as f:
                f.write(line + "\n")
            print("\n%d s of speech: %d samples, a request line of %d bytes" % (secs, len(pcm), len(line)))

            cli_cmd = [a.cli, "-m", model, "-f", wav, "-t", str(THREADS), "-bs", "1", "-bo", "1", "-ng", "-nfa",
                       "-l", "en"]
            sides = [("harness", [a.invoke])] + ([("before", [a.before])] if a.before else [])
            times = {"cli": []}
            texts = {}
            for name, _ in sides:
                times[name] = []
            for r in range(a.rounds):
                order = [("cli", cli_cmd, os.devnull)] + [(n, c, request) for n, c in sides]
                if r % 2:
                    order.reverse()
                for name, cmd, stdin in order:
                    s, out = timed(cmd, stdin, os.path.join(work, "out.txt"), env)
                    times[name].append(s)
                    texts[name] = out
            # whisper-cli's layout (the segment's times, spaces, line ends) set aside.
            segments = [l.strip() for l in texts["cli"].splitlines()]
            segments = [l[l.index("]") + 1:] if l.startswith("[") and "]" in l else l for l in segments]
            cli_text = " ".join(" ".join(segments).split())
            print("  %-8s %s s" % ("cli", spread(times["cli"])))
            for name, _ in sides:
                answer = json.loads(texts[name])
                same = answer.get("ok") is not None and " ".join(answer["ok"].split()) == cli_text
                ratios = [h / c for h, c in zip(times[name], times["cli"])]
                print("  %-8s %s s; ratio to whisper-cli per round: %s; transcript the same: %s"
                      % (name, spread(times[name]), spread(ratios), "yes" if same else "NO: %r" % answer))
                print("@@ %s %d s, one process\t%.4g s\twhisper-cli, one process\t%.4g s\t%.3f\t%.3f..%.3f\t%d\t\t"
                      % ("harness" if name == "harness" else "harness (before)", secs,
                         statistics.median(times[name]), statistics.median(times["cli"]),
                         statistics.median(ratios), min(ratios), max(ratios), a.rounds))
            print("  transcript: %s" % cli_text[:120])
        print("\nload average at end: %s" % load_average())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
