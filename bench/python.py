#!/usr/bin/python3
"""The Python package side by side with Pillow's built-in XBM reader, in one
process, rounds interleaved, medians.

    /usr/bin/python3 bench/python.py [--runs N] [--work DIR] [--build DIR]

Builds the module and the host library in Release under the work directory
(default $TMPDIR/xbmbench-python) unless --build names a build, writes an
8192 x 8192 random image there twice, in the module's layout and in Pillow's
own (written by Pillow), checks that both readers give the same pixels, and
times:

  - 8192 x 8192 to a numpy array from a path, from bytes and from a file
    object: xbmfilter.load_array (and load().to_numpy()) against Image.open,
    load and numpy.asarray on Pillow's own layout;
  - info and load of each X11 bitmap in /usr/include/X11/bitmaps, per file,
    against Image.open and load (on the files Pillow's reader opens);
  - 8 threads each loading an 8192 x 1024 file five times against one
    thread doing the same 40 loads one after the other;
  - one call of the host library through ctypes and through cffi (ABI mode),
    what the choice of binding costs per operation;
  - the Pillow plugin (Image.open through the module) on the module's layout.
"""

import argparse
import glob
import io
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BITMAPS = sorted(glob.glob("/usr/include/X11/bitmaps/*"))


def build(work):
    build_dir = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DXBM_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "xbmfilter", "xbmhost"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir


def interleaved(cases, runs):
    """Median seconds of each case, each run of every case in turn."""
    times = {name: [] for name in cases}
    for _ in range(runs):
        for name, run in cases.items():
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "xbmbench-python"))
    parser.add_argument("--build", help="an existing build folder (with libxbmhost.so)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    build_dir = args.build or build(args.work)
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import numpy as np
    from PIL import Image

    import xbmfilter

    xbmfilter.use(os.path.join(build_dir, "libxbmfilter.so"))

    # ---- the images ----
    rng = np.random.default_rng(8192)
    pixels = rng.random((8192, 8192)) < 0.5
    ours = os.path.join(args.work, "random.xbm")
    theirs = os.path.join(args.work, "random_pillow.xbm")
    xbmfilter.save(ours, pixels)
    Image.fromarray(pixels).save(theirs, format="XBM")
    assert (np.asarray(Image.open(theirs)) == pixels).all()
    assert (xbmfilter.load_array(ours) == pixels).all()
    our_bytes = open(ours, "rb").read()
    their_bytes = open(theirs, "rb").read()
    strips = []
    for i in range(8):
        strip = os.path.join(args.work, f"strip{i}.xbm")
        xbmfilter.save(strip, rng.random((1024, 8192)) < 0.5)
        strips.append(strip)

    def pillow(src):
        return lambda: np.asarray(Image.open(src() if callable(src) else src))

    big = interleaved({
        "path: xbmfilter.load_array": lambda: xbmfilter.load_array(ours),
        "path: xbmfilter.load().to_numpy()": lambda: xbmfilter.load(ours).to_numpy(),
        "path: Pillow": pillow(theirs),
        "bytes: xbmfilter.load_array": lambda: xbmfilter.load_array(our_bytes),
        "bytes: Pillow": pillow(lambda: io.BytesIO(their_bytes)),
        "file object: xbmfilter.load_array": lambda: xbmfilter.load_array(open(ours, "rb")),
        "file object: Pillow": pillow(lambda: open(theirs, "rb")),
    }, args.runs)

    print(f"8192 x 8192 to a numpy array (median of {args.runs}; ratio to Pillow, target):")
    for source, target in (("path", 0.3), ("bytes", 0.4), ("file object", 0.4)):
        base = big[f"{source}: Pillow"]
        print(f"  {source + ':':13} Pillow {base:.3f} s")
        for name, value in big.items():
            if name.startswith(source + ":") and "Pillow" not in name:
                ratio = value / base
                print(f"  {'':13} {name.split(': ')[1]:26} {value:.3f} s  {ratio:.2f}x"
                      f"  (at most {target}: {'met' if ratio <= target else 'MISSED'})")

    # ---- the X11 bitmaps, per file ----
    def pillow_small():
        for path in BITMAPS:
            try:
                im = Image.open(path)
                im.load()
            except Exception:  # the one Pillow refuses takes no load
                pass

    def ours_small():
        for path in BITMAPS:
            xbmfilter.info(path)
            xbmfilter.load(path)

    opened = sum(1 for p in BITMAPS if _pillow_opens(Image, p))
    small = interleaved({"xbmfilter": ours_small, "Pillow": pillow_small}, args.runs * 5)
    print(f"\n{len(BITMAPS)} X11 bitmaps, per file (Pillow opens {opened} of them):")
    per_ours = small["xbmfilter"] / len(BITMAPS) * 1e6
    per_pillow = small["Pillow"] / len(BITMAPS) * 1e6
    print(f"  xbmfilter info + load {per_ours:.1f} us, Pillow open + load {per_pillow:.1f} us,"
          f" {per_ours / per_pillow:.2f}x (at most 1: {'met' if per_ours <= per_pillow else 'MISSED'})")

    # ---- threads ----
    repeats = 5

    def loads(strip):
        for _ in range(repeats):
            xbmfilter.load(strip)

    def serial():
        for strip in strips:
            loads(strip)

    def parallel():
        threads = [threading.Thread(target=loads, args=(s,)) for s in strips]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    serial()
    threaded = interleaved({"one thread": serial, "8 threads": parallel}, args.runs)
    speedup = threaded["one thread"] / threaded["8 threads"]
    print(f"\n8 threads each loading an 8192 x 1024 file {repeats} times, against one thread "
          f"loading them all ({os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}):"
          f"\n  one thread {threaded['one thread']:.3f} s, 8 threads {threaded['8 threads']:.3f} s, "
          f"{speedup:.1f}x (at least 4: {'met' if speedup >= 4 else 'MISSED'})")

    _bindings(xbmfilter, build_dir)

    import xbmfilter.pillow  # noqa: F401  from here on Image.open reads through the module

    plugin = interleaved({"plugin": lambda: np.asarray(Image.open(ours))}, args.runs)
    print(f"\nPillow plugin, 8192 x 8192 module layout to numpy: {plugin['plugin']:.3f} s "
          f"({plugin['plugin'] / big['path: Pillow']:.2f}x Pillow's built-in reader on its own layout)")


def _pillow_opens(Image, path):
    try:
        Image.open(path).load()
        return True
    except Exception:
        return False


def _bindings(xbmfilter, build_dir):
    """One hostInfoHeader call on a small file in memory, through each binding."""
    import ctypes

    from xbmfilter import _native

    native = _native.default()
    data = open("/usr/include/X11/bitmaps/star", "rb").read()
    source = _native.HostSource(None, ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len(data))
    info, header = _native.HostInfo(), _native.HostHeader()
    entries = ctypes.byref(native.entries)
    call = native.host.hostInfoHeader
    n = 20000

    def with_ctypes():
        for _ in range(n):
            call(entries, ctypes.byref(source), ctypes.byref(info), ctypes.byref(header))

    cases = {"ctypes": with_ctypes}
    try:
        import cffi
    except ImportError:
        cffi = None
    if cffi is not None:
        ffi = cffi.FFI()
        ffi.cdef("""
            typedef struct { void *info, *load, *save; } HostModule;
            typedef struct { const char *path; const uint8_t *bytes; uint64_t size; } HostSource;
            typedef struct { int32_t width, height, bitsPerPixel; uint32_t imageSize; } HostInfo;
            typedef struct { int32_t present, x, y; } HostHotSpot;
            typedef struct { int32_t found; char identifier[256]; HostHotSpot hotSpot; } HostHeader;
            int32_t hostInfoHeader(const HostModule *, const HostSource *, HostInfo *, HostHeader *);
        """)
        lib = ffi.dlopen(os.path.join(build_dir, "libxbmhost.so"))
        module = ffi.new("HostModule *", [ffi.cast("void *", native.entries.info),
                                          ffi.cast("void *", native.entries.load),
                                          ffi.cast("void *", native.entries.save)])
        held = ffi.from_buffer(data)
        c_source = ffi.new("HostSource *", [ffi.NULL, held, len(data)])
        c_info, c_header = ffi.new("HostInfo *"), ffi.new("HostHeader *")

        def with_cffi():
            for _ in range(n):
                lib.hostInfoHeader(module, c_source, c_info, c_header)

        cases["cffi"] = with_cffi
    times = interleaved(cases, 5)
    line = ", ".join(f"{name} {t / n * 1e6:.2f} us" for name, t in times.items())
    print(f"\nOne call of the host library (info and header of a 16 x 16 file in memory): {line}")


if __name__ == "__main__":
    main()
