#!/usr/bin/env python3
"""Times the rename of real-size photos by the date each was taken.

Beside each other, in interleaved rounds over copies (hard links) of one
folder made by make_photos.py, with a warm cache:
  tesmar   the journaled run of --regex --find '.+' --replace '{taken}_$0'
  exiftool exiftool '-FileName<DateTimeOriginal' -d '%Y%m%d_%H%M%S%%-c.%%e' .
  floor    bench_taken_floor: opens each photo, reads its first 64 KiB,
           renames it, and fsyncs one journal-sized file
Prints the median wall time of each and the ratios, as Markdown.

    python3 bench/taken_bench.py --count 1000 --runs 5 --work-dir DIR [--build-dir build/linux]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def commands(build_dir, state):
    tesmar = os.path.join(build_dir, "cli", "tesmar")
    floor = os.path.join(build_dir, "bench", "bench_taken_floor")
    return {
        "tesmar": ([tesmar, "-q", "--regex", "--find", ".+", "--replace", "{taken}_$0"],
                   dict(os.environ, XDG_STATE_HOME=state, TZ="UTC")),
        "exiftool": (["exiftool", "-q", "-FileName<DateTimeOriginal", "-d", "%Y%m%d_%H%M%S%%-c.%%e", "."],
                     dict(os.environ, TZ="UTC")),
        "floor": ([floor], dict(os.environ)),
    }


def warm(folder):
    # Reads the start and the end of every photo, where the tools look, so
    # that each finds them in the cache: 10,000 whole photos do not fit in
    # the memory of a small machine, and their heads do.
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as photo:
            photo.read(1 << 20)
            photo.seek(-min(65536, os.fstat(photo.fileno()).st_size), os.SEEK_END)
            photo.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--tools", default="tesmar,exiftool,floor",
                        help="of tesmar, exiftool and floor (exiftool takes 20 ms a photo)")
    args = parser.parse_args()
    photos = os.path.join(args.work_dir, "photos-%d" % args.count)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_photos.py"), "--count", str(args.count),
                    "--dir", photos], check=True)
    state = tempfile.mkdtemp(dir=args.work_dir, prefix="state-")
    tools = args.tools.split(",")
    table = commands(args.build_dir, state)
    times = {tool: [] for tool in tools}
    for round_number in range(args.runs):
        for tool in tools:
            run = os.path.join(args.work_dir, "run")
            shutil.rmtree(run, ignore_errors=True)
            subprocess.run(["cp", "-al", photos, run], check=True)
            warm(run)
            argv, env = table[tool]
            start = time.perf_counter()
            done = subprocess.run(argv, cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            times[tool].append(time.perf_counter() - start)
            if done.returncode != 0:
                sys.exit("%s failed (%d): %s" % (tool, done.returncode, done.stderr.decode(errors="replace")))
            left = [name for name in os.listdir(run) if name.startswith("IMG_")]
            if left:
                sys.exit("%s left %d photos under their old names" % (tool, len(left)))
            shutil.rmtree(run)
        print("round %d: %s" % (round_number + 1, ", ".join("%s %.3f s" % (t, times[t][-1]) for t in tools)),
              file=sys.stderr)
    shutil.rmtree(state, ignore_errors=True)
    medians = {tool: statistics.median(times[tool]) for tool in tools}
    print("| %d photos, 4000x3000 | median wall time | per photo |" % args.count)
    print("|---|---:|---:|")
    for tool in tools:
        print("| %s | %.3f s | %.2f ms |" % (tool, medians[tool], 1000 * medians[tool] / args.count))
    if "tesmar" in medians:
        for other in ("exiftool", "floor"):
            if other in medians:
                print("\ntesmar against %s: %.2fx the time" % (other, medians["tesmar"] / medians[other]))


if __name__ == "__main__":
    main()
