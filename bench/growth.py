#!/usr/bin/env python3
"""How the costs grow with the number of messages.

usage: growth.py BUILD_DIR [--counts 10000,100000,300000]
                 [--backup-counts 10000,30000,100000] [--rounds N] [--cores LIST]
                 [--backup-peer none|mbsync|mbsync-nofsync|both]

For each count of the first list: a generated vault (bench_search_index gen),
the index built from nothing by the core's scan (walk, read, parse, index,
save: the first scan as the core runs it), unchanged rescans of it, and the
p99 of the 1,000 prefix queries (hits as records and as slots). For each
count of the second list: a first backup of that many messages from a local
Dovecot over TLS and a rerun with nothing new (bench_backup --peer none);
with --backup-peer, mbsync's first pulls in the same alternated runs, as
series of their own, so that the two grow side by side.
Each figure is the median of --rounds (3) runs, each in its own process.

Cost is taken to grow as n^k; k is printed for each step between two counts
and for a least-squares fit over all of them, beside the k that n log n has
over the same step. A step whose k is above n log n's by more than the
--slack (0.15) is marked: with a few rounds on a shared machine, smaller
differences are noise. Work files go to a private folder under $TMPDIR.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "search_index"))
from run import kv  # noqa: E402  reads the "key value" lines the benchmarks print


def run(cmd, cores=None):
    if cores:
        cmd = ["taskset", "-c", cores] + cmd
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def load_average():
    return "/".join(open("/proc/loadavg").read().split()[:3])


def index_figures(build_dir, count, rounds, cores, work):
    tool = os.path.join(build_dir, "bench", "search_index", "bench_search_index")
    d = os.path.join(work, f"n{count}")
    os.makedirs(d)
    try:
        run([tool, "gen", d, str(count)])
        # The Maildir copy is for notmuch only.
        shutil.rmtree(os.path.join(d, "maildir"), ignore_errors=True)
        builds, rescans, queries, slots = [], [], [], []
        for _ in range(rounds):
            builds.append(float(kv(run([tool, "build", d], cores))["build_s"]))
            rescans.append(float(kv(run([tool, "rescan", d, "3"], cores))["rescan_s"]))
            queries.append(float(kv(run([tool, "query", d], cores))["query_p99_ms"]) / 1e3)
            # In a process of their own: after a thousand copies of many
            # records, the heap and the caches those left behind slowed the
            # slots' pass by half again at 300,000.
            slots.append(float(kv(run([tool, "query", d, "--slots-only"], cores))["slots_p99_ms"]) / 1e3)
        # The hits as copied records, and as the slots the window's search
        # list reads: the first grows with what the records take in memory.
        return {"index build / first scan (core)": builds, "rescan, unchanged": rescans,
                "query p99, records": queries, "query p99, slots": slots}
    finally:
        shutil.rmtree(d, ignore_errors=True)


def backup_figures(build_dir, count, rounds, cores, peer):
    tool = os.path.join(build_dir, "bench", "backup", "bench_backup")
    cmd = [tool, "--messages", str(count), "--rounds", str(rounds), "--reruns", "1", "--peer", peer]
    if cores:
        # bench_backup reads a plain list of cores, not taskset's ranges.
        cmd += ["--cores", ",".join(expand_cores(cores))]
    out = run(cmd)
    firsts = [float(x) for x in re.findall(r"first run:.*?\bours ([0-9.]+) s", out)]
    reruns = [float(x) for x in re.findall(r"rerun:.*?\bours ([0-9.]+) s", out)]
    figures = {"backup, first": firsts, "backup, rerun": reruns}
    for side in ("mbsync", "mbsync-nofsync"):
        # A side name ends at the space before its figure: "mbsync " is not
        # the start of "mbsync-nofsync ".
        pulls = [float(x) for x in re.findall(r"first run:.*?\b" + re.escape(side) + r" ([0-9.]+) s", out)]
        if pulls:
            figures[f"{side}, first"] = pulls
    return figures


def expand_cores(cores):
    out = []
    for part in cores.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += [str(c) for c in range(int(a), int(b) + 1)]
        elif part:
            out.append(part)
    return out


def k_between(n1, c1, n2, c2):
    return math.log(c2 / c1) / math.log(n2 / n1)


def k_nlogn(n1, n2):
    return math.log((n2 * math.log(n2)) / (n1 * math.log(n1))) / math.log(n2 / n1)


def k_fit(points):
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(c) for _, c in points]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir")
    ap.add_argument("--counts", default="10000,100000,300000")
    ap.add_argument("--backup-counts", default="10000,30000,100000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cores", default=None, help="pin the measured programs to these cores (taskset syntax)")
    ap.add_argument("--slack", type=float, default=0.15)
    ap.add_argument("--backup-peer", default="none", choices=["none", "mbsync", "mbsync-nofsync", "both"],
                    help="mbsync's first pulls beside ours (bench_backup --peer)")
    args = ap.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    counts = [int(c) for c in args.counts.split(",") if c]
    backup_counts = [int(c) for c in args.backup_counts.split(",") if c]

    series = {}  # measure -> {count: [seconds...]}
    work = tempfile.mkdtemp(prefix="bx-bench-growth-")
    print(f"load average at the start: {load_average()}", flush=True)
    try:
        for n in counts:
            for name, values in index_figures(build_dir, n, args.rounds, args.cores, work).items():
                series.setdefault(name, {})[n] = values
                print(f"  {name}, {n}: {' '.join(f'{v:.4f}' for v in values)} s", flush=True)
            print(f"  {n} messages indexed; load average {load_average()}", flush=True)
        for n in backup_counts:
            for name, values in backup_figures(build_dir, n, args.rounds, args.cores, args.backup_peer).items():
                series.setdefault(name, {})[n] = values
                print(f"  {name}, {n}: {' '.join(f'{v:.4f}' for v in values)} s", flush=True)
            print(f"  {n} messages backed up; load average {load_average()}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"{'measure':32}{'n':>8}{'median s':>11}{'min-max s':>19}{'k (step)':>10}{'n log n k':>11}")
    failed = False
    for name, by_count in series.items():
        ns = sorted(by_count)
        medians = {n: statistics.median(by_count[n]) for n in ns}
        for i, n in enumerate(ns):
            spread = f"{min(by_count[n]):.3f}-{max(by_count[n]):.3f}"
            step = limit = ""
            if i > 0:
                k = k_between(ns[i - 1], medians[ns[i - 1]], n, medians[n])
                kl = k_nlogn(ns[i - 1], n)
                mark = "  faster than n log n" if k > kl + args.slack else ""
                failed |= bool(mark)
                step, limit = f"{k:.2f}", f"{kl:.2f}"
            else:
                mark = ""
            print(f"{name if i == 0 else '':32}{n:>8}{medians[n]:>11.4f}{spread:>19}{step:>10}{limit:>11}{mark}")
        if len(ns) >= 2:
            print(f"{'':32}{'fit':>8}{'':>11}{'':>19}{k_fit(list(medians.items())):>10.2f}"
                  f"{k_nlogn(ns[0], ns[-1]):>11.2f}")
    print(f"\nload average at the end: {load_average()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
