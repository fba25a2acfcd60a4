#!/usr/bin/env python3
"""A batch of small XBM files to PBM, three ways: `xbmtool convert` on 8
threads, on 1 thread, and a shell loop that starts xbmtool once per file.

    python3 bench/batch.py [--files N] [--runs N] [--work DIR] [--skip-build]

Builds the tools in Release under the work directory (default
$TMPDIR/xbmbatch) as compare.py does, writes N random icons of 16 to 64 pixels a side there
(2,000 by default; XBM, twelve items per line), checks that the three ways
write the same bytes, then runs them once per round, rounds interleaved and
each after a `sync`, and prints the median wall time of each, the two ratios
(-j 1 over -j 8; the loop over -j 1) and the peak resident memory of the
batch at -j 8.

The outputs are synced one by one, so the figures are the file system's as
much as the tool's. On ext4, files deleted in the last minutes (the outputs
of a run just before, which this script removes at its end) slow the
creation of new ones, and the threads of a batch then wait on each other
more: let a few minutes pass between runs.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

# The build and the program lookup are those of the whole-process comparison.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def build(work, skip):
    build_dir = os.path.join(work, "build")
    if not skip:
        build_dir = compare.build(work)
    return compare.find_program(build_dir, "xbmtool"), compare.find_program(build_dir, "xbmrun")


def icons(folder, count):
    """count random icons; made once per count and reused."""
    if os.path.isdir(folder) and len(os.listdir(folder)) == count:
        return sorted(os.path.join(folder, n) for n in os.listdir(folder))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rng = random.Random(7)
    for i in range(count):
        width, height = rng.randint(16, 64), rng.randint(16, 64)
        items = [rng.randrange(256) for _ in range((width + 7) // 8 * height)]
        name = f"icon{i:05d}"
        lines = [", ".join(f"0x{v:02x}" for v in items[k:k + 12]) for k in range(0, len(items), 12)]
        with open(os.path.join(folder, name + ".xbm"), "w") as f:
            f.write(f"#define {name}_width {width}\n#define {name}_height {height}\n"
                    f"static unsigned char {name}_bits[] = {{\n" + ",\n".join(lines) + "};\n")
    return sorted(os.path.join(folder, n) for n in os.listdir(folder))


def way(name, tool, files, out):
    """The command of one way of converting `files` into the folder `out`."""
    if name == "loop":
        # Names by parameter expansion: the loop starts no process but xbmtool.
        script = 'for f in "$@"; do b=${f##*/}; "$0" convert "$f" "$OUT/${b%.xbm}.pbm" || exit 1; done'
        return ["env", f"OUT={out}", "sh", "-c", script, tool] + files
    return [tool, "convert", "--to", "pbm", "-j", name[2:], "-o", out] + files


def run_once(xbmrun, argv, out):
    """(wall seconds, peak resident KiB) of one run into the fresh folder `out`."""
    os.makedirs(out)
    # The outputs are synced one by one; none of the previous run's dirty
    # pages may be left for them to wait for.
    os.sync()
    done = subprocess.run([xbmrun] + argv, capture_output=True, text=True)
    fields = done.stdout.split()
    if done.returncode != 0 or len(fields) != 3 or fields[2] != "0":
        sys.exit(f"batch: {argv[:6]}... failed: {done.stdout.strip()} {done.stderr.strip()[:400]}")
    return float(fields[0]), int(fields[1])


def same_outputs(folders):
    names = sorted(os.listdir(folders[0]))
    for folder in folders[1:]:
        if sorted(os.listdir(folder)) != names:
            return False
        for n in names:
            with open(os.path.join(folders[0], n), "rb") as a, open(os.path.join(folder, n), "rb") as b:
                if a.read() != b.read():
                    return False
    return bool(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "xbmbatch"))
    parser.add_argument("--skip-build", action="store_true", help="use the tools built by an earlier run")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    tool, xbmrun = build(args.work, args.skip_build)
    files = icons(os.path.join(args.work, "icons"), args.files)
    ways = ["-j8", "-j1", "loop"]
    # Every run writes into a folder of its own, removed only at the end: on
    # ext4 the files of a run removed just before would slow the creation of
    # the next run's (the allocator steps around recently freed inodes).
    outputs = os.path.join(args.work, "out")
    shutil.rmtree(outputs, ignore_errors=True)
    times = {w: [] for w in ways}
    peaks = {w: [] for w in ways}
    for run in range(args.runs):
        for w in ways:
            out = os.path.join(outputs, f"{run}{w}")
            seconds, peak = run_once(xbmrun, way(w, tool, files, out), out)
            times[w].append(seconds)
            peaks[w].append(peak)
    if not same_outputs([os.path.join(outputs, f"0{w}") for w in ways]):
        sys.exit("batch: the three ways wrote different files")
    shutil.rmtree(outputs)
    median = {w: statistics.median(times[w]) for w in ways}
    print(f"{args.files} XBM icons to PBM, median of {args.runs} runs, {os.cpu_count()} processors")
    for w in ways:
        label = {"-j8": "xbmtool -j 8", "-j1": "xbmtool -j 1", "loop": "one process per file"}[w]
        print(f"  {label:22} {median[w]:7.3f} s  (runs {min(times[w]):.3f} to {max(times[w]):.3f})")
    print(f"  -j 1 / -j 8:           {median['-j1'] / median['-j8']:5.2f} x  (target at least 3)")
    print(f"  loop / -j 1:           {median['loop'] / median['-j1']:5.2f} x  (target at least 5)")
    print(f"  peak memory at -j 8:   {max(peaks['-j8']) / 1024:5.1f} MB (target below 32)")


if __name__ == "__main__":
    main()
