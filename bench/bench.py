#!/usr/bin/env python3
"""`make bench`: whole quon runs on generated logs of every shape a board has, each beside `wc -l`
on the same file, the machine's limit (quon_lfcount: the file read by as many threads as quon
uses, in aligned blocks, its LF bytes counted: the least any program that looks at every byte
can take) and the same tally written in mawk; then the hostile shapes (a tail of 00 bytes, names
made to crowd the hash table, a list of patterns with "*" in base and extension) each against its
ordinary counterpart. Every
figure is a ratio from one run of this script: the commands take turns, round after round, and
each ratio is the median of the ratios of the rounds. It prints one table and says how many cores
it saw.

    python3 bench/bench.py BUILD_DIR [--quick] [--no-hostile] [--before OTHER_BUILD_DIR]

With --before, every row also times the quon of OTHER_BUILD_DIR (a build of an earlier commit) in
the same rounds and prints this one's time over that one's, on one core and on all.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-")
                        else "build/release")
QUICK = "--quick" in sys.argv
HOSTILE = "--no-hostile" not in sys.argv  # the hostile shapes take minutes on a build without them
# --most-names N: leave out the logs with more distinct names (for builds that take minutes there)
MOST_NAMES = int(sys.argv[sys.argv.index("--most-names") + 1]) if "--most-names" in sys.argv \
    else None
BEFORE = (os.path.abspath(sys.argv[sys.argv.index("--before") + 1])
          if "--before" in sys.argv else None)
SEED = 1996


def run(argv, cwd):
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    took = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status} in {cwd}")
    return took


def peak_kib(argv, cwd):
    out = subprocess.run([os.path.join(BUILD, "quon_peakrss")] + argv, cwd=cwd,
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[-1])


def make_log(path, lines, names, days, mode=None, users=1000):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    argv = [os.path.join(BUILD, "quon_loggen"), path, str(lines), str(names), str(users),
            str(days), str(SEED)]
    if mode:
        argv.append(mode)
    subprocess.run(argv, check=True)


def board(name, log, name_list=None, file_list=None):
    """A board directory whose QUON.CFG names log (30-D and 7-D, two columns)."""
    d = os.path.join(BUILD, "bench", name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "QUON.CFG"), "wb") as f:
        f.write(log.encode() + b"\r\ntopdl.ans\r\nart.ans\r\n30-D\r\n7-D\r\nY\r\n")
    shutil.copy(os.path.join(HERE, "..", "example", "standard", "TOPDL.ANS"),
                os.path.join(d, "art.ans"))
    for fixed, lines in (("NAME.LST", name_list), ("FILE.LST", file_list)):
        path = os.path.join(d, fixed)
        if lines is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(b"".join(line.encode() + b"\r\n" for line in lines))
    return d


def limits(d):
    out = subprocess.run([os.path.join(BUILD, "quon")], cwd=d, capture_output=True, text=True,
                         check=True).stdout
    got = {line[:3]: line.split(": ")[1] for line in out.splitlines() if "Column date limit:" in line}
    return got["1st"], got["2sd"]


def rounds_of(commands, cwd, rounds):
    """Runs the commands in turn, rounds times after one warm-up round; returns each command's
    times. A command is its argv, run in cwd, or (argv, its own directory)."""
    times = {name: [] for name in commands}
    for r in range(rounds + 1):
        order = list(commands.items())
        if r % 2:
            order.reverse()
        for name, command in order:
            argv, where = command if isinstance(command, tuple) else (command, cwd)
            took = run(argv, where)
            if r > 0:
                times[name].append(took)
    return times


def ratio(times, a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def measure(label, d, log, lines, distinct, rounds, mawk=True):
    quon = os.path.join(BUILD, "quon")
    limit = os.path.join(BUILD, "quon_lfcount")
    commands = {
        "wc": ["wc", "-l", log],
        "all": [quon],
        "one": ["taskset", "-c", "0", quon],
        "two": ["taskset", "-c", "0,1", quon],
        "limit": [limit, log],
        "limit one": ["taskset", "-c", "0", limit, log],
        "limit two": ["taskset", "-c", "0,1", limit, log],
    }
    if BEFORE:
        before = os.path.join(BEFORE, "quon")
        commands["before all"] = [before]
        commands["before one"] = ["taskset", "-c", "0", before]
    times = rounds_of(commands, d, rounds)
    row = {
        "label": label,
        "lines": lines,
        "mb": os.path.getsize(log) / 1e6,
        "wc_ms": statistics.median(times["wc"]) * 1000,
        "all": ratio(times, "all", "wc"),
        "one": ratio(times, "one", "wc"),
        "two": ratio(times, "two", "wc"),
        "all_limit": ratio(times, "all", "limit"),
        "one_limit": ratio(times, "one", "limit one"),
        "two_limit": ratio(times, "two", "limit two"),
        "one_ms": statistics.median(times["one"]) * 1000,
        "all_ms": statistics.median(times["all"]) * 1000,
        "rss": max(peak_kib([quon], d) for _ in range(2)) / 1024,
        "budget": 8 + 64 * distinct / (1 << 20),
        "mawk": None,
        "before": (ratio(times, "all", "before all"), ratio(times, "one", "before one"))
        if BEFORE else None,
    }
    if mawk:
        l1, l2 = limits(d)
        t_awk = run(["mawk", "-v", f"l1={l1}", "-v", f"l2={l2}", "-f",
                     os.path.join(HERE, "tally.awk"), log], d)
        row["mawk"] = t_awk / statistics.median(times["wc"])
    return row


def main():
    cores = len(os.sched_getaffinity(0))
    data = os.path.join(BUILD, "bench", "logs-quick" if QUICK else "logs")  # logs of one size each
    os.makedirs(data, exist_ok=True)
    scale = 10 if QUICK else 1
    m2, m4, m20 = 2_000_000 // scale, 4_000_000 // scale, 20_000_000 // scale
    rows = []

    log = os.path.join(data, "date-order.log")
    make_log(log, m2, 20_000, 730)
    rows.append(measure("date order, 20 k names", board("date-order", log), log, m2, 20_000, 7))
    # The same lines ended by LF alone, as a log written on Linux has them.
    lf_log = os.path.join(data, "date-order-lf.log")
    if not os.path.exists(lf_log) or os.path.getsize(lf_log) == 0:
        with open(log, "rb") as src, open(lf_log, "wb") as dst:
            subprocess.run(["tr", "-d", "\\r"], stdin=src, stdout=dst, check=True)
    rows.append(measure("date order, lines ending LF", board("date-order-lf", lf_log), lf_log, m2,
                        20_000, 7))

    log = os.path.join(data, "random-order.log")
    make_log(log, m2, 20_000, 77, "random")  # 30 of 77 days: 39 % in the window
    d = board("random-order", log, ["Caller 1", "CALLER 2", "caller 3", "Caller 17"],
              ["*.GIF", "F000001.ZIP", "*.DOC", "F0001*.ZIP", "README.*", "F00002.*"])
    rows.append(measure("random order, 39 % counted, lists", d, log, m2, 20_000, 7))

    counted = {}
    for names in (2_000, 20_000, 200_000, 1_000_000, 3_000_000):
        names //= scale
        if MOST_NAMES is not None and names > MOST_NAMES:
            continue
        log = os.path.join(data, f"counted-{names}.log")
        make_log(log, m4, names, 7, "uniform")
        counted[names] = board(f"counted-{names}", log)
        rows.append(measure(f"every line counted, {names:,} names", counted[names], log, m4,
                            names, 5, mawk=names <= 200_000 // scale))

    log = os.path.join(data, "date-order-20m.log")
    make_log(log, m20, 20_000, 730)
    rows.append(measure("20 M lines, date order", board("date-order-20m", log), log, m20, 20_000,
                        3))

    print(f"quon `make bench`: {cores} cores seen; 'all' runs on every one of them, 'one' and "
          f"'two' under taskset; each ratio is to `wc -l` on the same file, and after the / to "
          f"the machine's limit on as many cores.")
    if BEFORE:
        print(f"'now/before': this build's time over that of {BEFORE}, in the same rounds, on all "
              f"cores / one core.")
    print(f"{'log':<38}{'lines':>11}{'MB':>7}{'wc -l':>9}{'all':>14}{'1 core':>14}"
          f"{'2 cores':>14}{'mawk':>8}{'peak RSS':>10}{'budget':>8}"
          + (f"{'now/before':>14}" if BEFORE else ""))
    for r in rows:
        mawk = f"{r['mawk']:.1f}x" if r["mawk"] else "-"
        cells = "".join(f"{r[k]:>7.2f}x/{r[k + '_limit']:.1f}x".rjust(14)
                        for k in ("all", "one", "two"))
        before = f"{r['before'][0]:>8.2f}x/{r['before'][1]:.2f}x" if r["before"] else ""
        print(f"{r['label']:<38}{r['lines']:>11,}{r['mb']:>7.0f}{r['wc_ms']:>7.1f}ms"
              f"{cells}{mawk:>8}{r['rss']:>7.1f}MiB{r['budget']:>5.1f}MiB{before}")

    # The cost of a line as the table grows: one-core runs on the logs of 2 k, 1 M and 3 M names
    # taking turns, so that each ratio compares runs made moments apart.
    small, big, biggest = 2_000 // scale, 1_000_000 // scale, 3_000_000 // scale
    if biggest in counted:
        quon = os.path.join(BUILD, "quon")
        times = rounds_of({n: (["taskset", "-c", "0", quon], counted[n])
                           for n in (small, big, biggest)}, None, 7)
        ns = {n: statistics.median(times[n]) / m4 * 1e9 for n in times}
        print(f"one core, ns a line at {small:,} / {big:,} / {biggest:,} names: "
              f"{ns[small]:.1f} / {ns[big]:.1f} / {ns[biggest]:.1f}; "
              f"{big:,} over {small:,}: {ratio(times, big, small):.2f}x, "
              f"{biggest:,} over {big:,}: {ratio(times, biggest, big):.2f}x")

    # Long lists beside none, on the log with 200 k names, all cores.
    names = 200_000 // scale
    log = os.path.join(data, f"counted-{names}.log")
    quon = os.path.join(BUILD, "quon")
    dirs = {
        "none": board("lists-none", log),
        "10 k exact files": board("lists-exact", log,
                                  file_list=[f"X{i:06d}.ZIP" for i in range(10_000)]),
        "2 k file patterns": board("lists-patterns", log, file_list=(
            [f"X{i:04d}*.ZIP" for i in range(1000)] + [f"*.Q{i:02d}" for i in range(500)] +
            [f"Y{i:03d}.*" for i in range(500)])),
        "10 k users": board("lists-users", log, name_list=[f"Nobody {i}" for i in range(10_000)]),
    }
    times = {}
    for r in range(6):
        for name, d in (dirs.items() if r % 2 else reversed(list(dirs.items()))):
            took = run([quon], d)
            if r > 0:
                times.setdefault(name, []).append(took)
    print(f"{names:,} names, every line counted, all cores, against no lists: " + ", ".join(
        f"{name} {ratio(times, name, 'none'):.2f}x" for name in dirs if name != "none"))

    instruction_rows(data, m2, m4, 2_000 // scale)
    check_rows(data, m20, scale)

    # The bulletin's other forms are made from its places, not from the log: on the largest log
    # a run that writes all three against one that writes none.
    d = board("date-order-20m", os.path.join(data, "date-order-20m.log"))
    forms = [quon, "--utf8", "top.utf8", "--text", "top.txt", "--html", "top.html"]
    times = rounds_of({"forms": forms, "plain": [quon],
                       "forms one": ["taskset", "-c", "0"] + forms,
                       "plain one": ["taskset", "-c", "0", quon]}, d, 5)
    print(f"{m20:,} lines, the bulletin with its UTF-8, text and page forms against it alone: "
          f"{ratio(times, 'forms', 'plain'):.2f}x all cores, "
          f"{ratio(times, 'forms one', 'plain one'):.2f}x one core")

    rotated_rows(data, m20)
    one_line_rows(data)

    # The hostile shapes, each against its ordinary counterpart, on every core and on one.
    if not HOSTILE:
        return
    hostile = []
    plain = os.path.join(data, "date-order.log")
    zeros = os.path.join(data, "date-order-zero-tail.log")
    if not os.path.exists(zeros) or os.path.getsize(zeros) == 0:
        with open(plain, "rb") as src, open(zeros, "wb") as dst:
            shutil.copyfileobj(src, dst)
            block = bytes(1 << 20)
            for _ in range(1000 // scale):
                dst.write(block)
    hostile.append((f"{1000 // scale} MB of 00 bytes after the date-order log",
                    board("zero-tail", zeros), board("date-order", plain)))

    crafted_names = 80_000 // scale
    crafted = os.path.join(data, f"crafted-{crafted_names}.log")
    make_log(crafted, m2, crafted_names, 7, "crafted")
    uniform = os.path.join(data, f"hex-{crafted_names}.log")
    make_log(uniform, m2, crafted_names, 7, "hex")
    hostile.append((f"{crafted_names:,} names crowding one hash corner", board("crafted", crafted),
                    board("uniform", uniform)))

    many = 1_000_000 // scale
    log = os.path.join(data, f"counted-{many}.log")
    make_log(log, m4, many, 7, "uniform")
    patterns = 200_000 // scale
    hostile.append((f"{patterns:,} patterns, * in base and extension, {many:,} names",
                    board("patterns-both", log, file_list=(
                        [f"X{i:06d}*.Q*" for i in range(patterns // 2)] +
                        [f"*{i:06d}.*Z" for i in range(patterns // 2)])),
                    board(f"counted-{many}", log)))
    print("hostile shapes against their ordinary counterparts (all cores / one core):")
    for label, bad, good in hostile:
        times = rounds_of({"bad": [quon], "good": ([quon], good),
                           "bad one": ["taskset", "-c", "0", quon],
                           "good one": (["taskset", "-c", "0", quon], good)}, bad, 5)
        print(f"  {label:<58}{ratio(times, 'bad', 'good'):>6.2f}x"
              f"{ratio(times, 'bad one', 'good one'):>7.2f}x")


def instructions(argv, cwd):
    """The instructions a command runs, by callgrind (exact, and free of the machine's load)."""
    if shutil.which("valgrind") is None:
        return None
    out = subprocess.run(["taskset", "-c", "0", "valgrind", "--tool=callgrind",
                          "--callgrind-out-file=/dev/null"] + argv,
                         cwd=cwd, capture_output=True, text=True).stderr
    for line in out.splitlines():
        if "Collected" in line or "refs:" in line:
            return int(line.split()[-1].replace(",", ""))
    return None


def instruction_rows(data, m2, m4, few):
    """Instructions a line on one thread (one core, so one scan thread), quon and the limit, on
    the 2 M-line logs."""
    quon = os.path.join(BUILD, "quon")
    limit = os.path.join(BUILD, "quon_lfcount")
    cells = []
    for label, name, lines in (("date order", "date-order", m2),
                               ("date order, LF", "date-order-lf", m2),
                               ("random order, lists", "random-order", m2),
                               (f"every line counted, {few:,} names", f"counted-{few}", m4)):
        d = os.path.join(BUILD, "bench", name)
        log = os.path.join(data, name + ".log")
        q = instructions([quon], d)
        l = instructions([limit, log], d)
        if q is None or l is None:
            print("instructions a line: valgrind is not installed")
            return
        cells.append(f"{label} {q / lines:.0f} (the limit {l / lines:.0f})")
    print("instructions a line, one thread (callgrind): " + ", ".join(cells))


def rotated_rows(data, m20):
    """The 20 M-line log as one file, as ten rotated plain files (dl.log.9 ... dl.log.1 and the
    log) and as nine rotated .gz files and the log, read with --rotated; the .gz set beside zcat
    of the same files."""
    quon = os.path.join(BUILD, "quon")
    single = os.path.join(data, "date-order-20m.log")
    sets = {}
    for kind in ("plain", "gz"):
        d = os.path.join(data, f"rotated-{kind}")
        sets[kind] = d
        if os.path.exists(os.path.join(d, "dl.log")):
            continue
        os.makedirs(d, exist_ok=True)
        with open(single, "rb") as f:
            lines = f.readlines()
        part = (len(lines) + 9) // 10
        for k in range(10):
            n = 9 - k  # the oldest part has the highest number
            name = "dl.log" if n == 0 else f"dl.log.{n}"
            path = os.path.join(d, name)
            with open(path, "wb") as out:
                out.writelines(lines[k * part:(k + 1) * part])
            if kind == "gz" and n > 0:
                subprocess.run(["gzip", "-f", path], check=True)
        del lines
    one = board("rotated-single", single)
    plain = board("rotated-plain", os.path.join(sets["plain"], "dl.log"))
    gz = board("rotated-gz", os.path.join(sets["gz"], "dl.log"))
    zcat = ["sh", "-c", "zcat " + " ".join(
        os.path.join(sets["gz"], f"dl.log.{n}.gz") for n in range(9, 0, -1)) + " >/dev/null"]
    times = rounds_of({"one": [quon], "plain": ([quon, "--rotated"], plain),
                       "gz": ([quon, "--rotated"], gz), "zcat": (zcat, gz)}, one, 3)
    med = {k: statistics.median(v) * 1000 for k, v in times.items()}
    print(f"{m20:,} lines, all cores, with --rotated: 10 plain files {ratio(times, 'plain', 'one'):.2f}x "
          f"the single file ({med['plain']:.0f} against {med['one']:.0f} ms); 9 .gz files and the "
          f"log {med['gz']:.0f} ms, zcat of those 9 alone {med['zcat']:.0f} ms")


def one_line_rows(data):
    """A log of one line: the run's own cost, the syncs that put its files on the disk included
    (each new file before its rename, then the directory), the bulletin alone and with its three
    forms; with --before, against the build before."""
    quon = os.path.join(BUILD, "quon")
    log = os.path.join(data, "one-line.log")
    with open(log, "wb") as f:
        f.write(b"(D),AL,01-01-2026,1,A.ZIP\r\n")
    d = board("one-line", log)
    forms = ["--utf8", "top.utf8", "--text", "top.txt", "--html", "top.html"]
    commands = {"alone": [quon], "forms": [quon] + forms}
    if BEFORE:
        before = os.path.join(BEFORE, "quon")
        commands["before alone"] = [before]
        commands["before forms"] = [before] + forms
    times = rounds_of(commands, d, 21)
    med = {k: statistics.median(v) * 1000 for k, v in times.items()}
    text = (f"a log of one line: {med['alone']:.2f} ms the bulletin alone, {med['forms']:.2f} ms "
            f"with its three forms")
    if BEFORE:
        text += (f"; against the build before {ratio(times, 'alone', 'before alone'):.2f}x and "
                 f"{ratio(times, 'forms', 'before forms'):.2f}x ({med['before alone']:.2f} and "
                 f"{med['before forms']:.2f} ms)")
    print(text)


def names_of(log, most):
    """The first `most` distinct file names of a log."""
    names = {}
    with open(log, "rb") as f:
        for line in f:
            fields = line.split(b",")
            if len(fields) > 4:
                names.setdefault(fields[4].decode("latin-1"), None)
                if len(names) == most:
                    break
    return list(names)


def check_rows(data, m20, scale):
    """--check against a run of one thread (one core) on the same board: 20 M lines asked of 100
    names, 1 M lines of 10,000 names asked of each, and a log of one 1 GiB line, with the peak
    memory of both."""
    quon = os.path.join(BUILD, "quon")
    log20 = os.path.join(data, "date-order-20m.log")
    log1 = os.path.join(data, "check-1m-10k.log")
    make_log(log1, 1_000_000 // scale, 10_000 // scale, 30)
    long_line = os.path.join(data, "one-long-line.log")
    if not os.path.exists(long_line) or os.path.getsize(long_line) == 0:
        with open(long_line, "wb") as f:
            f.write(b"(D),Caller 1,12-20-2026,1,A.ZIP,")
            chunk = b"x" * (1 << 20)
            for _ in range(1024 // scale):
                f.write(chunk)
            f.write(b"\r\n")
    print("--check against a one-thread run of the same board: all cores / one core; peak RSS of "
          "the check and of the run")
    for label, log, names, rounds in (
            (f"{m20:,} lines, 100 NAMEs", log20, names_of(log20, 20_000)[::200], 3),
            (f"{1_000_000 // scale:,} lines, {10_000 // scale:,} NAMEs", log1,
             names_of(log1, 10_000 // scale), 3),
            (f"one line of {1024 // scale} MiB, 1 NAME", long_line, ["A.ZIP"], 2)):
        d = board("check-" + os.path.basename(log).removesuffix(".log"), log)
        check = [quon, "--check"] + names
        times = rounds_of({"check": check, "check one": ["taskset", "-c", "0"] + check,
                           "one": ["taskset", "-c", "0", quon]}, d, rounds)
        print(f"  {label:<38}{ratio(times, 'check', 'one'):>7.2f}x /"
              f"{ratio(times, 'check one', 'one'):>5.2f}x"
              f"{peak_kib(check, d) / 1024:>9.1f} MiB /{peak_kib([quon], d) / 1024:>6.1f} MiB")


if __name__ == "__main__":
    main()
