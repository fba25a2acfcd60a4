#!/usr/bin/env python3
"""What a run of xbmtool costs before it does any work, against netpbm.

    python3 bench/start.py [--tool PATH] [--runs N] [--icons N] [--chunk N] [--cpu K]

Each case runs every command once per round, the rounds interleaved (every
other round in the reverse order), all on one core; the table gives medians of the whole process (spawn to exit), the
median of the per-round ratios (each round's xbmtool time over netpbm's in
the same round, so that a change of the processor's speed between rounds
cancels out) and the peak resident memory, as bench/xbmrun.c measures them. Every command
writes its image into a file that did not exist, as a loop over a folder of
icons does: for netpbm's tools that file is opened as their standard output
inside the timed span, as a shell's redirection would.
netpbm's tools are run by their full path, as the tool is: a bare name is
looked for along PATH by every run (a failed exec per folder before the
right one), which would count against netpbm. The loop case runs a shell
loop over a folder of icons for each tool, the icons in chunks whose loops
alternate, so that each ratio is taken within seconds: a loop over all of
them lasts long enough for the processor to change its speed under it.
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


XBMRUN = None  # the small measuring process, built from bench/xbmrun.c


def spawn(argv, stdout_path=None):
    """Runs argv through xbmrun; answers (seconds, peak KB, exit status)."""
    redirect = ["-o", stdout_path] if stdout_path else []
    done = subprocess.run([XBMRUN] + redirect + argv, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True)
    seconds, peak, code = done.stdout.split()
    return float(seconds), int(peak), int(code)


def measure(cases, runs):
    """cases: name -> (argv maker, stdout maker or None); maker(i) per run.
    Answers the times of every round by name, and the peaks."""
    times = {name: [] for name in cases}
    peaks = {name: 0 for name in cases}
    for i in range(runs):
        # Every other round runs the commands in the reverse order: a
        # command's place in the round (what ran just before it) moves its
        # time by several percent, and no tool may keep the better place.
        order = list(cases.items())
        if i % 2:
            order.reverse()
        for name, (argv_of, out_of) in order:
            seconds, peak, code = spawn(argv_of(i), out_of(i) if out_of else None)
            if code != 0:
                sys.exit(f"{name}: exit {code}")
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
    return times, peaks


def median(times):
    return statistics.median(times)


def ratio(times, name, against):
    """The median of the per-round ratios of name's time over against's."""
    return statistics.median(a / b for a, b in zip(times[name], times[against]))


def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/release/xbmtool"))
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--icons", type=int, default=2000)
    parser.add_argument("--chunk", type=int, default=100, help="icons per loop of the loop case")
    parser.add_argument("--cpu", type=int, default=os.sched_getaffinity(0).pop())
    args = parser.parse_args()
    xbmtopbm = shutil.which("xbmtopbm")
    if not xbmtopbm:
        sys.exit("netpbm's xbmtopbm is not installed")
    os.sched_setaffinity(0, {args.cpu})  # the children inherit it
    tool = os.path.abspath(args.tool)
    work = tempfile.mkdtemp(prefix="xbmstart-")
    global XBMRUN
    XBMRUN = os.path.join(work, "xbmrun")
    subprocess.run(["cc", "-O2", "-o", XBMRUN, os.path.join(ROOT, "bench/xbmrun.c")], check=True)
    try:
        icon = os.path.join(ROOT, "examples/smiley.xbm")
        out = os.path.join(work, "out")
        os.mkdir(out)

        def fresh(prefix):
            return lambda i: os.path.join(out, f"{prefix}{i}.pbm")

        small, small_peak = measure({
            "xbmtool convert": (lambda i: [tool, "convert", icon, fresh("t")(i)], None),
            "xbmtopbm": (lambda i: [xbmtopbm, icon], fresh("n")),
            "xbmtool --version": (lambda i: [tool, "--version"], None),
            "xbmtopbm --version": (lambda i: [xbmtopbm, "--version"], None),
        }, args.runs)
        shutil.rmtree(out)

        icons = os.path.join(work, "icons")
        os.mkdir(icons)
        sources = sorted(f for f in os.listdir(os.path.join(ROOT, "examples")) if f.endswith(".xbm"))
        chunks = max(1, args.icons // args.chunk)
        for c in range(chunks):
            os.mkdir(os.path.join(icons, str(c)))
            for i in range(args.chunk):
                shutil.copy(os.path.join(ROOT, "examples", sources[(c * args.chunk + i) % len(sources)]),
                            os.path.join(icons, str(c), f"icon{i}.xbm"))
        loop_xbmtool = 'for f in icons/{c}/*.xbm; do "$0" convert "$f" "$1/${{f##*/}}.pbm" || exit 1; done'
        loop_netpbm = 'for f in icons/{c}/*.xbm; do "$2" "$f" > "$1/${{f##*/}}.pbm" || exit 1; done'
        batch = 'exec "$0" convert icons/{c}/*.xbm -o "$1" --to pbm -j 1 -q'

        def loop(script, name):
            def argv(c):
                folder = os.path.join(work, f"{name}{c}")
                os.mkdir(folder)
                return ["sh", "-c", f"cd {work} && " + script.format(c=c), tool, folder, xbmtopbm]
            return argv

        loops, _ = measure({
            "xbmtool loop": (loop(loop_xbmtool, "t"), None),
            "netpbm loop": (loop(loop_netpbm, "n"), None),
            "xbmtool batch": (loop(batch, "b"), None),
        }, chunks)
        icon_count = chunks * args.chunk

        print(f"| Case (one core, median of {args.runs}) | xbmtool | netpbm | xbmtool/netpbm |")
        print("|---|---|---|---|")
        print(f"| convert a 16 x 16 XBM to a new PBM | {ms(median(small['xbmtool convert']))} | "
              f"{ms(median(small['xbmtopbm']))} | "
              f"{ratio(small, 'xbmtool convert', 'xbmtopbm'):.2f} |")
        print(f"| --version | {ms(median(small['xbmtool --version']))} | "
              f"{ms(median(small['xbmtopbm --version']))} | "
              f"{ratio(small, 'xbmtool --version', 'xbmtopbm --version'):.2f} |")
        print(f"| shell loop over {icon_count} icons ({chunks} loops of {args.chunk}) | "
              f"{sum(loops['xbmtool loop']):.2f} s | {sum(loops['netpbm loop']):.2f} s | "
              f"{ratio(loops, 'xbmtool loop', 'netpbm loop'):.2f} |")
        print(f"| the same icons as xbmtool batches on one thread | "
              f"{sum(loops['xbmtool batch']):.2f} s | | "
              f"{ratio(loops, 'xbmtool batch', 'netpbm loop'):.2f} |")
        print(f"| peak memory of the convert | {small_peak['xbmtool convert'] / 1024:.1f} MB | "
              f"{small_peak['xbmtopbm'] / 1024:.1f} MB | |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
