"""Shared fixtures: the files to read, the tool as a reference, small images.

Run by ctest with XBMFILTER_MODULE (the built module), XBMTOOL (the built
tool) and XBM_EXAMPLES set; by hand, set them the same way.
"""

import glob
import os
import subprocess

import pytest

X11_BITMAPS = sorted(glob.glob("/usr/include/X11/bitmaps/*"))
EXAMPLES = sorted(glob.glob(os.path.join(os.environ.get("XBM_EXAMPLES", ""), "*.xbm")))
READABLE = X11_BITMAPS + EXAMPLES


def ids(paths):
    return [os.path.basename(p) for p in paths]


def pbm_rows(data: bytes):
    """(width, height, rows) of a raw PBM (P4) as a tool writes it."""
    assert data[:2] == b"P4", data[:20]
    fields, at = [], 2
    while len(fields) < 2:
        while data[at : at + 1].isspace():
            at += 1
        start = at
        while not data[at : at + 1].isspace():
            at += 1
        fields.append(int(data[start:at]))
    width, height = fields
    return width, height, data[at + 1 :]


@pytest.fixture(scope="session")
def xbmtool():
    tool = os.environ.get("XBMTOOL")
    if not tool or not os.path.exists(tool):
        pytest.skip("XBMTOOL does not name the built tool")
    return tool


@pytest.fixture(scope="session")
def tool_pixels(xbmtool, tmp_path_factory):
    """The tool's reading of a file, as (width, height, packed rows)."""
    folder = tmp_path_factory.mktemp("tool")

    def read(path):
        out = folder / (os.path.basename(path) + ".pbm")
        subprocess.run([xbmtool, "convert", path, str(out), "-q"], check=True)
        return pbm_rows(out.read_bytes())

    return read


def pattern_rows(width, height):
    """Packed rows with every bit position used and no repeat from row to row."""
    n = (width + 7) // 8
    rows = bytearray()
    for y in range(height):
        for i in range(n):
            rows.append((i * 37 + y * 11 + 5) & 0xFF)
        if width % 8:
            rows[-1] &= (0xFF00 >> (width % 8)) & 0xFF
    return bytes(rows)


def mirror(b):
    return int(f"{b:08b}"[::-1], 2)


# One image, 13 x 3, in forms that Pillow's own reader refuses and the module
# reads (the module's own layout is added by the tests, from a save): each
# text gives the same pixels.
REFUSED_WIDTH, REFUSED_HEIGHT = 13, 3
REFUSED_ROWS = pattern_rows(REFUSED_WIDTH, REFUSED_HEIGHT)


def _xbm_bytes():
    return [mirror(b) for b in REFUSED_ROWS]


def _refused_texts():
    xbm = _xbm_bytes()
    hexed = ", ".join(f"0x{b:02x}" for b in xbm)
    header = "#define r_width 13\n#define r_height 3\n"
    shorts = [xbm[i] | xbm[i + 1] << 8 for i in range(0, len(xbm), 2)]
    return {
        "comment before the header": "/* drawn by hand */\n" + header
        + f"static char r_bits[] = {{ {hexed} }};\n",
        "decimal and octal": header + "static char r_bits[] = { "
        + ", ".join(str(b) if i % 2 else f"0{b:o}" for i, b in enumerate(xbm)) + " };\n",
        "upper-case 0X": header + "static char r_bits[] = { "
        + ", ".join(f"0X{b:02X}" for b in xbm) + " };\n",
        "X10 16-bit array": header + "static short r_bits[] = { "
        + ", ".join(f"0x{s:04x}" for s in shorts) + " };\n",
    }


REFUSED_TEXTS = _refused_texts()


def pillow_builtin(data: bytes):
    """Pillow's own XBM reader on data, used as a black box, or None when it refuses."""
    import io

    from PIL import XbmImagePlugin

    try:
        im = XbmImagePlugin.XbmImageFile(io.BytesIO(data))
        im.load()
        return im
    except (SyntaxError, OSError, ValueError):
        return None
