"""The package over the module: reads as the tool reads, round trips, the
sources and destinations it takes, failures with statuses, threads."""

import errno
import io
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import xbmfilter
from conftest import (
    READABLE,
    REFUSED_HEIGHT,
    REFUSED_ROWS,
    REFUSED_TEXTS,
    REFUSED_WIDTH,
    ids,
    pattern_rows,
    pillow_builtin,
)


@pytest.mark.parametrize("path", READABLE, ids=ids(READABLE))
def test_pixels_equal_the_tools(path, tool_pixels):
    width, height, rows = tool_pixels(path)
    found = xbmfilter.info(path)
    assert (found.width, found.height, found.bits_per_pixel) == (width, height, 1)
    assert found.image_size == ((width + 31) // 32 * 4) * height
    bitmap = xbmfilter.load(path)
    assert (bitmap.width, bitmap.height) == (width, height)
    assert bitmap.rows == rows
    # The same file from bytes, from a file object, and into an array.
    with open(path, "rb") as f:
        data = f.read()
        f.seek(0)
        assert xbmfilter.load(f) == bitmap
    assert xbmfilter.load(data) == bitmap
    assert xbmfilter.load(bytearray(data)) == bitmap
    assert xbmfilter.load(memoryview(data)) == bitmap
    unpacked = np.unpackbits(np.frombuffer(rows, np.uint8).reshape(height, -1), axis=1)
    assert (xbmfilter.load_array(path) == unpacked[:, :width].astype(bool)).all()
    assert (bitmap.to_numpy() == unpacked[:, :width].astype(bool)).all()


def test_identifier_and_hot_spot():
    found = xbmfilter.info("/usr/include/X11/bitmaps/left_ptr")
    assert (found.identifier, found.hotspot) == ("left_ptr", (3, 1))
    assert xbmfilter.info("/usr/include/X11/bitmaps/xlogo16").hotspot is None
    bitmap = xbmfilter.load("/usr/include/X11/bitmaps/left_ptr")
    assert (bitmap.identifier, bitmap.hotspot) == ("left_ptr", (3, 1))


@pytest.mark.parametrize("form", sorted(REFUSED_TEXTS) + ["module's layout"])
def test_files_pillow_refuses_read_right(form):
    if form == "module's layout":
        out = io.BytesIO()
        xbmfilter.save(out, [REFUSED_ROWS[i : i + 2] for i in range(0, 6, 2)], width=REFUSED_WIDTH)
        data = out.getvalue()
    else:
        data = REFUSED_TEXTS[form].encode()
    assert pillow_builtin(data) is None, "the case no longer shows what it should"
    bitmap = xbmfilter.load(data)
    assert (bitmap.width, bitmap.height, bitmap.rows) == (REFUSED_WIDTH, REFUSED_HEIGHT, REFUSED_ROWS)


def _images():
    rows = pattern_rows(21, 5)
    bitmap = xbmfilter.Bitmap(21, 5, rows)
    pixels = bitmap.to_numpy()
    return {
        "Bitmap": bitmap,
        "bool array": pixels,
        "0/1 int array": pixels.astype(np.int64),
        "strided array": np.ascontiguousarray(np.repeat(pixels, 2, axis=1))[:, ::2],
        "rows": [rows[i : i + 3] for i in range(0, len(rows), 3)],
    }


@pytest.mark.parametrize("layout", ["module", "x11"])
@pytest.mark.parametrize("kind", sorted(_images()))
def test_round_trips(kind, layout, tmp_path):
    image = _images()[kind]
    want = _images()["Bitmap"]
    path = tmp_path / "round-trip.xbm"
    xbmfilter.save(path, image, layout=layout, **({"width": 21} if kind == "rows" else {}))
    back = xbmfilter.load(path)
    assert back == want
    assert back.identifier == "round_trip_xbm"  # from the file name, by the module's rule
    # To a file object that cannot seek, the same text.
    chunks = []

    class Sink:
        def write(self, data):
            chunks.append(bytes(data))

    xbmfilter.save(Sink(), image, "round_trip_xbm", layout=layout,
                   **({"width": 21} if kind == "rows" else {}))
    assert b"".join(chunks) == path.read_bytes()


def test_save_layouts_names_and_hot_spots(tmp_path):
    bitmap = xbmfilter.Bitmap(16, 2, bytes(range(4)))
    out = io.BytesIO()
    xbmfilter.save(out, bitmap, "cursor", layout="x11", hotspot=(15, 1))
    text = out.getvalue().decode()
    assert text.startswith("#define cursor_width 16\n#define cursor_height 2\n"
                           "#define cursor_x_hot 15\n#define cursor_y_hot 1\n"
                           "static unsigned char cursor_bits[] = {\n   0x00, 0x80, 0x40, 0xc0};\n")
    back = xbmfilter.load(out.getvalue())
    assert (back.hotspot, back.identifier) == ((15, 1), "cursor")
    # A loaded cursor keeps its hot spot in the X11 layout, and is told that
    # the module's layout drops it.
    cursor = xbmfilter.load("/usr/include/X11/bitmaps/left_ptr")
    out = io.BytesIO()
    xbmfilter.save(out, cursor, layout="x11")
    assert xbmfilter.info(out.getvalue()).hotspot == (3, 1)
    with pytest.warns(UserWarning, match="hot spot was dropped"):
        xbmfilter.save(io.BytesIO(), cursor)
    out = io.BytesIO()
    xbmfilter.save(out, bitmap)  # no name, no file name: the tool's default
    assert out.getvalue().startswith(b"#define noname_width 16 \n")
    for bad, error in (
        (dict(name="2x"), ValueError),
        (dict(name="a-b"), ValueError),
        (dict(name="a" * 222), ValueError),
        (dict(name=b"a"), TypeError),
        (dict(layout="x10"), ValueError),
        (dict(hotspot=(1, 1)), ValueError),  # the module's layout has no place for it
        (dict(layout="x11", hotspot=(16, 0)), ValueError),
        (dict(layout="x11", hotspot=(1,)), TypeError),
    ):
        with pytest.raises(error):
            xbmfilter.save(io.BytesIO(), bitmap, **bad)


@pytest.mark.parametrize(
    "image, error",
    [
        (np.zeros((2, 3, 1), bool), ValueError),
        (np.zeros((0, 3), bool), ValueError),
        (np.array([[0, 2]]), ValueError),
        (np.zeros((2, 2), np.float32), TypeError),
        ([b"\x00", b"\x00\x00"], ValueError),
        ([], TypeError),
        ("rows", TypeError),
    ],
    ids=["3-D", "no rows", "not 0/1", "float", "ragged rows", "empty", "str"],
)
def test_bad_images_are_refused_before_the_module(image, error, tmp_path):
    with pytest.raises(error):
        xbmfilter.save(tmp_path / "x.xbm", image)
    assert os.listdir(tmp_path) == []
    with pytest.raises(ValueError):
        xbmfilter.Bitmap(8, 2, b"\x00")
    with pytest.raises(ValueError):
        xbmfilter.Bitmap(0, 2, b"")


def _expect(src, status, name):
    with pytest.raises(xbmfilter.Error) as caught:
        xbmfilter.load(src)
    assert (caught.value.status, caught.value.name) == (status, name)
    assert name in str(caught.value)
    return caught.value


def test_failures_carry_the_modules_status(tmp_path):
    _expect(b"P1\n1 1\n0\n", -37, "FLT_BAD_TEXT")
    _expect(b"#define a_width 8\n#define a_height 1\nstatic int a_bits[] = { 1 };\n", -9,
            "FLT_NOT_XBM")
    _expect(b"#define a_width 8\n#define a_height 3\nstatic char a_bits[] = { 1, 2,", -37,
            "FLT_BAD_TEXT")
    _expect(b"#define a_width 8\n#define a_height 1\nstatic char a_bits[] = {\x01};", -37,
            "FLT_BAD_TEXT")
    missing = _expect(tmp_path / "missing.xbm", -10, "FLT_OPEN_FAILED")
    assert missing.errno == errno.ENOENT and "No such file" in str(missing)
    # Sizes no file of that length can back are refused before anything is allocated.
    _expect(b"#define a_width 2000000000\n#define a_height 2000000000\n"
            b"static char a_bits[] = { 1 };\n", -1008, "HOST_BAD_SIZE")
    _expect(b"#define a_width -8\n#define a_height 5\nstatic char a_bits[] = { 1 };\n", -1008,
            "HOST_BAD_SIZE")
    with pytest.raises(TypeError):
        xbmfilter.load(12)
    with pytest.raises(TypeError):
        xbmfilter.load(io.StringIO("#define"))
    with pytest.raises(ValueError):
        xbmfilter.load("a\0b")


def test_destinations_that_fail(tmp_path):
    bitmap = xbmfilter.Bitmap(800, 600, bytes(100 * 600))
    with pytest.raises(xbmfilter.Error) as caught:
        xbmfilter.save(tmp_path / "none" / "x.xbm", bitmap)
    assert caught.value.name == "FLT_OPEN_FAILED" and caught.value.errno == errno.ENOENT
    with pytest.raises(xbmfilter.Error) as caught:
        xbmfilter.save("/dev/full", bitmap)
    assert (caught.value.name, caught.value.errno) == ("HOST_SINK_FAILED", errno.ENOSPC)

    class Broken:
        def write(self, data):
            raise OSError(errno.EPIPE, "gone")

    with pytest.raises(xbmfilter.Error) as caught:
        xbmfilter.save(Broken(), bitmap)
    assert caught.value.name == "HOST_SINK_FAILED" and isinstance(caught.value.__cause__, OSError)


def test_a_failed_save_leaves_the_old_file_and_no_temporary(tmp_path):
    # A file-size limit stops the write half-way, as a full disk would.
    target = tmp_path / "kept.xbm"
    target.write_bytes(b"old")
    target.chmod(0o640)
    script = (
        "import resource, signal, sys, xbmfilter\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))\n"
        "try:\n"
        "    xbmfilter.save(sys.argv[1], xbmfilter.Bitmap(800, 600, bytes(100 * 600)))\n"
        "except xbmfilter.Error as e:\n"
        "    print(e.name, e.errno)\n"
    )
    run = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True,
                         text=True, check=True)
    assert run.stdout.split() == ["HOST_SINK_FAILED", str(errno.EFBIG)]
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["kept.xbm"]
    # A complete save replaces it and keeps its mode.
    xbmfilter.save(target, xbmfilter.Bitmap(8, 1, b"\x01"))
    assert xbmfilter.load(target).rows == b"\x01"
    assert target.stat().st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["kept.xbm"]


def test_saves_follow_links(tmp_path):
    real = tmp_path / "real.xbm"
    real.write_bytes(b"old")
    link = tmp_path / "link.xbm"
    link.symlink_to(real)
    xbmfilter.save(link, xbmfilter.Bitmap(8, 1, b"\x80"))
    assert link.is_symlink() and xbmfilter.load(real).rows == b"\x80"


def test_module_not_found_says_what_to_do(tmp_path):
    env = dict(os.environ, XBMFILTER_MODULE=str(tmp_path / "nothing.so"))
    run = subprocess.run([sys.executable, "-c", "import xbmfilter; xbmfilter.info(b'')"],
                         capture_output=True, text=True, env=env)
    assert run.returncode != 0
    assert "NoModuleError" in run.stderr and "XBMFILTER_MODULE" in run.stderr
    assert "nothing.so does not exist" in run.stderr
    env.pop("XBMFILTER_MODULE")
    run = subprocess.run([sys.executable, "-c", "import xbmfilter; xbmfilter.info(b'')"],
                         capture_output=True, text=True, env=env)
    assert "cmake --install" in run.stderr
    # An explicit path is used as it is given.
    run = subprocess.run(
        [sys.executable, "-c",
         f"import xbmfilter; xbmfilter.use({os.environ['XBMFILTER_MODULE']!r}); "
         "print(xbmfilter.info('/usr/include/X11/bitmaps/star').width)"],
        capture_output=True, text=True, env=env, check=True)
    assert run.stdout.strip() == "16"


def test_threads_load_and_save_at_once():
    texts = []
    for i in range(8):
        out = io.BytesIO()
        xbmfilter.save(out, xbmfilter.Bitmap(333, 40, pattern_rows(333, 40 + i)[: 42 * 40]))
        texts.append(out.getvalue())
    want = [xbmfilter.load(t) for t in texts]
    failures = []

    def work(i):
        try:
            for _ in range(20):
                assert xbmfilter.load(texts[i]) == want[i]
                out = io.BytesIO()
                xbmfilter.save(out, want[i], layout="x11")
                assert xbmfilter.load(out.getvalue()) == want[i]
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
