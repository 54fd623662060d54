"""Start-up and idle memory of the program beside a minimal WebKitGTK program, and the command
bridge under ten minutes of audio beside one memory copy. Everything runs on a private X server.

Run: cmake --build <build> --target bench_shell  (configured with -DVZ_BUILD_BENCH=ON)
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import vzdesktop as vd  # noqa: E402

RUNS = int(os.environ.get("VZ_BENCH_RUNS", "5"))
IDLE_SECONDS = 3.0


def memory_of(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def end_tree(p):
    for pid in vd._descendants(p.pid) + [p.pid]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    p.wait()


def start_once(cmd, env, marker):
    """Seconds from exec to the page's load, and the idle memory (kB) of every process then."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    loaded = threading.Event()
    took = []

    def read():
        for line in p.stderr:
            if not loaded.is_set() and marker in line.decode(errors="replace"):
                took.append(time.monotonic() - t0)
                loaded.set()
    threading.Thread(target=read, daemon=True).start()
    if not loaded.wait(60):
        end_tree(p)
        raise RuntimeError("%s never reported its page as loaded" % cmd[0])
    time.sleep(IDLE_SECONDS)
    pids = [p.pid] + vd._descendants(p.pid)
    rss, pss = memory_of(pids)
    end_tree(p)
    return took[0], rss, pss, len(pids)


def startup(desktop):
    program_env = dict(desktop.env, VZ_LOG_PAGE_LOAD="1")
    program_env.pop("VZ_AUTOMATION", None)
    program_env.pop("VZ_WEB_CONSOLE", None)
    minimal_env = dict(program_env)
    cases = [("vezirivivur", [vd.program_path()], program_env, "[shell] page loaded: main"),
             ("minimal WebKitGTK", [os.environ["VZ_MINIMAL"]], minimal_env, "[minimal] page loaded")]
    for _, cmd, env, marker in cases:  # first starts make the data folders
        start_once(cmd, env, marker)
    results = {name: [] for name, *_ in cases}
    for _ in range(RUNS):
        for name, cmd, env, marker in cases:
            results[name].append(start_once(cmd, env, marker))
    print("Start-up to the page's load event, and memory %.0f s after it (median of %d runs):" % (IDLE_SECONDS, RUNS))
    print("  %-20s %10s %12s %12s %10s" % ("", "start (ms)", "RSS (MiB)", "PSS (MiB)", "processes"))
    med = {}
    for name, runs in results.items():
        med[name] = (statistics.median(r[0] for r in runs) * 1000, statistics.median(r[1] for r in runs) / 1024,
                     statistics.median(r[2] for r in runs) / 1024, runs[0][3])
        print("  %-20s %10.0f %12.1f %12.1f %10d" % ((name,) + med[name]))
    ours, ref = med["vezirivivur"], med["minimal WebKitGTK"]
    print("  ratio                %10.2fx %11.2fx %11.2fx   (goal: at most 1.3x time and memory)"
          % (ours[0] / ref[0], ours[1] / ref[1], ours[2] / ref[2]))


def bridge(desktop):
    env = dict(desktop.env)
    env.pop("VZ_AUTOMATION", None)
    p = subprocess.run([os.environ["VZ_BRIDGE_BENCH"], "9600000"], env=env, capture_output=True, timeout=600)
    line = next((l for l in p.stdout.decode().splitlines() if l.startswith("{")), None)
    if not line:
        raise RuntimeError("the bridge benchmark reported nothing: " + p.stderr.decode(errors="replace")[-2000:])
    r = json.loads(line)
    if "error" in r["page"]:
        raise RuntimeError(r["page"]["error"])
    rounds = r["page"]["rounds"]
    copy_ms = r["copyMs"]
    print("\n9.6 million samples through the bridge (%d rounds; best round shown):" % len(rounds))
    first = rounds[0]
    print("  answer %.1f MB (%d samples), request %.1f MB; the shell received %d bytes"
          % (first["answerBytes"] / 1e6, first["samples"], first["requestBytes"] / 1e6, first["received"]))
    best = lambda key: min(x[key] for x in rounds)
    print("  %-44s %9.1f ms" % ("answer to the page, bytes (fetch + arrayBuffer)", best("bytesMs")))
    print("  %-44s %9.1f ms" % ("answer to the page (fetch + text)", best("answerMs")))
    print("  %-44s %9.1f ms" % ("request from the page (fetch with the body)", best("requestMs")))
    print("  %-44s %9.1f ms" % ("page: JSON.parse of the answer", best("parseMs")))
    print("  %-44s %9.1f ms" % ("page: JSON.stringify of the request", best("stringifyMs")))
    print("  %-44s %9.1f ms" % ("reference: one memcpy of the answer's bytes", copy_ms))
    print("  ratio, answer / copy: %.1fx; request / copy: %.1fx"
          % (best("answerMs") / copy_ms, best("requestMs") / copy_ms))


def main():
    with vd.Desktop("bench-shell", driver=False) as desktop:
        startup(desktop)
        bridge(desktop)


if __name__ == "__main__":
    main()
