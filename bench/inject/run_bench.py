"""Runs the paste benchmarks on a private Xvfb with the paste target focused:
1. vz-bench-inject: how long one paste holds the main thread, beside the required pauses alone;
2. through the harness: from sending inject_text to the text showing in the target field.
Usage: python3 bench/inject/run_bench.py BUILD_DIR  (a build configured with -DVZ_BUILD_BENCH=ON)"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))

ROUNDS = 20
REQUIRED_PAUSES_MS = 30 + 4 * 20


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    os.environ["VZ_BUILD_DIR"] = build
    os.environ["VZ_INVOKE"] = os.path.join(build, "app", "vezirivivur-invoke")
    from harness import Harness
    from x_fixture import PasteTarget, XServer

    with XServer() as x:
        target = PasteTarget(x)
        try:
            p = x.run(os.path.join(build, "bench", "inject", "vz-bench-inject"),
                      "--benchmark_format=json", timeout=120)
            if p.returncode != 0:
                sys.exit(p.stderr.decode())
            runs = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(p.stdout)["benchmarks"]}
            pauses, hold = runs["BM_RequiredPauses"], runs["BM_PasteHoldsTheMainThread"]
            print("main thread held by one paste: %.2f ms (target <= 130 ms)" % hold)
            print("  the required pauses alone, same run: %.2f ms (nominal %d ms)" % (pauses, REQUIRED_PAUSES_MS))
            print("  ratio paste / pauses: %.3f" % (hold / pauses))

            latencies, replies = [], []
            with Harness(env={"DISPLAY": x.display}) as h:
                for i in range(ROUNDS):
                    before = target.text() or b""
                    text = "round %d " % i
                    start = time.monotonic()
                    rid = h.send("inject_text", {"text": text, "restoreDelayMs": 5000})
                    answer = h.answer(rid)
                    replied = time.monotonic()
                    if "err" in answer:
                        sys.exit(answer["err"])
                    while target.text() != before + text.encode():
                        if time.monotonic() - start > 10:
                            sys.exit("the text never reached the field")
                        time.sleep(0.0005)
                    latencies.append((time.monotonic() - start) * 1000)
                    replies.append((replied - start) * 1000)
                    time.sleep(0.05)
                h.close()
                h.proc.stdout.close()
                h.proc.stderr.close()
            print("inject_text sent -> text in the target field, %d rounds: median %.2f ms, min %.2f, max %.2f"
                  % (ROUNDS, statistics.median(latencies), min(latencies), max(latencies)))
            print("inject_text sent -> its answer: median %.2f ms" % statistics.median(replies))
            print("  ratio field latency / pauses: %.3f" % (statistics.median(latencies) / pauses))
        finally:
            target.close()


if __name__ == "__main__":
    main()
