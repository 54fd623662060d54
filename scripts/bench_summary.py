"""The table of scripts/bench.sh: every "@@" line of a results file, one row each, with the load
average at the start and the end. A row of two fields is a benchmark that failed.
Usage: python3 scripts/bench_summary.py RESULTS_FILE"""
import sys

COLUMNS = ("figure", "ours", "reference", "reference value", "ratio", "spread", "rounds", "goal", "")


def rows_of(lines):
    rows, uptimes = [], []
    for line in lines:
        if line.startswith("@@ "):
            f = line[3:].rstrip("\n").split("\t")
            rows.append((f + [""] * len(COLUMNS))[:len(COLUMNS)])
        elif line.startswith("== uptime at "):
            uptimes.append(line[3:].rstrip("\n"))
    return rows, uptimes


def table(rows):
    widths = [max(len(r[i]) for r in rows + [COLUMNS]) for i in range(len(COLUMNS))]
    return ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [COLUMNS] + rows]


def main(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        rows, uptimes = rows_of(f)
    print("\nSummary (ratio = ours / reference, median over the rounds; spread = min..max of the rounds' ratios)\n")
    for line in table(rows):
        print(line)
    failed = [r[0] for r in rows if r[1].startswith("failed:")]
    print()
    for u in uptimes:
        print(u)
    if failed:
        print("failed: " + ", ".join(failed))
    print("full output: " + path)


if __name__ == "__main__":
    main(sys.argv[1])
