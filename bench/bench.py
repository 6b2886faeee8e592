#!/usr/bin/env python3
"""The speed of a whole quon run on a large generated log, beside `wc -l` on the same file (the
cost of touching every byte once) and the same tally written in mawk. Prints MB/s, the ratios,
quon's peak memory and how the cost of a line changes as the number of distinct names grows.

    python3 bench/bench.py BUILD_DIR
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

LINES = 2_000_000
SEED = 1996


def timed(argv, cwd, runs):
    """Median wall time of runs of argv."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        times.append(time.perf_counter() - start)
        if status != 0:
            sys.exit(f"{argv[0]} failed with status {status}")
    return statistics.median(times)


def peak_memory(argv, cwd):
    """Peak resident memory of argv in KiB, measured by a small starter of our own."""
    out = subprocess.run([os.path.join(BUILD, "quon_peakrss")] + argv, cwd=cwd,
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[-1])


def board(build, name, names):
    """A board directory with a log of LINES lines over `names` distinct files."""
    d = os.path.join(build, "bench", name)
    os.makedirs(d, exist_ok=True)
    log = os.path.join(d, "dl.log")
    subprocess.run([os.path.join(build, "quon_loggen"), log, str(LINES), str(names), "1000", "730",
                    str(SEED)], check=True)
    with open(os.path.join(d, "QUON.CFG"), "wb") as f:
        f.write(b"dl.log\r\ntopdl.ans\r\nart.ans\r\n30-D\r\n7-D\r\nY\r\n")
    with open(os.path.join(d, "NAME.LST"), "wb") as f:
        f.write(b"Caller 1\r\nCALLER 2\r\ncaller 3\r\n")
    with open(os.path.join(d, "FILE.LST"), "wb") as f:
        f.write(b"*.GIF\r\nF000001.ZIP\r\n*.DOC\r\n")
    shutil.copy(os.path.join(os.path.dirname(__file__), "..", "example", "standard", "TOPDL.ANS"),
                os.path.join(d, "art.ans"))
    return d, log


def limits(d):
    out = subprocess.run([os.path.join(BUILD, "quon")], cwd=d, capture_output=True, text=True,
                         check=True).stdout
    got = {}
    for line in out.splitlines():
        if "Column date limit:" in line:
            got[line[:3]] = line.split(": ")[1]
    return got["1st"], got["2sd"]


BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")


def main():
    cores = len(os.sched_getaffinity(0))
    threads = min(cores, 8)
    d, log = board(BUILD, "names-20000", 20_000)
    mb = os.path.getsize(log) / 1e6
    quon = os.path.join(BUILD, "quon")
    l1, l2 = limits(d)

    timed([quon], d, 2)  # warm the page cache
    t_quon = timed([quon], d, 9)
    peak = max(peak_memory([quon], d) for _ in range(3))
    t_wc = timed(["wc", "-l", log], d, 9)
    t_awk = timed(["mawk", "-v", f"l1={l1}", "-v", f"l2={l2}", "-f",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "tally.awk"), log],
                     d, 3)

    print(f"log: {LINES:,} lines, {mb:.1f} MB, 20,000 distinct names; {cores} cores, "
          f"quon uses {threads} threads")
    print(f"{'':<10}{'time':>10}{'MB/s':>10}{'ratio':>16}")
    print(f"{'wc -l':<10}{t_wc * 1000:>8.1f}ms{mb / t_wc:>10.0f}{'1.00 x wc':>16}")
    print(f"{'quon':<10}{t_quon * 1000:>8.1f}ms{mb / t_quon:>10.0f}{t_quon / t_wc:>11.2f} x wc")
    print(f"{'mawk':<10}{t_awk * 1000:>8.1f}ms{mb / t_awk:>10.0f}{t_awk / t_wc:>11.2f} x wc")
    print(f"quon is {t_awk / t_quon:.1f} x faster than the mawk tally; peak memory of quon: "
          f"{peak / 1024:.1f} MiB")

    per_line = {}
    for names in (2_000, 200_000):
        dn, _ = board(BUILD, f"names-{names}", names)
        timed([quon], dn, 1)
        per_line[names] = timed([quon], dn, 5)
    per_line[20_000] = t_quon
    for names in (2_000, 20_000, 200_000):
        print(f"  {names:>7,} distinct names: {per_line[names] / LINES * 1e9:6.1f} ns a line")
    print(f"per-line cost, 200,000 names over 2,000 names: {per_line[200_000] / per_line[2_000]:.2f}")


if __name__ == "__main__":
    main()
