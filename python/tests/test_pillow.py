"""The Pillow plugin: Pillow's mode and polarity, the files Pillow refuses,
other formats left alone, Pillow's failures, and the X11 layout that Pillow's
own reader and ImageMagick open."""

import io
import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import xbmfilter
import xbmfilter.pillow
from conftest import (
    READABLE,
    REFUSED_HEIGHT,
    REFUSED_ROWS,
    REFUSED_TEXTS,
    REFUSED_WIDTH,
    ids,
    pbm_rows,
    pillow_builtin,
)


def ink(im):
    """True where the image has ink (Pillow's XBM polarity: ink is 255)."""
    return np.asarray(im.convert("L")) == 255


@pytest.mark.parametrize("path", READABLE, ids=ids(READABLE))
def test_opens_as_the_module_reads_and_as_pillow_reads(path):
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size) == ("XBM", "1", (xbmfilter.info(path)[:2]))
        pixels = ink(im)
        info = dict(im.info)
    assert (pixels == xbmfilter.load_array(path)).all()
    with open(path, "rb") as f:
        own = pillow_builtin(f.read())
    if own is not None:  # where Pillow's own reader succeeds, the same image
        assert (ink(own) == pixels).all()
        if "hotspot" in own.info:
            assert info["hotspot"] == own.info["hotspot"]


@pytest.mark.parametrize("form", sorted(REFUSED_TEXTS))
def test_opens_what_pillow_refuses(form):
    with Image.open(io.BytesIO(REFUSED_TEXTS[form].encode())) as im:
        rows = im.tobytes("raw", "1")
        assert (im.size, rows) == ((REFUSED_WIDTH, REFUSED_HEIGHT), REFUSED_ROWS)


def test_registration_survives_init_and_leaves_other_formats(tmp_path):
    Image.init()
    assert Image.OPEN["XBM"][0] is xbmfilter.pillow.XbmFilterImageFile
    assert Image.SAVE["XBM"] is xbmfilter.pillow._save
    assert Image.ID.count("XBM") == 1
    assert Image.EXTENSION[".xbm"] == "XBM"
    # Text in other formats, and binary formats, are still theirs.
    plain_pbm = b"P1\n# a comment\n2 1\n1 0\n"
    with Image.open(io.BytesIO(plain_pbm)) as im:
        assert im.format == "PPM"
    png = io.BytesIO()
    Image.new("1", (3, 3)).save(png, format="PNG")
    with Image.open(io.BytesIO(png.getvalue())) as im:
        assert im.format == "PNG"
    xpm = b'/* XPM */\nstatic char *x[] = {\n"1 1 1 1",\n"a c #000000",\n"a"\n};\n'
    with Image.open(io.BytesIO(xpm)) as im:
        assert im.format == "XPM"


@pytest.mark.parametrize(
    "data",
    [b"", b"hello, world\n", b"#define a_width 8\n#define a_height 1\nstatic int a_bits[] = {1};",
     b"\x00\x01binary"],
    ids=["empty", "prose", "int array", "binary"],
)
def test_not_xbm_is_unidentified(data):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))


def test_damaged_files_fail_on_load_and_verify():
    good = open("/usr/include/X11/bitmaps/xlogo32", "rb").read()
    damaged = good[: len(good) // 2]
    with Image.open(io.BytesIO(damaged)) as im:  # lazy: the header is enough to open
        assert im.size == (32, 32)
        with pytest.raises(OSError, match="FLT_BAD_TEXT"):
            im.load()
    with Image.open(io.BytesIO(damaged)) as im:
        with pytest.raises(OSError):
            im.verify()
    with Image.open(io.BytesIO(good)) as im:
        im.verify()
    # A size that the text cannot hold: refused at load, nothing allocated for it.
    with Image.open(io.BytesIO(b"#define a_width 9000\n#define a_height 9000\n"
                               b"static char a_bits[] = { 1 };\n")) as im:
        with pytest.raises(OSError, match="HOST_BAD_SIZE"):
            im.load()
    with pytest.raises(OSError):
        Image.open(io.BytesIO(b"#define a_width -3\n#define a_height 3\n"
                              b"static char a_bits[] = { 1 };\n"))


def test_long_comments_before_the_header():
    text = b"/* a line of comment */\n" * 4000 + REFUSED_TEXTS["upper-case 0X"].encode()
    with Image.open(io.BytesIO(text)) as im:
        assert im.tobytes("raw", "1") == REFUSED_ROWS


class Unseekable(io.RawIOBase):
    """A stream that can only be read or written forward."""

    def __init__(self, data=b""):
        self.data, self.out = io.BytesIO(data), bytearray()

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return False

    def readinto(self, b):
        chunk = self.data.read(len(b))
        b[: len(chunk)] = chunk
        return len(chunk)

    def write(self, b):
        self.out += b
        return len(b)


def test_file_objects_that_cannot_seek():
    data = open("/usr/include/X11/bitmaps/left_ptr", "rb").read()
    with Image.open(Unseekable(data)) as im:
        assert im.info["hotspot"] == (3, 1)
        im.load()
        dst = Unseekable()
        im.save(dst, format="XBM", layout="x11")
    assert xbmfilter.load(bytes(dst.out)).rows == xbmfilter.load(data).rows
    assert bytes(dst.out).startswith(b"#define noname_width 16\n")


X11_OPENERS = ["pillow", "imagemagick"]


def _open_elsewhere(opener, path):
    """The ink of a file as another reader sees it."""
    if opener == "pillow":
        own = pillow_builtin(open(path, "rb").read())
        assert own is not None, "Pillow's own reader refused the X11 layout"
        return ink(own), own.info.get("hotspot")
    if not shutil.which("convert"):
        pytest.skip("ImageMagick is not installed")
    pbm = subprocess.run(["convert", path, "pbm:-"], capture_output=True, check=True).stdout
    width, height, rows = pbm_rows(pbm)
    packed = np.frombuffer(rows, np.uint8).reshape(height, -1)
    return np.unpackbits(packed, axis=1)[:, :width].astype(bool), None


@pytest.mark.parametrize("opener", X11_OPENERS)
def test_x11_layout_opens_in_other_readers(opener, tmp_path):
    sources = ["/usr/include/X11/bitmaps/left_ptr", "/usr/include/X11/bitmaps/escherknot"]
    sources += [p for p in READABLE if p.endswith(".xbm")]
    for source in sources:
        out = str(tmp_path / (os.path.basename(source) + ".xbm"))
        with Image.open(source) as im:
            im.save(out, layout="x11")
            hotspot = im.info.get("hotspot")
        pixels, their_hotspot = _open_elsewhere(opener, out)
        assert (pixels == xbmfilter.load_array(out)).all(), source
        assert (pixels == xbmfilter.load_array(source)).all(), source
        assert xbmfilter.info(out).hotspot == hotspot  # kept
        if their_hotspot is not None:
            assert their_hotspot == hotspot


def test_save_options_and_modes(tmp_path):
    im = Image.new("1", (10, 2), 0)
    im.putpixel((0, 0), 255)
    out = tmp_path / "a.xbm"
    im.save(out, layout="x11", hotspot=(9, 1), name="arrow")
    assert out.read_text().startswith("#define arrow_width 10\n#define arrow_height 2\n"
                                      "#define arrow_x_hot 9\n")
    assert xbmfilter.load(out).rows == b"\x80\x00\x00\x00"
    im.save(out)  # the module's layout, the identifier from the file name
    assert out.read_text().startswith("#define a_xbm_width 10 \n")
    with pytest.raises(OSError, match="cannot write mode L as XBM"):
        Image.new("L", (2, 2)).save(io.BytesIO(), format="XBM")
    with pytest.raises(ValueError):
        im.save(io.BytesIO(), format="XBM", hotspot=(1, 1))  # the module's layout: no place
    with Image.open("/usr/include/X11/bitmaps/left_ptr") as cursor:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            cursor.save(io.BytesIO(), format="XBM")
        assert any("hot spot was dropped" in str(w.message) for w in caught)
