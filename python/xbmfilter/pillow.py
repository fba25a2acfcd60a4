"""Pillow reads and writes XBM through the XBM filter module.

    import xbmfilter.pillow
    from PIL import Image
    im = Image.open("/usr/include/X11/bitmaps/star")   # mode "1", ink = 255
    im.save("star.xbm", layout="x11")                  # Pillow and ImageMagick open it

Importing this module replaces Pillow's own XBM reader and writer (format
``"XBM"``, extension ``.xbm``). Images keep Pillow's mode and polarity for
XBM: mode ``"1"`` with ink as 255 (a set XBM bit), and ``info["hotspot"]``
holds ``(x, y)`` when the file defines both hot-spot coordinates. Every file
the module reads opens, also those Pillow's own reader refuses (comments
before the header, decimal and octal numbers, 16-bit arrays, the module's own
layout). Text that the module does not take as XBM is left to Pillow's other
formats; a damaged XBM file raises ``OSError`` on ``load()``.

Saving takes mode ``"1"`` images and these options: ``layout`` (``"module"``,
the default, or ``"x11"``), ``hotspot=(x, y)`` (X11 layout only; without it
the image's ``info["hotspot"]`` is kept in the X11 layout) and ``name`` (the
C identifier; by default the module derives one from the file name).
"""

from __future__ import annotations

import os
from typing import Any, Optional

from PIL import Image, ImageFile

# Imported first, so that its registration has run once: Image.init(), which
# imports every built-in plugin, then finds it imported and registers nothing
# over this one.
from PIL import XbmImagePlugin  # noqa: F401

import xbmfilter

FORMAT = "XBM"
_DECODER = "xbmfilter"
_PREFIX = 65536  # bytes read to find the header before the whole file
_TEXT = frozenset(b"\t\n\r") | frozenset(range(32, 127))


def _accept(prefix: bytes) -> bool:
    # The module takes only printable text; what it is, _open decides.
    return bool(prefix) and all(b in _TEXT for b in prefix)


class XbmFilterImageFile(ImageFile.ImageFile):
    """An XBM image read through the module."""

    format = FORMAT
    format_description = "X11 Bitmap"

    def _open(self) -> None:
        data = self.fp.read(_PREFIX)
        whole = len(data) < _PREFIX
        while True:
            try:
                found = xbmfilter.info(data)
                break
            except xbmfilter.Error as error:
                if error.name == "FLT_BAD_TEXT" and not whole:
                    # The text ended within the first bytes: only the whole
                    # file tells whether the header follows.
                    data += self.fp.read()
                    whole = True
                    continue
                if error.name in ("FLT_NOT_XBM", "FLT_BAD_TEXT"):
                    raise SyntaxError(f"not an XBM file: {error}") from None
                raise OSError(str(error)) from error
        if found.width < 1 or found.height < 1:
            raise OSError(f"the XBM image is {found.width} x {found.height} pixels; "
                          "width and height must be positive")
        _set_mode(self, "1")
        self._size = (found.width, found.height)
        if found.hotspot is not None:
            self.info["hotspot"] = found.hotspot
        # The whole text, when _open already holds it, goes to the decoder.
        label = self.filename if isinstance(self.filename, str) and self.filename else "<file>"
        self.tile = [(_DECODER, (0, 0) + self.size, 0, (data if whole else None, label))]

    def verify(self) -> None:
        """Decodes the whole file and raises OSError when it is damaged; as
        for Pillow's other formats, the image must be opened again after."""
        if self.tile:
            _, _, _, (data, label) = self.tile[0]
            if data is None:
                self.fp.seek(0)
                data = self.fp.read()
            _decode(data, self.size, label)
        super().verify()


def _set_mode(image: Any, mode: str) -> None:
    # Pillow 9 keeps the mode in an attribute; later releases behind a property.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _decode(data: bytes, size: tuple, label: str) -> bytes:
    try:
        # The header's facts came with the opening; only the rows are wanted.
        bitmap = xbmfilter._load(data, with_header=False)
    except xbmfilter.Error as error:
        message = str(error).replace("<bytes>", label, 1)
        raise OSError(f"damaged XBM file: {message}") from error
    if (bitmap.width, bitmap.height) != tuple(size):
        raise OSError("the XBM file changed while it was read")
    return bitmap.rows


class XbmFilterDecoder(ImageFile.PyDecoder):
    """Decodes the whole file in one call to the module."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> tuple:
        data, label = self.args
        if data is None:
            data = self.fd.read()
        self.set_as_raw(_decode(data, (self.state.xsize, self.state.ysize), label), "1")
        return -1, 0


def _save(im: Image.Image, fp: Any, filename: Any) -> None:
    if im.mode != "1":
        raise OSError(f"cannot write mode {im.mode} as XBM")
    options = im.encoderinfo
    name = options.get("name")
    if isinstance(filename, bytes):
        filename = os.fsdecode(filename)
    width, height = im.size
    bitmap = xbmfilter.Bitmap(width, height, im.tobytes("raw", "1"), im.info.get("hotspot"))
    target = _Named(fp, os.path.basename(filename)) if filename else fp
    try:
        xbmfilter._save(target, bitmap, name, options.get("layout", "module"),
                        options.get("hotspot"), None, 5)
    except xbmfilter.Error as error:
        raise OSError(str(error)) from error


class _Named:
    """Pillow's file object under the name of the file it writes, which the
    module's identifier comes from."""

    def __init__(self, fp: Any, name: str):
        self.write = fp.write
        self.name = name


def register() -> None:
    """Registers the module as Pillow's XBM reader and writer (done on import)."""
    Image.register_open(FORMAT, XbmFilterImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".xbm")
    Image.register_mime(FORMAT, "image/xbm")
    Image.register_decoder(_DECODER, XbmFilterDecoder)
    # One place in the order of formats, the one Pillow's reader had.
    places = [i for i, name in enumerate(Image.ID) if name == FORMAT]
    for i in reversed(places[1:]):
        del Image.ID[i]

register()
