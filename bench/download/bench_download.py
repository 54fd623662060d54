"""Download benchmark: a large body from the loopback HTTPS server, through the harness's
download_model and through `curl -o` of the same URL, in turns (curl first in even rounds, the
harness first in odd ones). Every file written is checked against the body the server sent.
Reported: the median time of each, the median over the rounds of the per-round ratio, and the
harness's peak resident memory for a large and a small body (it must not grow with the body).
The harness is timed from the request to the answer once it is ready (a first request has been
answered); curl's time includes its own start, a few milliseconds.

usage: bench_download.py --invoke PATH [--mib 1024] [--small-mib 64] [--rounds 7]"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))
from https_fixture import HttpsServer, TestCA, pattern_bytes  # noqa: E402

BLOCK = pattern_bytes(1 << 20)  # what the server repeats for a generated body


def same_as_generated(path, size):
    """Whether the file holds exactly `size` bytes of the server's generated body."""
    if os.path.getsize(path) != size:
        return False
    with open(path, "rb") as f:
        left = size
        while left > 0:
            want = BLOCK[:min(len(BLOCK), left)]
            if f.read(len(want)) != want:
                return False
            left -= len(want)
    return True


def run_harness(invoke, ca, url, data):
    """Seconds for the download, peak RSS in KiB of the harness process, and the file's path."""
    proc = subprocess.Popen([invoke, "--allowed-model-host", "localhost", "--extra-root-ca", ca],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=dict(os.environ, XDG_DATA_HOME=data))
    # Ready once it answers: its start-up is not the download's.
    proc.stdin.write(b'{"id": 0, "cmd": "current_level", "args": {}}\n')
    proc.stdin.flush()
    json.loads(proc.stdout.readline())
    line = json.dumps({"id": 1, "cmd": "download_model", "args": {"url": url, "file": "big.bin"}}) + "\n"
    start = time.perf_counter()
    proc.stdin.write(line.encode())
    proc.stdin.flush()
    answer = json.loads(proc.stdout.readline())
    seconds = time.perf_counter() - start
    # The harness lives until its input ends: read its high-water mark while it is still there.
    with open("/proc/%d/status" % proc.pid) as f:
        peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    proc.stdin.close()
    status = proc.wait()
    if "ok" not in answer or status != 0:
        raise SystemExit("harness failed: %r (status %d)" % (answer, status))
    return seconds, peak, answer["ok"]


def run_curl(ca, url, out):
    start = time.perf_counter()
    proc = subprocess.Popen(["curl", "-s", "-S", "--fail", "--http1.1", "--cacert", ca, "-o", out, url])
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit("curl failed with status %d" % status)
    return seconds, usage.ru_maxrss


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--invoke", required=True)
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--small-mib", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=7)
    a = ap.parse_args()

    big, small = a.mib << 20, a.small_mib << 20
    print("download: %d MiB body, %d rounds; load average at start: %s" % (a.mib, a.rounds, load_average()), flush=True)
    ca = TestCA()
    server = HttpsServer(ca)
    server.route("/big.bin", generate=big)
    server.route("/small.bin", generate=small)
    work = tempfile.mkdtemp(prefix="vz-bench-dl-")
    try:
        times = {"harness": [], "curl": []}
        ratios = []
        rss = {"big": [], "small": [], "curl": []}
        intact = True
        for r in range(a.rounds):
            this = {}
            for who in ("curl", "harness") if r % 2 == 0 else ("harness", "curl"):
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                out = os.path.join(work, "curl.out")
                if who == "harness":
                    secs, peak, path = run_harness(a.invoke, ca.cert, server.url("/big.bin"), data)
                    rss["big"].append(peak)
                else:
                    secs, peak = run_curl(ca.cert, server.url("/big.bin"), out)
                    path = out
                    rss["curl"].append(peak)
                ok = same_as_generated(path, big)
                intact = intact and ok
                this[who] = secs
                times[who].append(secs)
                print("round %d %-7s %.3f s  %8.1f MiB/s  peak RSS %d KiB  content %s" % (
                    r + 1, who, secs, a.mib / secs, peak, "as sent" if ok else "DIFFERENT"), flush=True)
                os.remove(path)
            ratios.append(this["harness"] / this["curl"])
        for r in range(3):
            data = os.path.join(work, "data")
            shutil.rmtree(data, ignore_errors=True)
            secs, peak, path = run_harness(a.invoke, ca.cert, server.url("/small.bin"), data)
            intact = intact and same_as_generated(path, small)
            rss["small"].append(peak)
            os.remove(path)

        h, c = statistics.median(times["harness"]), statistics.median(times["curl"])
        print()
        print("body                   %d MiB (generated by the server, not stored)" % a.mib)
        print("files written          %s" % ("every one as the server sent it" if intact else "SOME DIFFER"))
        print("download_model median  %.3f s  %.1f MiB/s" % (h, a.mib / h))
        print("curl -o median         %.3f s  %.1f MiB/s" % (c, a.mib / c))
        print("time ratio             %.3f (download_model / curl, per round, median; %.3f..%.3f)" % (
            statistics.median(ratios), min(ratios), max(ratios)))
        print("peak RSS, %4d MiB body: %d KiB (curl: %d KiB)" % (a.mib, statistics.median(rss["big"]),
                                                              statistics.median(rss["curl"])))
        print("peak RSS, %4d MiB body: %d KiB" % (a.small_mib, statistics.median(rss["small"])))
        print("RSS ratio large/small   %.3f" % (statistics.median(rss["big"]) / statistics.median(rss["small"])))
        print("@@ download, %d MiB over loopback HTTPS\t%.4g s\tcurl -o, same server\t%.4g s\t%.3f\t%.3f..%.3f\t%d\t\t" % (
            a.mib, h, c, statistics.median(ratios), min(ratios), max(ratios), len(ratios)))
        rss_ratio = statistics.median(rss["big"]) / statistics.median(rss["small"])
        print("@@ download, peak memory, %d MiB body\t%d KiB\tsame, %d MiB body\t%d KiB\t%.3f\t%.3f..%.3f\t%d\t\t" % (
            a.mib, statistics.median(rss["big"]), a.small_mib, statistics.median(rss["small"]), rss_ratio,
            rss_ratio, rss_ratio, len(rss["big"])))
        print("load average at end: %s" % load_average())
        return 0 if intact else 1
    finally:
        server.close()
        ca.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
