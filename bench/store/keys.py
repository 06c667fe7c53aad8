#!/usr/bin/env python3
"""Runs bench_store's keys again and again and prints each run's p99 with
the median of the runs: one run's p99 of about 200 keys is its second-worst
key, so a single figure says more about the machine at that moment than
about the window.

  bench/store/keys.py [--runs N] [--cores 2,3] [--display-cores LIST]
                      [--rounds N] [--count N] [--base OTHER_BENCH_STORE]
                      VAULT_DIR [BENCH_STORE]

VAULT_DIR is a directory bench_store made before (DIR of `bench_store DIR
100000`); the vault there keeps its index, so each run's first scan is a
quick rescan. The message count is the one the vault was made with (read
from bench_store's mark in it), or --count. BENCH_STORE defaults to
build/bench/store/bench_store.
--cores pins the benchmark (and, without --display-cores, the X server with
it, as the benchmark's figures are usually taken). --display-cores puts the
X server on other cores, to see how much of a key's time is the server's
share of the same cores. --base alternates another build's bench_store with
this one, run by run, on the same vault and cores. --rounds sets how often
each text is typed (BENCH_STORE_KEY_ROUNDS, 3 unless set).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile


def run_keys_only(bench, cores, display_cores=None, env=None):
    """Runs `bench` (bench_store's command line, perhaps behind a profiler)
    timing only the keys, with a home of its own, under an X server of its
    own; both are pinned to `cores`, or the server to `display_cores` when
    given. Returns the run's standard output and error."""
    home = tempfile.mkdtemp(prefix="bx-keys-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
               XDG_DATA_HOME=home + "/data", TZ="UTC", LC_ALL="C.UTF-8", QTWEBENGINE_DISABLE_SANDBOX="1",
               BENCH_STORE_KEYS_ONLY="1", **(env or {}))
    xvfb = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"]
    if display_cores:
        command = ["taskset", "-c", display_cores] + xvfb + ["taskset", "-c", cores] + bench
    else:
        command = ["taskset", "-c", cores] + xvfb + bench
    try:
        run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             check=False)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return run.stdout, run.stderr


def vault_count(vault):
    """The message count bench_store made `vault` with (its
    `.generated-COUNT` mark), or None. Given another count, bench_store
    would generate the vault anew."""
    marks = [name for name in os.listdir(os.path.join(vault, "vault")) if name.startswith(".generated-")]
    return int(marks[0].split("-", 1)[1]) if len(marks) == 1 else None


def one_run(binary, vault, cores, display_cores, rounds, count=100000):
    env = {"BENCH_STORE_KEY_ROUNDS": str(rounds)} if rounds else {}
    out, _ = run_keys_only([binary, vault, str(count)], cores, display_cores, env)
    figures = {}
    for name, label in (("wall", "key to painted window, every key"), ("cpu", "GUI thread CPU, every key")):
        line = next((l for l in out.splitlines() if label in l), None)
        if line is None:
            return None
        figures[name] = {k: float(v) for k, v in re.findall(r"(p50|p99|max)\s+([\d.]+)", line)}
    with open("/proc/loadavg") as f:
        figures["load"] = float(f.read().split()[0])
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vault")
    parser.add_argument("binary", nargs="?", default="build/bench/store/bench_store")
    parser.add_argument("--runs", type=int, default=6)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--display-cores")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--count", type=int)
    parser.add_argument("--base")
    args = parser.parse_args()
    count = args.count or vault_count(args.vault)
    if count is None:
        print(f"{args.vault}: no single .generated-COUNT mark in its vault; give --count", file=sys.stderr)
        return 1

    sides = [("this", args.binary)] + ([("base", args.base)] if args.base else [])
    p99 = {name: [] for name, _ in sides}
    cpu99 = {name: [] for name, _ in sides}
    for run in range(args.runs):
        for name, binary in sides:
            f = one_run(binary, args.vault, args.cores, args.display_cores, args.rounds, count)
            if f is None:
                print(f"{name} run {run + 1}: no key figures (is the vault there, and xvfb-run?)", file=sys.stderr)
                return 1
            p99[name].append(f["wall"]["p99"])
            cpu99[name].append(f["cpu"]["p99"])
            print(f"{name:4} run {run + 1}: p50 {f['wall']['p50']:6.2f}  p99 {f['wall']['p99']:6.2f}  "
                  f"max {f['wall']['max']:6.2f} ms; GUI CPU p50 {f['cpu']['p50']:5.2f}  p99 {f['cpu']['p99']:5.2f} ms; "
                  f"load {f['load']:.2f}", flush=True)
    for name, _ in sides:
        print(f"{name}: median p99 {statistics.median(p99[name]):.2f} ms over {len(p99[name])} runs "
              f"({min(p99[name]):.2f}-{max(p99[name]):.2f}); GUI CPU median p99 "
              f"{statistics.median(cpu99[name]):.2f} ms ({min(cpu99[name]):.2f}-{max(cpu99[name]):.2f}); "
              f"{count} messages")
    if args.base:
        ratio = statistics.median(p99["this"]) / statistics.median(p99["base"])
        print(f"ratio of medians, this / base: {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
