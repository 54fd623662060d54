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
CPU_SECONDS = 10.0
CALLS, CALL_BLOCK = 1000, 100
TICK = os.sysconf("SC_CLK_TCK")


def memory_of(pids):
    """RSS, PSS and anonymous memory (kB) of the processes, summed."""
    rss = pss = anon = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Anonymous:"):
                        anon += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, anon


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
            fields = stat[stat.rfind(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, ValueError, IndexError):
            pass
    return total / TICK


def end_tree(p):
    for pid in vd._descendants(p.pid) + [p.pid]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    p.wait()


def start_once(cmd, env, marker):
    """Seconds from exec to the page's load; the memory (kB) of every process IDLE_SECONDS
    later; and the share of one core that all of them used over the CPU_SECONDS after that."""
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
    rss, pss, anon = memory_of(pids)
    c0, w0 = cpu_seconds(pids), time.monotonic()
    time.sleep(CPU_SECONDS)
    cpu = (cpu_seconds(pids) - c0) / (time.monotonic() - w0)
    end_tree(p)
    return {"start": took[0], "rss": rss, "pss": pss, "anon": anon, "cpu": cpu, "processes": len(pids)}


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def summary(figure, ours, unit, reference, ref, ratios, goal, met):
    """The line scripts/bench.sh gathers (as bench_timing.hpp prints it)."""
    finite = [r for r in ratios if r == r and r != float("inf")]
    if finite:
        spread = "%.3f..%.3f" % (min(finite), max(finite))
        ratio = "%.3f" % statistics.median(ratios) if len(finite) == len(ratios) else "inf"
    else:
        ratio, spread = "inf", ""
    print("@@ %s\t%.4g %s\t%s\t%.4g %s\t%s\t%s\t%d\t%s\t%s" % (
        figure, ours, unit, reference, ref, unit, ratio, spread, len(ratios), goal,
        ("met" if met else "NOT MET") if goal else ""))


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def startup(desktop):
    program_env = dict(desktop.env, VZ_LOG_PAGE_LOAD="1")
    program_env.pop("VZ_AUTOMATION", None)
    program_env.pop("VZ_WEB_CONSOLE", None)
    minimal = os.environ["VZ_MINIMAL"]
    ours = ("vezirivivur", [vd.program_path()], "[shell] page loaded: main")
    one = ("minimal WebKitGTK", [minimal], "[minimal] page loaded")
    two = ("minimal, two windows", [minimal, "--two-windows"], "[minimal] page loaded")
    cases = [ours, one, two]
    for _, cmd, marker in cases:  # first starts make the data folders and warm the caches
        start_once(cmd, program_env, marker)
    results = {name: [] for name, *_ in cases}
    # Ours and both references in turn within each round: the ratios are per round.
    for _ in range(RUNS):
        for name, cmd, marker in cases:
            results[name].append(start_once(cmd, program_env, marker))
    print("Start-up to the page's load event, memory %.0f s after it and CPU over the %.0f s after that"
          " (medians of %d rounds; load average %s):" % (IDLE_SECONDS, CPU_SECONDS, RUNS, load_average()))
    print("  %-22s %10s %10s %10s %10s %9s %10s" % ("", "start (ms)", "RSS (MiB)", "PSS (MiB)", "anon (MiB)",
                                                  "CPU (%)", "processes"))
    med = lambda name, key: statistics.median(r[key] for r in results[name])
    for name in results:
        print("  %-22s %10.0f %10.1f %10.1f %10.1f %9.2f %10d" % (
            name, med(name, "start") * 1000, med(name, "rss") / 1024, med(name, "pss") / 1024,
            med(name, "anon") / 1024, med(name, "cpu") * 100, results[name][0]["processes"]))
    per_round = lambda key, ref: [ratio(a[key], b[key]) for a, b in zip(results["vezirivivur"], results[ref])]
    for key, label in (("start", "ratio, start"), ("rss", "ratio, RSS"), ("pss", "ratio, PSS"), ("anon", "ratio, anon")):
        for ref in ("minimal WebKitGTK", "minimal, two windows"):
            q = per_round(key, ref)
            print("  %-12s / %-22s median %.3f (%.3f..%.3f)" % (label, ref, statistics.median(q), min(q), max(q)))
    v = "vezirivivur"
    summary("start-up to the main page's load event", med(v, "start") * 1000, "ms", "minimal WebKitGTK program",
            med(one[0], "start") * 1000, per_round("start", one[0]), "at most 1.3x",
            statistics.median(per_round("start", one[0])) <= 1.3)
    for key, what in (("rss", "RSS"), ("pss", "PSS")):
        for ref, goal in ((one[0], "at most 1.3x"), (two[0], "")):
            q = per_round(key, ref)
            summary("memory %.0f s after start-up, %s of all processes" % (IDLE_SECONDS, what), med(v, key) / 1024,
                    "MiB", ref + " program" if ref == one[0] else ref, med(ref, key) / 1024, q, goal,
                    statistics.median(q) <= 1.3)
    q = per_round("anon", one[0])
    summary("memory %.0f s after start-up, anonymous, all processes" % IDLE_SECONDS, med(v, "anon") / 1024, "MiB",
            "minimal WebKitGTK program", med(one[0], "anon") / 1024, q, "", False)
    q = per_round("cpu", one[0])
    summary("idle CPU after start-up, all processes, %% of one core over %.0f s" % CPU_SECONDS, med(v, "cpu") * 100,
            "%", "minimal WebKitGTK program", med(one[0], "cpu") * 100, q, "", False)


def bridge_calls(build):
    """CALLS small bridge calls from the main window's page, the memory of all the program's
    processes after each block of CALL_BLOCK; the reference is the memory after the first block
    (warm: what the calls allocate once is allocated by then)."""
    with vd.Desktop("bench-shell-calls") as desktop:
        s = desktop.open(name="calls")
        s.wait_loaded()
        vd.wait_for(lambda: s.find_all('[data-testid="mic-button"]'), 60, "the main view")
        vd.wait_for(lambda: "widget" in s.invoke("plugin:window|get_all_windows"), 60, "the widget")
        time.sleep(IDLE_SECONDS)
        pids = lambda: desktop.program_pids() + desktop.web_processes() + [
            pid for pp in desktop.program_pids() for pid in vd._descendants(pp)]
        block_js = """
            const [n, done] = arguments;
            (async () => {
              let bad = 0;
              for (let i = 0; i < n; i++) {
                const r = await fetch('vzipc://localhost/current_level', {method: 'POST', body: '{}'});
                const level = JSON.parse(await r.text());
                if (!r.ok || typeof level !== 'number') bad++;
              }
              done(bad);
            })();"""
        after = []
        for _ in range(CALLS // CALL_BLOCK):
            bad = s.execute_async(block_js, CALL_BLOCK, timeout=600)
            if bad:
                raise RuntimeError("%d of %d current_level calls answered no level" % (bad, CALL_BLOCK))
            after.append(memory_of(sorted(set(pids()))))
    rss = [a[0] / 1024 for a in after]
    pss = [a[1] / 1024 for a in after]
    print("\n%d current_level calls from the main window's page; RSS of all processes after each %d (MiB):"
          % (CALLS, CALL_BLOCK))
    print("  " + " ".join("%.1f" % r for r in rss))
    summary("memory over %d bridge calls, RSS of all processes after them" % CALLS, rss[-1], "MiB",
            "RSS after the first %d calls" % CALL_BLOCK, rss[0], [r / rss[0] for r in rss[1:]],
            "no growth (at most 1.02x)", rss[-1] / rss[0] <= 1.02)
    summary("memory over %d bridge calls, PSS of all processes after them" % CALLS, pss[-1], "MiB",
            "PSS after the first %d calls" % CALL_BLOCK, pss[0], [p / pss[0] for p in pss[1:]], "", False)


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
    med = lambda key: statistics.median(x[key] for x in rounds)
    summary("bridge, 9.6 million samples answered to the page (fetch + text)", med("answerMs"), "ms",
            "one memcpy of the same bytes", copy_ms, [x["answerMs"] / copy_ms for x in rounds], "", False)
    summary("bridge, 9.6 million samples sent from the page (fetch with the body)", med("requestMs"), "ms",
            "one memcpy of the same bytes", copy_ms, [x["requestMs"] / copy_ms for x in rounds], "", False)


def main():
    print("load average at start: " + load_average())
    with vd.Desktop("bench-shell", driver=False) as desktop:
        startup(desktop)
        bridge(desktop)
    bridge_calls(os.environ.get("VZ_BUILD_DIR", ""))
    print("load average at end: " + load_average())


if __name__ == "__main__":
    main()
