#!/usr/bin/env python3
"""Times tesmar, the floor and the peers on the same freshly made folders.

Every timed run gets a new folder of empty files made just before it, on the
same file system; the tools take turns run by run (the order rotates each
round) so that noise from other work on the machine hits them alike. Each
tool's log goes to a file outside the folder. After each run the folder is
checked against the expected names, so a tool that renames wrongly fails the
benchmark instead of looking fast.
"""
import argparse
import datetime
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Debian's own Python for the Python peer, the one a fresh machine has.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

TOOLS = ["floor", "tesmar", "tesmar-plain", "dialog", "tesmar-prefix", "perl-rename", "mmv", "python"]
PEERS = ["perl-rename", "mmv", "python"]
OURS = ["tesmar", "tesmar-plain", "dialog"]
TOOL_TITLES = {
    "floor": "floor (renameat2 loop)",
    "tesmar": "tesmar (command line, journaled)",
    "tesmar-plain": "tesmar --no-journal",
    "dialog": "tesmar, the dialog's way",
    "tesmar-prefix": "tesmar --prefix new_ (journaled), beside --map",
    "perl-rename": "Perl rename",
    "mmv": "mmv",
    "python": "Python os.rename loop",
}

# Each workload: its rule in words, the expected new name of a name (None:
# unchanged), and every tool's command line.
WORKLOADS = {
    "a": {
        "title": "(a) prefix 'new_'",
        "rule": lambda name: "new_" + name,
        "args": {
            "floor": ["--prefix", "new_"],
            "tesmar": ["--prefix", "new_"],
            "perl-rename": "s/^/new_/",
            "mmv": ["*", "new_#1"],
            "python": ["--prefix", "new_"],
        },
    },
    "b": {
        "title": "(b) 'IMG_' removed, lower-case name",
        "rule": lambda name: name.replace("IMG_", "").lower(),
        "args": {
            "floor": ["--find", "IMG_", "--lower"],
            "tesmar": ["--find", "IMG_", "--case", "lower-name"],
            "perl-rename": "s/IMG_//g; $_ = lc",
            "mmv": ["IMG_*.*", "#l1.#l2"],
            "python": ["--find", "IMG_", "--lower"],
        },
    },
    "c": {
        "title": "(c) only '.png' (1 in 10), prefix 'new_'",
        "rule": lambda name: "new_" + name if name.lower().endswith(".png") else None,
        "args": {
            "floor": ["--ext", ".png", "--prefix", "new_"],
            "tesmar": ["--ext", ".png", "--prefix", "new_"],
            "perl-rename": r"s/^/new_/ if /\.png\z/i",
            "mmv": ["*.PNG", "new_#1.PNG"],
            "python": ["--ext", ".png", "--prefix", "new_"],
        },
    },
    # (a)'s job done by a pattern, and a numbering in natural order: tesmar's
    # own options, against the floor's plain prefix.
    "regex": {
        "title": "(a) as --regex '^' -> 'new_'",
        "rule": lambda name: "new_" + name,
        "args": {
            "floor": ["--prefix", "new_"],
            "tesmar": ["--regex", "--find", "^", "--replace", "new_"],
        },
    },
    # (a) with the names put in NFC as well: ASCII names are in every form
    # already, so the form costs no more than its quick check.
    "normalize": {
        "title": "(a) with --normalize=nfc (ASCII names)",
        "rule": lambda name: "new_" + name,
        "args": {
            "floor": ["--prefix", "new_"],
            "tesmar": ["--prefix", "new_", "--normalize=nfc"],
        },
    },
    "number": {
        "title": "--number --prefix '{n:6}_' (floor: prefix 'new_')",
        "rule": lambda name: "%06d_%s" % (int(name[4:10]), name),
        "rules": {"floor": lambda name: "new_" + name},
        "args": {
            "floor": ["--prefix", "new_"],
            "tesmar": ["--number", "--prefix", "{n:6}_"],
        },
    },
}


# tesmar --map renames as (a) does, from a file of pairs written before the
# timer starts; the journaled --prefix run takes its turn in the same rounds.
WORKLOADS["map"] = {
    "title": "(a) as --map of OLD<TAB>NEW pairs",
    "rule": WORKLOADS["a"]["rule"],
    "pairs": True,
    "args": {
        "floor": ["--prefix", "new_"],
        "tesmar": ["--map", "PAIRS"],
        "tesmar-prefix": ["--prefix", "new_"],
    },
}


def entry_names(count):
    """IMG_000001.JPG ...; one name in ten ends in .PNG."""
    return ["IMG_%06d.%s" % (i, "PNG" if i % 10 == 0 else "JPG") for i in range(1, count + 1)]


def command(tool, workload, build_dir):
    args = WORKLOADS[workload]["args"]
    if tool == "floor":
        return [os.path.join(build_dir, "bench", "bench_floor")] + args["floor"]
    if tool == "tesmar":
        return [os.path.join(build_dir, "cli", "tesmar")] + args["tesmar"]
    if tool == "tesmar-prefix":
        return [os.path.join(build_dir, "cli", "tesmar")] + args["tesmar-prefix"]
    if tool == "tesmar-plain":
        return [os.path.join(build_dir, "cli", "tesmar"), "--no-journal"] + args["tesmar"]
    if tool == "dialog":
        return [os.path.join(build_dir, "bench", "bench_dialog_way")] + args["tesmar"]
    if tool == "perl-rename":
        # Names come on standard input: a glob of 400,000 names would not fit
        # on one command line.
        return ["sh", "-c", 'ls -U | rename -v "$1"', "sh", args["perl-rename"]]
    if tool == "mmv":
        return ["mmv", "-v"] + args["mmv"]
    if tool == "python":
        return [PYTHON, os.path.join(HERE, "peer_python.py")] + args["python"]
    raise ValueError(tool)


def remove_folder(path):
    if os.path.isdir(path):
        shutil.rmtree(path)


# Whether folders are made with their names in a shuffled order (see --shuffled).
SHUFFLED = False


def make_folder(path, names):
    remove_folder(path)
    os.makedirs(path)
    if SHUFFLED:
        # tmpfs lists the newest entry first: made in a shuffled order, the
        # names are listed in one, as a file system of hashed folders does.
        names = list(names)
        random.Random(0).shuffle(names)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names:
            os.close(os.open(name, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644, dir_fd=fd))
    finally:
        os.close(fd)
    # Write the new folder out now, so that no tool pays for it.
    os.sync()


def peak_rss_kib(time_output):
    with open(time_output, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1])
    return None


def line_count(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def runs_on(tool, workload):
    """Whether the tool has a command for the workload."""
    args = WORKLOADS[workload]["args"]
    return tool in args or (tool in ("tesmar-plain", "dialog") and "tesmar" in args and workload in ("a", "b", "c"))


def rule_of(tool, workload):
    return WORKLOADS[workload].get("rules", {}).get(tool, WORKLOADS[workload]["rule"])


def state_folder(work_dir):
    """Where tesmar keeps its journals during the benchmark: emptied before
    each run, so that no run pays for the ones before it."""
    return os.path.join(work_dir, "state")


def timed_run(tool, workload, names, expected, work_dir, build_dir):
    """One run on a fresh folder: (seconds, peak RSS KiB, error or None)."""
    remove_folder(state_folder(work_dir))
    folder = os.path.join(work_dir, "folder")
    log = os.path.join(work_dir, "log.txt")
    time_output = os.path.join(work_dir, "time.txt")
    make_folder(folder, names)
    cmd = ["/usr/bin/time", "-v", "-o", time_output] + command(tool, workload, build_dir)
    if "PAIRS" in cmd:
        # The pairs of --map, written out before the timer starts.
        pairs = os.path.join(work_dir, "pairs.tsv")
        rule = rule_of(tool, workload)
        with open(pairs, "w", encoding="utf-8") as f:
            f.writelines("%s\t%s\n" % (n, rule(n)) for n in names if rule(n) not in (None, n))
        os.sync()
        cmd = [pairs if part == "PAIRS" else part for part in cmd]
    with open(log, "wb") as out, open(os.path.join(work_dir, "stderr.txt"), "wb") as err:
        start = time.perf_counter()
        status = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        seconds = time.perf_counter() - start
    error = None
    if status != 0:
        with open(os.path.join(work_dir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            error = "exit status %d: %s" % (status, f.read().strip()[-500:])
    elif sorted(os.listdir(folder)) != expected:
        error = "the folder does not hold the expected names afterwards"
    else:
        renamed = sum(1 for n in names if rule_of(tool, workload)(n) not in (None, n))
        if line_count(log) < renamed:
            error = "%d log lines for %d renames" % (line_count(log), renamed)
    return seconds, peak_rss_kib(time_output), error


def instructions_per_entry(tool, sizes, work_dir, build_dir, workload="a"):
    """User-space instructions per entry of a workload under callgrind: the
    difference between two folder sizes, so that start-up drops out."""
    import re
    counts = []
    for entries in sizes:
        remove_folder(state_folder(work_dir))
        names = entry_names(entries)
        folder = os.path.join(work_dir, "folder")
        make_folder(folder, names)
        # all-non-file: code made at run time (PCRE2's JIT) is counted too.
        cmd = ["valgrind", "--tool=callgrind", "--smc-check=all-non-file",
               "--callgrind-out-file=" + os.path.join(work_dir, "callgrind.out")] + command(tool, workload, build_dir)
        with open(os.path.join(work_dir, "log.txt"), "wb") as out:
            result = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.PIPE, text=True)
        found = re.search(r"Collected : ([0-9]+)", result.stderr)
        if result.returncode != 0 or not found:
            return None
        counts.append(int(found.group(1)))
    remove_folder(os.path.join(work_dir, "folder"))
    return (counts[1] - counts[0]) / (sizes[1] - sizes[0])


def bytes_read_by(cmd, cwd):
    """(seconds, bytes the command read): a reaped child's reads are added to
    its parent's rchar in /proc/self/io."""
    def rchar():
        with open("/proc/self/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
        return 0
    before = rchar()
    start = time.perf_counter()
    status = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    return seconds, rchar() - before, status


def history_cost(journals, entries, runs, work_dir, build_dir):
    """A run in a folder of one file, beside an empty history and beside
    journals journals of an entries-entry run: {label: (median s, median
    bytes read)}, or an error."""
    tesmar = os.path.join(build_dir, "cli", "tesmar")
    big = os.path.join(work_dir, "history-big")
    one = os.path.join(work_dir, "history-one")
    results = {}
    for label, count in (("empty history", 0), ("%d journals of %s entries" % (journals, format(entries, ",")), journals)):
        remove_folder(state_folder(work_dir))
        if count:
            make_folder(big, entry_names(entries))
            for i in range(count):
                # Runs and their undos, each a journal of the whole folder.
                cmd = [tesmar, "--undo"] if i % 2 else [tesmar, "--prefix", "x_"]
                status = subprocess.run(cmd, cwd=big, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode
                if status != 0:
                    return "making the history: exit status %d" % status
            remove_folder(big)
        # The index as a run leaves it: one run to warm it.
        times, reads = [], []
        for round_number in range(runs + 1):
            make_folder(one, ["only.txt"])
            seconds, read, status = bytes_read_by([tesmar, "--prefix", "y_"], one)
            if status != 0:
                return "the one-file run: exit status %d" % status
            if round_number:
                times.append(seconds)
                reads.append(read)
        results[label] = (statistics.median(times), statistics.median(reads))
    remove_folder(one)
    remove_folder(state_folder(work_dir))
    return results


def undo_memory_figures(work_dir, build_dir, entries):
    """Peak RSS (MiB) of a run over entries and of its undo; None where one
    failed or the undo did not give back every name."""
    tesmar = os.path.join(build_dir, "cli", "tesmar")
    remove_folder(state_folder(work_dir))
    folder = os.path.join(work_dir, "folder")
    make_folder(folder, entry_names(entries))
    time_output = os.path.join(work_dir, "time.txt")
    peaks = {}
    for what, args in (("run", ["--prefix", "new_"]), ("undo", ["--undo"])):
        status = subprocess.run(["/usr/bin/time", "-v", "-o", time_output, tesmar] + args, cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        peaks[what] = peak_rss_kib(time_output) / 1024 if status == 0 else None
    if sorted(os.listdir(folder)) != sorted(entry_names(entries)):
        peaks["undo"] = None
    remove_folder(folder)
    remove_folder(state_folder(work_dir))
    return peaks


def machine_description(work_dir):
    model = "unknown CPU"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    fs_type = "unknown"
    try:
        fs_type = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", work_dir],
                                 capture_output=True, text=True).stdout.strip() or fs_type
    except OSError:
        pass
    return "%s, %d cores, Linux %s, work folder on %s" % (model, os.cpu_count() or 0,
                                                         platform.release(), fs_type)


def git_commit():
    try:
        result = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                                capture_output=True, text=True)
        return result.stdout.strip() or "unknown"
    except OSError:
        return "unknown"


def run_micro(build_dir, min_time):
    """Google Benchmark results by name, or None when bench_micro is missing."""
    program = os.path.join(build_dir, "bench", "bench_micro")
    if not os.path.exists(program):
        return None
    result = subprocess.run([program, "--benchmark_format=json",
                             "--benchmark_min_time=%g" % min_time],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)["benchmarks"]


def write_chart(path, rows, tools, workload_keys, labels):
    """Two panels of clustered bars, one cluster per workload: each tool's
    time as a multiple of the floor's (median of run ratios), with the 1.10
    target drawn in, and its peak resident memory."""
    data = path + ".dat"
    with open(data, "w", encoding="utf-8") as f:
        for value in ("ratio", "rss"):
            f.write("workload " + " ".join('"%s"' % TOOL_TITLES[t] for t in tools) + "\n")
            for key in workload_keys:
                f.write('"%s" ' % labels[key] + " ".join(
                    "%.4f" % rows[key][t][value] if t in rows[key] else "NaN" for t in tools) + "\n")
            f.write("\n\n")
    columns = len(tools) + 1
    script = "\n".join([
        'set terminal pngcairo size 1000,760 font "DejaVu Sans,10"',
        'set output "%s"' % path,
        'set style data histograms',
        'set style histogram clustered gap 1',
        'set style fill solid 0.85 border -1',
        'set boxwidth 0.9',
        'set grid ytics',
        'set key outside right top vertical noenhanced',
        'set xtics noenhanced',
        'set yrange [0:*]',
        'set multiplot layout 2,1 title "Renaming freshly made folders of empty files (medians of interleaved runs)"',
        'set title "wall time as a multiple of the floor (run by run); the line is the 1.10 target"',
        'set ylabel "x floor"',
        'plot for [i=2:%d] "%s" index 0 using i:xtic(1) title columnheader(i), '
        '1.1 with lines dashtype 2 linecolor rgb "black" linewidth 1.5 notitle' % (columns, data),
        'set title "peak resident memory"',
        'set ylabel "MiB"',
        'plot for [i=2:%d] "%s" index 1 using i:xtic(1) title columnheader(i)' % (columns, data),
        'unset multiplot',
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--growth-entries", type=int, default=None,
                        help="entries of the growth workload (default: 4 x --entries)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build", "bench-work"))
    parser.add_argument("--out-dir", default=os.path.join(ROOT, "docs"))
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--workloads", default="a,b,c,regex,normalize,number,map,growth,history,undo")
    parser.add_argument("--history-journals", type=int, default=50,
                        help="journals of the full history beside the one-file run")
    parser.add_argument("--undo-entries", type=int, default=1000000,
                        help="entries of the run and the undo whose peak memory 'undo' compares")
    parser.add_argument("--micro-min-time", type=float, default=0.5)
    parser.add_argument("--shuffled", action="store_true",
                        help="make each folder's names in a shuffled order, so that it is listed in no order")
    parser.add_argument("--instructions", default="3000,30000",
                        help="two folder sizes for the instruction count of (a) under callgrind; "
                             "'none' skips it")
    args = parser.parse_args()
    global SHUFFLED
    SHUFFLED = args.shuffled

    tools = [t for t in args.tools.split(",") if t]
    unknown = [t for t in tools if t not in TOOLS]
    if unknown or "floor" not in tools:
        parser.error("tools are %s, and the floor is always one of them" % ", ".join(TOOLS))
    growth_entries = args.growth_entries or 4 * args.entries
    plan = []  # (key, workload, entries)
    for key in args.workloads.split(","):
        if key in WORKLOADS:
            plan.append((key, key, args.entries))
        elif key == "growth":
            plan.append(("a-growth", "a", growth_entries))
        elif key in ("history", "undo"):
            pass
        else:
            parser.error("unknown workload %r" % key)

    work_dir = os.path.abspath(args.work_dir)
    os.environ["XDG_STATE_HOME"] = state_folder(work_dir)
    args.build_dir = os.path.abspath(args.build_dir)
    os.makedirs(work_dir, exist_ok=True)
    os.makedirs(args.out_dir, exist_ok=True)
    started = datetime.datetime.now(datetime.timezone.utc)
    commit = git_commit()  # the binaries were built from this one
    loads = []
    failures = []
    runs_csv = ["workload,entries,round,tool,seconds,peak_rss_kib"]
    rows = {}
    titles = {}
    for key, workload, entries in plan:
        titles[key] = "%s, %s entries" % (WORKLOADS[workload]["title"], format(entries, ","))
        names = entry_names(entries)
        expected = {}
        for tool in tools:
            rule = rule_of(tool, workload)
            expected[tool] = sorted(n if rule(n) is None else rule(n) for n in names)
        times = {t: [] for t in tools}
        rss = {t: [] for t in tools}
        ratios = {t: [] for t in tools}
        for round_number in range(args.runs):
            loads.append(os.getloadavg()[0])
            order = tools[round_number % len(tools):] + tools[:round_number % len(tools)]
            order = [t for t in order if runs_on(t, workload)]
            this_round = {}
            for tool in order:
                seconds, peak, error = timed_run(tool, workload, names, expected[tool], work_dir, args.build_dir)
                if error:
                    failures.append("%s on %s: %s" % (tool, titles[key], error))
                    continue
                this_round[tool] = seconds
                times[tool].append(seconds)
                if peak is not None:
                    rss[tool].append(peak)
                runs_csv.append("%s,%d,%d,%s,%.6f,%s" % (key, entries, round_number + 1, tool, seconds,
                                                         peak if peak is not None else ""))
            if "floor" in this_round:
                for tool, seconds in this_round.items():
                    ratios[tool].append(seconds / this_round["floor"])
            print("%s round %d/%d: %s" % (key, round_number + 1, args.runs,
                                          ", ".join("%s %.3fs" % (t, this_round[t]) for t in order if t in this_round)),
                  file=sys.stderr, flush=True)
        rows[key] = {}
        for tool in tools:
            if times[tool]:
                rows[key][tool] = {
                    "median": statistics.median(times[tool]),
                    "ratio": statistics.median(ratios[tool]) if ratios[tool] else float("nan"),
                    "rss": statistics.median(rss[tool]) / 1024 if rss[tool] else float("nan"),
                }
    remove_folder(os.path.join(work_dir, "folder"))
    loads.append(os.getloadavg()[0])

    history = None
    if "history" in args.workloads.split(",") and "tesmar" in tools:
        history = history_cost(args.history_journals, args.entries, args.runs, work_dir, args.build_dir)
        if isinstance(history, str):
            failures.append("tesmar beside a history: " + history)
            history = None
    undo_peaks = None
    if "undo" in args.workloads.split(",") and "tesmar" in tools:
        undo_peaks = undo_memory_figures(work_dir, args.build_dir, args.undo_entries)
        if not (undo_peaks["run"] and undo_peaks["undo"]):
            failures.append("tesmar --undo of %s entries failed" % format(args.undo_entries, ","))

    micro = run_micro(args.build_dir, args.micro_min_time)
    instructions = {}
    if args.instructions != "none" and shutil.which("valgrind"):
        sizes = [int(n) for n in args.instructions.split(",")]
        for tool in ("floor",) + tuple(OURS):
            if tool in tools:
                instructions[tool] = instructions_per_entry(tool, sizes, work_dir, args.build_dir)
        # tesmar's own options, each against its plain run's count (below).
        if "tesmar" in tools:
            for workload in ("regex", "normalize", "number"):
                if workload in [w for _, w, _ in plan]:
                    instructions["tesmar " + workload] = instructions_per_entry(
                        "tesmar", sizes, work_dir, args.build_dir, workload)

    # The report.
    out = []
    out.append("Measured %s on %s; commit %s." % (started.strftime("%Y-%m-%d %H:%M UTC"),
                                                 machine_description(work_dir), commit))
    out.append("%d interleaved runs per tool and workload; 1-minute load average seen: %.2f to %.2f."
               % (args.runs, min(loads), max(loads)))
    out.append("")
    out.append("| workload | tool | median wall time (s) | × floor (median of run ratios) | peak RSS (MiB) |")
    out.append("|---|---|---:|---:|---:|")
    for key, _, _ in plan:
        for tool in tools:
            if tool in rows[key]:
                r = rows[key][tool]
                out.append("| %s | %s | %.3f | %.2f | %.1f |" % (titles[key], TOOL_TITLES[tool], r["median"],
                                                                 r["ratio"], r["rss"]))
    growth = {}
    if "a" in rows and "a-growth" in rows:
        out.append("")
        out.append("| tool | (a) at %s (s) | (a) at %s (s) | growth (target ≤ %.1f×) |"
                   % (format(args.entries, ","), format(growth_entries, ","), 1.1 * growth_entries / args.entries))
        out.append("|---|---:|---:|---:|")
        for tool in tools:
            if tool in rows["a"] and tool in rows["a-growth"]:
                growth[tool] = rows["a-growth"][tool]["median"] / rows["a"][tool]["median"]
                out.append("| %s | %.3f | %.3f | %.2f× |" % (TOOL_TITLES[tool], rows["a"][tool]["median"],
                                                            rows["a-growth"][tool]["median"], growth[tool]))
    if history:
        out.append("")
        out.append("| tesmar --prefix y_ in a folder of one file, beside | median wall time (s) | bytes read |")
        out.append("|---|---:|---:|")
        for label, (seconds, read) in history.items():
            out.append("| %s | %.4f | %s |" % (label, seconds, format(int(read), ",")))
    if undo_peaks:
        out.append("")
        out.append("| %s entries | peak RSS (MiB) |" % format(args.undo_entries, ","))
        out.append("|---|---:|")
        for what, title in (("run", "tesmar --prefix new_"), ("undo", "tesmar --undo")):
            out.append("| %s | %s |" % (title, "%.1f" % undo_peaks[what] if undo_peaks[what] else "failed"))
    if instructions:
        out.append("")
        out.append("| tool | instructions per entry on (a), callgrind, %s minus %s entries |"
                   % tuple(format(int(n), ",") for n in reversed(args.instructions.split(","))))
        out.append("|---|---:|")
        for tool, count in instructions.items():
            title = TOOL_TITLES.get(tool) or "%s (%s)" % (TOOL_TITLES["tesmar"], WORKLOADS[tool.split()[1]]["title"])
            out.append("| %s | %s |" % (title, "%.0f" % count if count is not None else "failed"))
    per_name_ns = None
    if micro:
        out.append("")
        out.append("| micro-benchmark | time per call |")
        out.append("|---|---:|")
        for b in micro:
            if b.get("run_type", "iteration") != "iteration":
                continue
            if b["name"].startswith("ComputeNewName"):
                ns = 1e9 / b["items_per_second"]
                if b["name"].startswith("ComputeNewNameEveryOption"):
                    per_name_ns = max(per_name_ns or 0.0, ns)
                out.append("| %s | %.0f ns per name |" % (b["name"], ns))
            else:
                out.append("| %s | %.1f %s |" % (b["name"], b["real_time"], b["time_unit"]))

    # The targets, where this run has the figures for them.
    checks = []
    for tool in OURS:
        if tool not in tools:
            continue
        worst = [rows[k][tool]["ratio"] for k in ("a", "b", "c", "regex", "number") if k in rows and tool in rows[k]]
        if worst:
            checks.append(("%s ≤ 1.10× the floor on every workload" % TOOL_TITLES[tool],
                           "worst %.2f×" % max(worst), max(worst) <= 1.10))
        slower = [(k, p) for k in rows for p in PEERS
                  if tool in rows[k] and p in rows[k] and rows[k][tool]["median"] >= rows[k][p]["median"]]
        if any(p in tools for p in PEERS):
            checks.append(("%s faster than every peer on every workload" % TOOL_TITLES[tool],
                           "slower than " + ", ".join("%s on %s" % (p, k) for k, p in slower) if slower else "yes",
                           not slower))
        if tool in growth:
            checks.append(("%s growth ≤ %.1f×" % (TOOL_TITLES[tool], 1.1 * growth_entries / args.entries),
                           "%.2f×" % growth[tool], growth[tool] <= 1.1 * growth_entries / args.entries))
        if "a" in rows and tool in rows["a"]:
            peers = [p for p in ("perl-rename", "mmv") if p in rows["a"]]
            if peers:
                limit = min(rows["a"][p]["rss"] for p in peers)
                checks.append(("%s peak RSS on (a) below mmv and Perl rename" % TOOL_TITLES[tool],
                               "%.1f MiB against %.1f MiB" % (rows["a"][tool]["rss"], limit),
                               rows["a"][tool]["rss"] < limit))
        if tool in ("tesmar", "tesmar-plain") and "a" in rows and tool in rows["a"]:
            # The command line's own: its memory, and its time on the plain run.
            checks.append(("%s peak RSS on (a) ≤ 12 MiB" % TOOL_TITLES[tool],
                           "%.1f MiB" % rows["a"][tool]["rss"], rows["a"][tool]["rss"] <= 12.0))
            checks.append(("%s ≤ 1.03× the floor on (a)" % TOOL_TITLES[tool],
                           "%.2f×" % rows["a"][tool]["ratio"], rows["a"][tool]["ratio"] <= 1.03))
    if "map" in rows and "tesmar" in rows["map"] and "tesmar-prefix" in rows["map"]:
        mapped = rows["map"]["tesmar"]["median"]
        prefixed = rows["map"]["tesmar-prefix"]["median"]
        checks.append(("tesmar --map ≤ 1.10× the journaled --prefix run over the same folder (medians)",
                       "%.3f s against %.3f s (%.2f×)" % (mapped, prefixed, mapped / prefixed),
                       mapped <= 1.10 * prefixed))
    if history:
        # The history costs its index and a few bytes of each journal.
        full = max(read for _, read in history.values())
        empty = min(read for _, read in history.values())
        limit = empty + 64 * 1024 + args.history_journals * 1024
        checks.append(("the one-file run beside a full history reads ≤ %s bytes more than beside none"
                       % format(limit - empty, ","), "%s more" % format(int(full - empty), ","), full <= limit))
    if undo_peaks and undo_peaks["run"] and undo_peaks["undo"]:
        checks.append(("the undo's peak RSS ≤ 1.5× the run's at %s entries" % format(args.undo_entries, ","),
                       "%.1f MiB against %.1f MiB (%.2f×)" % (undo_peaks["undo"], undo_peaks["run"],
                                                              undo_peaks["undo"] / undo_peaks["run"]),
                       undo_peaks["undo"] <= 1.5 * undo_peaks["run"]))
    floor_count = instructions.get("floor")
    for tool in OURS:
        if floor_count and instructions.get(tool):
            checks.append(("%s instructions per entry ≤ the floor's" % TOOL_TITLES[tool],
                           "%.0f against %.0f" % (instructions[tool], floor_count),
                           instructions[tool] <= floor_count))
    # Both journaled: the option's run against the journaled plain run.
    plain_count = instructions.get("tesmar")
    # A form asked for on names already in it costs no more than its check.
    limits = {"regex": 2.0, "number": 2.0, "normalize": 1.05}
    for workload, limit in limits.items():
        count = instructions.get("tesmar " + workload)
        if count and plain_count:
            checks.append(("tesmar %s ≤ %g× the journaled plain run's instructions per entry" % (workload, limit),
                           "%.0f against %.0f" % (count, plain_count), count <= limit * plain_count))
    if per_name_ns is not None:
        checks.append(("ComputeNewName < 200 ns per typical name", "slowest case mode %.0f ns" % per_name_ns,
                       per_name_ns < 200))
    if checks:
        out.append("")
        if args.entries != 100000:
            out.append("The targets are set for 100,000 entries; this run had %s." % format(args.entries, ","))
            out.append("")
        out.append("| target | figure | met |")
        out.append("|---|---|---|")
        for what, figure, met in checks:
            out.append("| %s | %s | %s |" % (what, figure, "yes" if met else "**no**"))
    if failures:
        out.append("")
        out.append("Failed runs (left out of the figures):")
        out.extend("- " + f for f in failures)

    report = "\n".join(out) + "\n"
    sys.stdout.write(report)
    with open(os.path.join(args.out_dir, "benchmark.md"), "w", encoding="utf-8") as f:
        f.write(report)
    with open(os.path.join(args.out_dir, "benchmark-runs.csv"), "w", encoding="utf-8") as f:
        f.write("\n".join(runs_csv) + "\n")
    chart_keys = [k for k, _, _ in plan if rows[k]]
    if chart_keys:
        labels = {k: "(%s) %s" % (workload, format(entries, ",")) for k, workload, entries in plan}
        write_chart(os.path.join(args.out_dir, "benchmark.png"), rows, tools, chart_keys, labels)
    # Times never fail the benchmark; a tool that renamed wrongly does.
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
