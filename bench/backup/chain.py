#!/usr/bin/env python3
"""Who waits for whom during a first backup: the client and the server's two
processes (imap, which reads the mail, and imap-login, which relays it over
TLS), scheduled on the benchmark's cores.

usage: chain.py BENCH_BACKUP [--messages 10000] [--cores 6,7] [--seconds 1.8]
                [--peer none|mbsync|mbsync-nofsync]

Runs one first backup (bench_backup --peer none --rounds 1 --reruns 0) under
`perf sched record` of those cores, from the moment the account is seeded,
and reads `perf sched timehist`. Over the client's lifetime in the trace it
prints, for each process, the share of time it ran and the share it ran or
waited for a core; how long imap and imap-login ran at the same time; how
long the server had nothing to do (neither of its processes ran or waited,
for more than 0.5 ms at a stretch: it waited for the client to read or to
ask); and the cores' idle time.

How to read it: when imap and imap-login together run about as long as the
window and seldom at the same time, the server reads and relays the mail in
turn, and that sum, not the client's CPU time, sets the wall time: a client
that spends less CPU only leaves a core idler. Only the time the server
waited on the client is the client's to win back. Run it with nothing else
on those cores; needs perf and the rights to trace scheduler events.

With --peer, mbsync's first pull follows ours in the same trace (give
--seconds for both), and the same figures are printed for its lifetime: the
server's share while each client ran says whether the server, not the
client, sets the pace of both.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timehist_rows(data):
    out = subprocess.run(["perf", "sched", "timehist", "-i", data], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines()[3:]:
        p = line.split()
        try:
            t, cpu, name = float(p[0]), int(p[1].strip("[]")), p[2].split("[")[0]
            pid = p[2].split("[")[1].split("/")[0].rstrip("]") if "[" in p[2] else ""
            delay, run = float(p[-2]), float(p[-1])
        except (ValueError, IndexError):
            continue
        rows.append((t, cpu, name, delay / 1000, run / 1000, pid))
    return rows


def covered(intervals, lo, hi):
    total, start, end = 0.0, None, None
    for s, e in sorted(intervals):
        s, e = max(s, lo), min(e, hi)
        if e <= s:
            continue
        if start is None or s > end:
            if start is not None:
                total += end - start
            start, end = s, e
        else:
            end = max(end, e)
    return total + (end - start if start is not None else 0.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench_backup")
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--cores", default="6,7")
    ap.add_argument("--seconds", type=float, default=1.8, help="how long to trace once the account is seeded (long enough for the run)")
    ap.add_argument("--peer", default="none", choices=["none", "mbsync", "mbsync-nofsync"])
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="chain-")
    log, data = os.path.join(work, "bench.txt"), os.path.join(work, "sched.data")
    with open(log, "w") as out:
        bench = subprocess.Popen(["taskset", "-c", a.cores, a.bench_backup, "--messages", str(a.messages),
                                  "--rounds", "1", "--reruns", "0", "--cores", a.cores, "--peer", a.peer],
                                 stdout=out, stderr=subprocess.STDOUT)
    while "seeded" not in open(log).read():
        if bench.poll() is not None:
            sys.exit(open(log).read())
        time.sleep(0.05)
    subprocess.run(["perf", "sched", "record", "-C", a.cores, "-o", data, "--", "sleep", str(a.seconds)],
                   capture_output=True)
    bench.wait()

    rows = timehist_rows(data)
    shutil.rmtree(work, ignore_errors=True)
    clients = ["bench_backup_ch"] + (["mbsync"] if a.peer != "none" else [])
    for client_name in clients:
        # The first process of that name: the first run, not a rerun.
        client = [r for r in rows if r[2] == client_name]
        if not client:
            sys.exit(f"no {client_name} in the trace")
        client = [r for r in client if r[5] == client[0][5]]
        print(f"\n{client_name}:")
        report(rows, client, a.cores)


def report(rows, client, cores_list):
    rows = [r[:5] for r in rows]
    lo, hi = client[0][0] - client[0][4], client[-1][0]
    window = hi - lo

    def spans(names, waiting):
        return [(t - run - (delay if waiting else 0), t) for t, _, n, delay, run in rows if n in names]

    def share(names, waiting):
        return 100 * covered(spans(names, waiting), lo, hi) / window

    server = ["imap", "imap-login"]
    print(f"window {window:.3f} s (the client's lifetime in the trace)")
    print(f"{'':24} {'ran':>6} {'ran or waited for a core':>26}")
    for names in ([client[0][2]], ["imap"], ["imap-login"], server):
        print(f"{' + '.join(names):24} {share(names, False):5.0f}% {share(names, True):25.0f}%")
    overlap = share(["imap"], False) + share(["imap-login"], False) - share(server, False)
    print(f"imap and imap-login ran at the same time {overlap:.0f}% of the window")
    # Stretches in which neither server process ran or waited: the server had
    # nothing to do until the client read more or sent the next command.
    gaps, end = [], lo
    # Only the window counts: with --peer, the server works for the other
    # client before and after it.
    for s, e in sorted((max(s, lo), min(e, hi)) for s, e in spans(server, True) if e > lo and s < hi):
        if s > end:
            gaps.append(s - end)
        end = max(end, e)
    if hi > end:
        gaps.append(hi - end)
    long_gaps = [g for g in gaps if g > 0.0005]
    print(f"the server waited on the client {100 * sum(long_gaps) / window:.0f}% of the window "
          f"({len(long_gaps)} stretches over 0.5 ms)")
    cores = len(cores_list.split(","))
    idle = sum(run for t, _, n, _, run in rows if n == "<idle>" and lo <= t <= hi)
    print(f"idle: {100 * idle / (window * cores):.0f}% of the {cores} cores' time")

if __name__ == "__main__":
    main()
