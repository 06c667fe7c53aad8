#!/usr/bin/env python3
"""Says which keys of bench_store's typing are the slow ones, run after run,
and where the GUI thread spends them.

  bench/store/slow_keys.py [--runs N] [--cores 2,3] [--top N] [--perf]
                           VAULT_DIR [BENCH_STORE]

A run's p99 of about 260 keys is its third-worst key, so it is set by the
few keys that are slow every time plus whatever the machine adds. Each key
is named by the search text it leaves in the field ("+me" typed the "e" of
"me", "-pr" took a letter back to leave "pr"), and its times (to the list's
drawing, and the GUI thread's CPU until then) are gathered over every round
of every run. The keys with the highest median are printed with each of
their times, so a key that is slow every time stands apart from one the
machine slowed once.

--perf records one more run under `perf record` (DWARF call graphs, on the
same clock as the keys' press times) and prints, for the slowest texts, the
GUI thread's milliseconds a key in each paint handler, in the key press and
in the rest of the event loop. Under perf every figure is larger; compare
them with each other, not with the runs above.

VAULT_DIR is a directory bench_store made before (DIR of `bench_store DIR
100000`). The runs time only the keys (BENCH_STORE_KEYS_ONLY=1) and pin the
benchmark and its X server to --cores, as bench/store/keys.py does.
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keys as key_runs  # noqa: E402  (runs made as bench/store/keys.py makes them)

KEY_LINE = re.compile(r"key (\S+): ([\d.]+) ms to the list's drawing; .*GUI CPU ([\d.]+) ms \(pressed at ([\d.]+)\)")


def run_keys(binary, vault, cores, perf_data=None):
    """One keys-only run; returns [(text, wall_ms, cpu_ms, pressed_s)]."""
    bench = [binary, vault, str(key_runs.vault_count(vault) or 100000)]
    if perf_data:
        bench = ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-F", "2999", "--call-graph", "dwarf,32768",
                 "-o", perf_data, "--"] + bench
    # The key lines come with the event log. No event is this long, so it
    # keeps none, but it still reads the clocks around each event:
    # alternating runs with and without it gave the same p99.
    _, err = key_runs.run_keys_only(bench, cores, env={"BENCH_STORE_KEY_LOG": "100000"})
    keys, field = [], ""
    for line in err.splitlines():
        m = KEY_LINE.match(line)
        if not m:
            continue
        name = m.group(1)
        if name == "BackSpace":
            field = field[:-1]
            text = "-" + field
        else:
            field += " " if name == "space" else name
            text = "+" + field
        keys.append((text, float(m.group(2)), float(m.group(3)), float(m.group(4))))
    return keys


def perf_samples(perf_data, binary):
    """The GUI thread's samples (the benchmark's main thread): (time, frames
    from the leaf up)."""
    name = os.path.basename(binary)[:15]  # the kernel keeps 15 characters of a name
    out = subprocess.run(["perf", "script", "-i", perf_data, "--comm", name, "-F", "tid,pid,time,ip,sym"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False).stdout
    sample = None
    for line in out.splitlines():
        if not line.strip():
            if sample:
                yield sample
            sample = None
        elif not line.startswith("\t"):
            m = re.match(r"\s*(\d+)/(\d+)\s+([\d.]+):", line)
            sample = (float(m.group(3)), []) if m and m.group(1) == m.group(2) else None
        elif sample:
            parts = line.strip().split(None, 1)
            sample[1].append(re.sub(r"\+0x[0-9a-f]+$", "", parts[1] if len(parts) > 1 else parts[0]))
    if sample:
        yield sample


# Where a sample of a key's frame goes: the outermost paint handler it is
# in, the key press, or the rest.
PAINTER = re.compile(r"::paintEvent\b|QWidgetRepaintManager::flush|QBackingStore::beginPaint")


def place(frames):
    painters = [f for f in frames if PAINTER.search(f)]
    if painters:
        return "paint: " + painters[-1]
    if any("processKeyEvent" in f for f in frames):
        inside = [f for f in frames if f.startswith("bx::") and not f.startswith("bx::bench::")]
        return "key press: " + (inside[-1] if inside else "(Qt)")
    if any("paintAndFlush" in f for f in frames):
        return "paint: (the frame's own work)"
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vault")
    parser.add_argument("binary", nargs="?", default="build/bench/store/bench_store")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--perf", action="store_true")
    args = parser.parse_args()

    by_text = collections.defaultdict(list)
    for run in range(args.runs):
        keys = run_keys(args.binary, args.vault, args.cores)
        if not keys:
            print("no key lines (is the vault there, and xvfb-run?)", file=sys.stderr)
            return 1
        walls = sorted(k[1] for k in keys)
        print(f"run {run + 1}: {len(keys)} keys, p99 {walls[int(0.99 * (len(walls) - 1))]:.2f} ms", flush=True)
        for text, wall, cpu, _ in keys:
            by_text[text].append((wall, cpu))
    rows = sorted(by_text.items(), key=lambda kv: -statistics.median(w for w, _ in kv[1]))
    print(f"\n{'text left in the field':28} {'median':>7} {'GUI CPU':>8}  every time (ms)")
    for text, times in rows[:args.top]:
        print(f"{text!r:28} {statistics.median(w for w, _ in times):7.2f} {statistics.median(c for _, c in times):8.2f}"
              f"  {' '.join(f'{w:.1f}' for w, _ in times)}")

    if not args.perf:
        return 0
    slow = {text for text, _ in rows[:3]}
    work = tempfile.mkdtemp(prefix="bx-slow-keys-perf-")
    try:
        data = os.path.join(work, "perf.data")
        keys = run_keys(args.binary, args.vault, args.cores, data)
        spans = sorted((pressed, pressed + wall / 1000) for text, wall, _, pressed in keys if text in slow)
        places = collections.Counter()
        samples = 0
        for at, frames in perf_samples(data, args.binary):
            if any(a <= at < b for a, b in spans):
                samples += 1
                places[place(frames)] += 1
        if not samples:
            print("perf recorded no sample of the GUI thread in those keys", file=sys.stderr)
            return 1
        # perf samples at 2999 Hz: a sample is a third of a millisecond.
        per_key = lambda n: n / len(spans) / 2.999
        print(f"\nunder perf, {len(spans)} keys leaving {', '.join(sorted(map(repr, slow)))}: "
              f"GUI thread {per_key(samples):.2f} ms a key")
        for name, n in places.most_common(args.top):
            print(f"{per_key(n):7.2f} ms  {name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
