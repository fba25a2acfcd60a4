#!/usr/bin/env python3
"""Whole-process comparison of `xbmtool convert` with the established XBM
readers and writers on this machine, and with the plain C floor (xbmscan).

    python3 bench/compare.py [--runs N] [--work DIR] [--skip-build] [--before XBMTOOL]

Builds xbmtool, xbmgen and xbmscan in Release under the work directory
(default $TMPDIR/xbmbench), generates the test images there (8192 x 8192 and
8192 x 1024 random pixels, as XBM with twelve items per line, as XBM with one
row per line, and as PBM), checks that every tool's output holds the right
pixels, then runs every command once per round, rounds interleaved, and
prints the median wall time of each, the median over the rounds of xbmtool's
time divided by its (below 1: xbmtool is faster) and the peak resident memory. Peers that are not installed are skipped: xbmtopbm and
pbmtoxbm (Debian's netpbm) and Pillow for /usr/bin/python3 (python3-pil).
Last, strace -c counts the system calls of one load of each image size.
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
SYSTEM_PYTHON = "/usr/bin/python3"
PILLOW_CONVERT = "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])"


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(work):
    build_dir = os.path.join(work, "build")
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DXBM_TESTS=OFF", "-DXBM_TOOLS=ON", "-DXBM_BENCH=ON"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "--target", "xbmtool", "xbmgen", "xbmscan", "xbmrun",
        "-j", os.environ.get("XBM_BENCH_JOBS", "8")], stdout=subprocess.DEVNULL)
    return build_dir


def find_program(build_dir, name):
    for sub in ("", "tools", "tools/xbmtool", "bench"):
        path = os.path.join(build_dir, sub, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit(f"compare: {name} not found under {build_dir}")


def images(work, gen):
    """prefix -> (width, height); generated once, reused by later runs."""
    made = {}
    for width, height in ((8192, 8192), (8192, 1024)):
        prefix = os.path.join(work, f"random{width}x{height}")
        if not all(os.path.exists(prefix + s) for s in (".xbm", "-rows.xbm", ".pbm")):
            sh([gen, str(width), str(height), "7", prefix])
        made[prefix] = (width, height)
    return made


def run_once(tools, argv):
    """(wall seconds, peak resident KiB) of one whole process, as xbmrun measures it."""
    # Every run starts with no dirty pages: xbmtool syncs its output before
    # the rename, and on ext4 that sync would also wait for what the previous
    # command left unwritten.
    os.sync()
    redirect = []
    if argv[0] == ">":  # the peer writes to standard output
        redirect, argv = ["-o", argv[1]], argv[2:]
    done = subprocess.run([tools["xbmrun"]] + redirect + argv, capture_output=True, text=True)
    fields = done.stdout.split()
    if done.returncode != 0 or len(fields) != 3 or fields[2] != "0":
        sys.exit(f"compare: {' '.join(argv)} failed: {done.stdout.strip()} {done.stderr.strip()}")
    return float(fields[0]), int(fields[1])


def to_stdout(out, argv):
    return [">", out] + argv


def xbm_body(path):
    data = open(path, "rb").read()
    return data[data.index(b"{"):]


def commands(tools, prefix, out_dir):
    """Cases: (direction, name, argv, output path, check)."""
    xbm, rows, pbm = prefix + ".xbm", prefix + "-rows.xbm", prefix + ".pbm"
    out_pbm = os.path.join(out_dir, "out.pbm")
    out_xbm = os.path.join(out_dir, "out.xbm")
    pbm_data = open(pbm, "rb").read()
    rows_body = xbm_body(rows)

    def same_pbm(path):
        return open(path, "rb").read() == pbm_data

    # Pillow takes a set XBM bit for white, so its pixels come out complemented.
    width = int(pbm_data.split()[1])
    raster_at = len(pbm_data) - (width + 7) // 8 * int(pbm_data.split()[2])
    flipped = pbm_data[:raster_at] + bytes(b ^ 0xFF for b in pbm_data[raster_at:]) if width % 8 == 0 else None

    def complemented_pbm(path):
        return open(path, "rb").read() == flipped

    def complemented_xbm_pixels(path):
        back = path + ".pbm"
        sh([tools["xbmscan"], "load", path, back])
        ok = open(back, "rb").read() == flipped
        os.unlink(back)
        return ok

    def same_xbm_pixels(path):
        # Judged by converting back with the plain C reader.
        back = path + ".pbm"
        sh([tools["xbmscan"], "load", path, back])
        ok = open(back, "rb").read() == pbm_data
        os.unlink(back)
        return ok

    def same_rows_text(path):
        return xbm_body(path) == rows_body

    cases = []
    for layout, source in (("12 per line", xbm), ("row per line", rows)):
        load = f"load {layout}"
        cases.append((load, "xbmtool", [tools["xbmtool"], "convert", source, out_pbm], out_pbm, same_pbm))
        if tools.get("before"):
            cases.append((load, "before", [tools["before"], "convert", source, out_pbm], out_pbm, same_pbm))
        cases.append((load, "xbmscan", [tools["xbmscan"], "load", source, out_pbm], out_pbm, same_pbm))
        if tools.get("xbmtopbm"):
            cases.append((load, "xbmtopbm", to_stdout(out_pbm, [tools["xbmtopbm"], source]),
                          out_pbm, same_pbm))
        # Pillow refuses the blank that ends this module's define lines.
        if tools.get("pillow") and source == xbm:
            cases.append((load, "Pillow", [SYSTEM_PYTHON, "-c", PILLOW_CONVERT, source, out_pbm],
                          out_pbm, complemented_pbm))
    cases.append(("save", "xbmtool", [tools["xbmtool"], "convert", pbm, out_xbm], out_xbm, same_rows_text))
    if tools.get("before"):
        cases.append(("save", "before", [tools["before"], "convert", pbm, out_xbm], out_xbm, same_rows_text))
    cases.append(("save", "xbmscan", [tools["xbmscan"], "save", pbm, out_xbm], out_xbm, same_rows_text))
    if tools.get("pbmtoxbm"):
        cases.append(("save", "pbmtoxbm", to_stdout(out_xbm, [tools["pbmtoxbm"], pbm]),
                      out_xbm, same_xbm_pixels))
    if tools.get("pillow"):
        cases.append(("save", "Pillow", [SYSTEM_PYTHON, "-c", PILLOW_CONVERT, pbm, out_xbm],
                      out_xbm, complemented_xbm_pixels))
    return cases


def count_syscalls(argv, out_dir):
    """Total system calls, and those of read and lseek, as strace -c -f counts them."""
    report = os.path.join(out_dir, "strace.txt")
    sh(["strace", "-f", "-c", "-o", report] + argv, stdout=subprocess.DEVNULL)
    total, per = 0, {}
    for line in open(report):
        parts = line.split()
        if len(parts) >= 5 and parts[-1] not in ("syscall", "total") and parts[3].isdigit():
            per[parts[-1]] = int(parts[3])
        if parts and parts[-1] == "total":
            total = int(parts[3] if len(parts) >= 5 and parts[3].isdigit() else parts[2])
    return total, per.get("read", 0), per.get("lseek", 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7, help="rounds of every command (default 7)")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "xbmbench"),
                        help="build, image and output directory (outside the repository)")
    parser.add_argument("--skip-build", action="store_true", help="use the build already in --work")
    parser.add_argument("--before", metavar="XBMTOOL",
                        help="another xbmtool (the code before a change) run beside it in every round")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    build_dir = os.path.join(work, "build") if args.skip_build else build(work)
    tools = {name: find_program(build_dir, name) for name in ("xbmtool", "xbmgen", "xbmscan", "xbmrun")}
    tools["before"] = os.path.abspath(args.before) if args.before else None
    tools["xbmtopbm"] = shutil.which("xbmtopbm")
    tools["pbmtoxbm"] = shutil.which("pbmtoxbm")
    has_pillow = os.access(SYSTEM_PYTHON, os.X_OK) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "import PIL"], stderr=subprocess.DEVNULL).returncode == 0
    tools["pillow"] = has_pillow
    skipped = [n for n in ("xbmtopbm", "pbmtoxbm") if not tools[n]] + ([] if has_pillow else ["Pillow"])
    if skipped:
        print(f"not installed, skipped: {', '.join(skipped)}")

    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)
    sizes = images(work, tools["xbmgen"])

    for prefix, (width, height) in sizes.items():
        cases = commands(tools, prefix, out_dir)
        for direction, name, argv, out, check in cases:
            run_once(tools, argv)
            if not check(out):
                sys.exit(f"compare: {name} ({direction}) wrote wrong pixels for {prefix}")
        times = {(d, n): [] for d, n, *_ in cases}
        peaks = {(d, n): [] for d, n, *_ in cases}
        # A command that runs right after a like one runs faster (the same
        # binary given twice came out 4 to 11 % apart), so every other round
        # runs each direction's commands in the reverse order.
        groups = [[c for c in cases if c[0] == d] for d in dict.fromkeys(c[0] for c in cases)]
        for round_ in range(args.runs):
            order = [c for g in groups for c in (g if round_ % 2 == 0 else g[::-1])]
            for direction, name, argv, _, _ in order:
                wall, peak = run_once(tools, argv)
                times[(direction, name)].append(wall)
                peaks[(direction, name)].append(peak)

        sizes_text = ", ".join(f"{os.path.basename(prefix + s)} {os.path.getsize(prefix + s) / 1e6:.1f} MB"
                               for s in (".xbm", "-rows.xbm", ".pbm"))
        print(f"\n{width} x {height} ({sizes_text}); medians of {args.runs} interleaved runs")
        before = "before/it" if tools["before"] else ""
        print(f"{'case':<22}{'tool':<10}{'seconds':>9}{'xbmtool/it':>12}{'peak MB':>9}{before:>11}")
        # The ratio is the median of the rounds' own ratios: commands of one
        # round ran back to back, while the machine's speed drifts between rounds.
        for direction in dict.fromkeys(d for d, *_ in cases):
            ours = times[(direction, "xbmtool")]
            for d, name, *_ in cases:
                if d != direction:
                    continue
                t = statistics.median(times[(d, name)])
                ratio = statistics.median(a / b for a, b in zip(ours, times[(d, name)]))
                peak = max(peaks[(d, name)]) / 1024
                extra = ""
                if tools["before"]:
                    theirs = times[(direction, "before")]
                    extra = f"{statistics.median(a / b for a, b in zip(theirs, times[(d, name)])):>11.2f}"
                print(f"{direction:<22}{name:<10}{t:>9.3f}{ratio:>12.2f}{peak:>9.1f}{extra}")

    print("\nsystem calls of one load through the default streams (strace -c -f)")
    print(f"{'image':<28}{'bytes':>12}{'lines':>10}{'syscalls':>10}{'read':>8}{'lseek':>8}")
    for prefix in sizes:
        for suffix in (".xbm", "-rows.xbm"):
            source = prefix + suffix
            data = open(source, "rb").read()
            total, reads, seeks = count_syscalls(
                [tools["xbmtool"], "convert", source, os.path.join(out_dir, "out.pbm")], out_dir)
            lines = data.count(b"\n")
            print(f"{os.path.basename(source):<28}{len(data):>12}{lines:>10}{total:>10}{reads:>8}{seeks:>8}")


if __name__ == "__main__":
    main()
