"""How quick the widget window's calls stay while the main window downloads an update as fast as
loopback HTTPS can send it (an answer without end, refused at the package limit), beside the same
calls with nothing downloading, measured in the same round. Also: the progress messages the
downloading page received, and their rate. Everything runs on a private X server.

Run: cmake --build <build> --target bench_update  (configured with -DVZ_BUILD_BENCH=ON)
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))
import account_fixtures as af  # noqa: E402
import services_fixtures as sf  # noqa: E402
import vzdesktop as vd  # noqa: E402

RUNS = int(os.environ.get("VZ_BENCH_RUNS", "5"))
SECONDS = 2.0  # of calls per measurement
LIMIT = 256 << 20  # the download is refused there; it must outlast the busy measurement

# Calls one after the other for `seconds`; answers each call's time in ms.
CALLS_JS = r"""
const [seconds, done] = arguments;
const times = [];
const end = performance.now() + seconds * 1000;
(async () => {
  while (performance.now() < end) {
    const t0 = performance.now();
    const r = await fetch("vzipc://localhost/" + encodeURIComponent("plugin:app|version"),
                          {method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"});
    await r.text();
    times.push(performance.now() - t0);
  }
  done(times);
})();
"""

# Starts the download without waiting for it; its end is kept in window.__vzBenchEnd.
START_JS = r"""
const [rid, channel] = arguments;
window.__vzBenchEnd = null;
window.__vzBenchStart = performance.now();
fetch("vzipc://localhost/" + encodeURIComponent("plugin:updater|download_and_install"),
      {method: "POST", headers: {"Content-Type": "application/json"},
       body: JSON.stringify({rid, onEvent: {__vzChannel: channel}})})
  .then(async (r) => { window.__vzBenchEnd = {ms: performance.now() - window.__vzBenchStart, ok: r.ok,
                                             text: await r.text()}; });
"""


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    print("load average at start: %s" % load_average())
    work = tempfile.mkdtemp(prefix="vz-bench-update-")
    server = af.UpdateServer()
    try:
        key = af.SigningKey(os.path.join(work, "keys"))
        old = af.program_version()
        new = af.newer_version(old)
        package = af.program_reporting(new, os.path.join(work, "served"))
        signature = key.sign(package, new)
        env = server.env(key)
        env["VZ_TEST_UPDATE_MAX_PACKAGE_BYTES"] = str(LIMIT)
        d = vd.Desktop("bench-update", env=env)
        try:
            installed = af.InstalledProgram(d)
            with installed:
                s = d.open(name="main")
                main, widget = sf.shell_windows(d, s)
                rows = []
                for _ in range(RUNS):
                    s.switch_to(widget)
                    idle = s.execute_async(CALLS_JS, SECONDS, timeout=SECONDS + 60)

                    s.switch_to(main)
                    server.offer(old, new, package, signature, endless=True)
                    handle = s.invoke("plugin:updater|check", {})
                    channel = s.new_channel()
                    s.execute(START_JS, handle["rid"], channel)
                    s.switch_to(widget)
                    busy = s.execute_async(CALLS_JS, SECONDS, timeout=SECONDS + 60)
                    s.switch_to(main)
                    still_running = s.execute("return window.__vzBenchEnd === null;")
                    vd.wait_for(lambda: s.execute("return window.__vzBenchEnd;"), 300, "the download to end")
                    end = s.execute("return window.__vzBenchEnd;")
                    messages = s.channel_messages(channel) or []
                    progress = [m for m in messages if m.get("event") == "Progress"]
                    rows.append({"idle": idle, "busy": busy, "covered": still_running, "end": end,
                                 "progress": len(progress), "bytes": sum(m["data"]["chunkLength"] for m in progress)})
                    if installed.digest() != installed.original:
                        raise RuntimeError("the refused package replaced the program")
        finally:
            d.close()
    finally:
        server.close()
        shutil.rmtree(work, ignore_errors=True)

    ratios = [statistics.median(r["busy"]) / statistics.median(r["idle"]) for r in rows]
    p99_ratios = [pct(r["busy"], 99) / pct(r["idle"], 99) for r in rows]
    idle_med = statistics.median(statistics.median(r["idle"]) for r in rows)
    busy_med = statistics.median(statistics.median(r["busy"]) for r in rows)
    idle_p99 = statistics.median(pct(r["idle"], 99) for r in rows)
    busy_p99 = statistics.median(pct(r["busy"], 99) for r in rows)
    busy_max = max(max(r["busy"]) for r in rows)
    rates = [r["progress"] / (r["end"]["ms"] / 1000) for r in rows]
    print()
    print("download                 an answer without end, refused at %d MiB; answer: %s" % (
        LIMIT >> 20, rows[-1]["end"]["text"][:120]))
    print("busy measurement inside the download: %d of %d rounds" % (sum(bool(r["covered"]) for r in rows), len(rows)))
    print("widget call, idle        median %.2f ms, p99 %.2f ms" % (idle_med, idle_p99))
    print("widget call, downloading median %.2f ms, p99 %.2f ms, max %.2f ms" % (busy_med, busy_p99, busy_max))
    print("median ratio             %.3f (downloading / idle, per round; %.3f..%.3f)" % (
        statistics.median(ratios), min(ratios), max(ratios)))
    print("p99 ratio                %.3f (%.3f..%.3f)" % (statistics.median(p99_ratios), min(p99_ratios), max(p99_ratios)))
    print("progress messages        %s per download, %.1f a second (median; %.1f..%.1f)" % (
        "/".join(str(r["progress"]) for r in rows), statistics.median(rates), min(rates), max(rates)))
    print("@@ widget call while an update downloads\t%.4g ms\tsame call, idle\t%.4g ms\t%.3f\t%.3f..%.3f\t%d\t\t" % (
        busy_med, idle_med, statistics.median(ratios), min(ratios), max(ratios), len(ratios)))
    print("@@ widget call while an update downloads, p99\t%.4g ms\tsame call, idle, p99\t%.4g ms\t%.3f\t%.3f..%.3f\t%d\t\t" % (
        busy_p99, idle_p99, statistics.median(p99_ratios), min(p99_ratios), max(p99_ratios), len(p99_ratios)))
    print("load average at end: %s" % load_average())
    return 0 if all(r["covered"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
