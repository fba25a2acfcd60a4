"""Read and write X11 bitmaps (XBM) through the XBM filter module.

XBM files are monochrome images stored as C source. This package drives the
project's filter module (``libxbmfilter.so``) and its host library
(``libxbmhost.so``, installed beside it), so Python reads every file the
module reads and writes what it writes:

    >>> import xbmfilter
    >>> xbmfilter.info("/usr/include/X11/bitmaps/star")
    Info(width=16, height=16, bits_per_pixel=1, image_size=64, identifier='star', hotspot=(7, 7))
    >>> bitmap = xbmfilter.load("/usr/include/X11/bitmaps/star")
    >>> xbmfilter.save("star.xbm", bitmap, layout="x11")

Sources (``src``) are a path, ``bytes``-like data or a binary file object
(read whole from where it stands). Destinations (``dst``) are a path (written
to a temporary file beside it and renamed over it once complete) or a binary
file object. Pixels are 1 for ink (black), 0 for the background.

Failures of the module raise :class:`Error`, with its status; arguments of the
wrong type or shape raise ``TypeError`` or ``ValueError`` before the module is
called. Each call releases the interpreter lock while the module works, so
threads load and save in parallel.

The module is found by :func:`use` (an explicit path), else the environment
variable ``XBMFILTER_MODULE``, else the path that ``cmake --install`` wrote
into the package. ``import xbmfilter.pillow`` makes Pillow read and write XBM
through the module.
"""

from __future__ import annotations

import ctypes
import errno as _errno
import os
import re
import stat
import tempfile
import warnings
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Sequence, Tuple, Union

from . import _native
from ._native import NoModuleError, find_module

NoModuleError.__module__ = __name__  # documented as xbmfilter.NoModuleError

if TYPE_CHECKING:  # numpy is optional
    import numpy

__all__ = [
    "Bitmap",
    "Error",
    "Info",
    "NoModuleError",
    "find_module",
    "info",
    "load",
    "load_array",
    "save",
    "use",
]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]
Destination = Union[str, "os.PathLike[str]", Any]
HotSpot = Tuple[int, int]

# The longest identifier the module writes: FLT_IDENTIFIER_MAX of
# filter/xbmfilter.h (when updating one, also update the other).
IDENTIFIER_MAX = 221
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
_INT32 = range(-(2**31), 2**31)


class Error(Exception):
    """A failure the module or its host library reported.

    ``status`` is the signed status (``-9``), ``name`` its name
    (``"FLT_NOT_XBM"``), ``errno`` the system's error number when the system
    refused something (a file that cannot be opened), else ``None``.
    """

    def __init__(self, status: int, name: str, message: str, errno: Optional[int] = None):
        super().__init__(message)
        self.status = status
        self.name = name
        self.errno = errno


class Info(NamedTuple):
    """What a file declares: its size as the module reads it (sign included),
    and what the module does not report: the identifier before ``_bits`` and
    the hot spot ``(x, y)`` when both ``NAME_x_hot`` and ``NAME_y_hot`` are
    defined (``None`` otherwise; values as they stand)."""

    width: int
    height: int
    bits_per_pixel: int
    image_size: int  # rows padded to 4 bytes, times the height
    identifier: str
    hotspot: Optional[HotSpot]


class Bitmap:
    """A 1-bit image: ``height`` rows of ``(width + 7) // 8`` bytes in ``rows``,
    the leftmost pixel in the most significant bit, 1 = ink. Bits beyond the
    width are clear in a loaded bitmap and ignored on save."""

    __slots__ = ("width", "height", "rows", "hotspot", "identifier")

    def __init__(
        self,
        width: int,
        height: int,
        rows: bytes,
        hotspot: Optional[HotSpot] = None,
        identifier: Optional[str] = None,
    ):
        _check_size(width, height)
        rows = bytes(rows)
        if len(rows) != row_bytes(width) * height:
            raise ValueError(
                f"rows hold {len(rows)} bytes; a {width} x {height} bitmap needs "
                f"{row_bytes(width) * height} ({row_bytes(width)} a row)"
            )
        self.width = width
        self.height = height
        self.rows = rows
        self.hotspot = hotspot
        self.identifier = identifier

    @classmethod
    def _loaded(cls, width: int, height: int, rows: bytes, hotspot: Optional[HotSpot],
                identifier: str) -> "Bitmap":
        # Sizes and rows as the load made them: no checks, no copy.
        bitmap = cls.__new__(cls)
        bitmap.width, bitmap.height, bitmap.rows = width, height, rows
        bitmap.hotspot, bitmap.identifier = hotspot, identifier
        return bitmap

    def row(self, y: int) -> bytes:
        """Row ``y`` (0 is the top) as ``(width + 7) // 8`` bytes."""
        if not 0 <= y < self.height:
            raise IndexError(f"row {y} of a bitmap of {self.height} rows")
        n = row_bytes(self.width)
        return self.rows[y * n : (y + 1) * n]

    def to_numpy(self) -> "numpy.ndarray":
        """A boolean array of shape (height, width), True = ink. Needs numpy."""
        np = _numpy()
        packed = np.frombuffer(self.rows, dtype=np.uint8).reshape(self.height, row_bytes(self.width))
        return np.unpackbits(packed, axis=1, count=self.width).view(np.bool_)

    @classmethod
    def from_numpy(cls, array: "numpy.ndarray") -> "Bitmap":
        """A bitmap from a 2-D boolean or 0/1 array (non-zero = ink)."""
        np = _numpy()
        pixels = _pixel_array(array)
        return cls(pixels.shape[1], pixels.shape[0], np.packbits(pixels, axis=1).tobytes())

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Bitmap):
            return NotImplemented
        return (self.width, self.height, self.rows) == (other.width, other.height, other.rows)

    def __repr__(self) -> str:
        extra = f", hotspot={self.hotspot}" if self.hotspot else ""
        return f"Bitmap(width={self.width}, height={self.height}{extra})"


def row_bytes(width: int) -> int:
    """Bytes in a packed row of ``width`` pixels."""
    return (width + 7) // 8


def use(path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
    """Loads the module at ``path`` (a ``libxbmfilter.so`` with ``libxbmhost.so``
    beside it) for every later call; without a path, finds it as at first use."""
    _native.use(path)


# ---- sources ----


class _Source:
    """A HostSource and what must stay alive while the module reads it."""

    def __init__(self, src: Source):
        self.keep: Any = None
        self.size: Optional[int] = None  # bytes of text, when known
        if isinstance(src, (str, os.PathLike)):
            path = os.fspath(src)
            if isinstance(path, bytes):
                path = os.fsdecode(path)
            self.label = path
            encoded = os.fsencode(path)
            if b"\0" in encoded:
                raise ValueError("a path may not hold a NUL character")
            try:
                st = os.stat(path)
            except OSError:
                st = None  # the module's open says why
            if st is not None and not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
                # A pipe or a device cannot be read by position, as the module reads.
                with open(path, "rb") as f:
                    self._memory(f.read())
                return
            if st is not None:
                self.size = st.st_size
            self.host = _native.HostSource(encoded, None, 0)
            return
        if isinstance(src, (bytes, bytearray, memoryview)):
            self.label = "<bytes>"
            self._memory(src)
            return
        read = getattr(src, "read", None)
        if read is None:
            raise TypeError(
                f"a source is a path, bytes or a binary file object, not {type(src).__name__}"
            )
        self.label = _file_label(src)
        data = read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"{self.label}: the file object gave {type(data).__name__}, not bytes "
                            "(open it in binary mode)")
        self._memory(data)

    def _memory(self, data: Union[bytes, bytearray, memoryview]) -> None:
        if isinstance(data, memoryview):
            data = data.tobytes() if (data.readonly or not data.c_contiguous) else data.cast("B")
        if isinstance(data, bytes):
            pointer = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p)
            self.keep = data
        else:
            holder = (ctypes.c_char * len(data)).from_buffer(data) if len(data) else None
            pointer = ctypes.cast(holder, ctypes.c_void_p) if holder is not None else None
            self.keep = (data, holder)
        self.size = len(data)
        self.host = _native.HostSource(None, pointer, len(data))


def _file_label(f: Any) -> str:
    name = getattr(f, "name", None)
    return name if isinstance(name, str) else "<file>"


# ---- failures ----


def _failure(status: int, name: str, what: str, system: Optional[int] = None) -> Error:
    """The error for a status, its message closed by the status's name and number."""
    return Error(status, name, f"{what} ({name}, status {status})", system)


def _raise(native: _native.Native, status: int, where: str, system: int = 0) -> None:
    text = native.status_text(status)
    if system:
        text += f": {os.strerror(system)}"
    raise _failure(status, native.status_name(status), f"{where}: {text}", system or None)


def _bad_size(what: str) -> Error:
    return _failure(-1008, "HOST_BAD_SIZE", what)


def _open_failed(path: str, error: OSError) -> Error:
    return _failure(-10, "FLT_OPEN_FAILED", f"{path}: the file cannot be opened: {error.strerror}",
                    error.errno)


def _check_size(width: int, height: int) -> None:
    for what, value in (("width", width), ("height", height)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"the {what} is an int, not {type(value).__name__}")
        if not 1 <= value < 2**31:
            raise ValueError(f"the {what} is {value}; it must be from 1 to {2**31 - 1}")


# ---- info and load ----


def _info(native: _native.Native, source: _Source, with_header: bool = True) -> Info:
    """The module's answer; with_header adds the header scan's identifier and
    hot spot (a second pass over the header, skipped where nobody reads them)."""
    info = _native.HostInfo()
    header = _native.HostHeader() if with_header else None
    status = native.host.hostInfoHeader(
        ctypes.byref(native.entries), ctypes.byref(source.host), ctypes.byref(info),
        ctypes.byref(header) if header is not None else None)
    if status != _native.SUCCESS:
        _raise(native, status, source.label, ctypes.get_errno())
    if header is None:
        return Info(info.width, info.height, info.bitsPerPixel, info.imageSize, "", None)
    hotspot = (header.hotSpot.x, header.hotSpot.y) if header.hotSpot.present else None
    return Info(info.width, info.height, info.bitsPerPixel, info.imageSize,
                header.identifier.decode("latin-1"), hotspot)


def info(src: Source) -> Info:
    """The size of the XBM image in ``src``, with its identifier and hot spot.

    Raises :class:`Error` when ``src`` is not XBM or cannot be read."""
    native = _native.default()
    return _info(native, _Source(src))


def _loadable(native: _native.Native, source: _Source, found: Info) -> int:
    """The packed size of the image, refused when no file could hold it."""
    width, height = found.width, found.height
    if width < 1 or height < 1:
        raise _bad_size(f"{source.label}: the image is {width} x {height} pixels; "
                        "width and height must be positive")
    need = row_bytes(width) * height
    # Every byte of the image takes at least one byte of text, so a file
    # cannot back more; nothing is allocated for a size it does not hold.
    if source.size is not None and need > source.size + 64:
        raise _bad_size(f"{source.label}: the image is {width} x {height} pixels, more than its "
                        f"{source.size} bytes of text can hold")
    return need


def _load_into(native: _native.Native, source: _Source, found: Info, pixels: int,
               pointer: int, size: int, stride: int) -> None:
    bitmap = _native.HostBitmap(found.width, found.height, pixels, pointer, stride, size)
    status = native.host.hostLoad(ctypes.byref(native.entries), ctypes.byref(source.host),
                                  ctypes.byref(bitmap))
    if status != _native.SUCCESS:
        _raise(native, status, source.label, ctypes.get_errno())


def load(src: Source) -> Bitmap:
    """The XBM image in ``src`` as a :class:`Bitmap` (with its hot spot and
    identifier). Raises :class:`Error` for a file that is not XBM or damaged."""
    return _load(src, with_header=True)


def _load(src: Source, with_header: bool) -> Bitmap:
    native = _native.default()
    source = _Source(src)
    found = _info(native, source, with_header)
    need = _loadable(native, source, found)
    rows, pointer = _native.fresh_bytes(need)
    _load_into(native, source, found, _native.PIXELS_PACKED, pointer, need, row_bytes(found.width))
    return Bitmap._loaded(found.width, found.height, bytes(rows), found.hotspot, found.identifier)


def load_array(src: Source) -> "numpy.ndarray":
    """The XBM image in ``src`` as a boolean numpy array of shape (height,
    width), True = ink: the module's rows unpacked in C, one byte a pixel."""
    np = _numpy()
    native = _native.default()
    source = _Source(src)
    found = _info(native, source, with_header=False)
    _loadable(native, source, found)
    if found.width * found.height > 2**40:
        raise _bad_size(f"{source.label}: {found.width} x {found.height} pixels "
                        "do not fit an array")
    array = np.empty((found.height, found.width), dtype=np.uint8)
    _load_into(native, source, found, _native.PIXELS_BYTES, array.ctypes.data, array.nbytes,
               found.width)
    return array.view(np.bool_)


# ---- save ----


def _numpy() -> Any:
    try:
        import numpy
    except ImportError as error:
        raise ImportError("this needs numpy (pip install numpy, or Debian's python3-numpy)") \
            from error
    return numpy


def _pixel_array(array: Any) -> Any:
    """A C-contiguous uint8 array of 0 and 1 from a 2-D boolean or 0/1 array."""
    np = _numpy()
    if array.ndim != 2:
        raise ValueError(f"an image array has 2 dimensions (height, width), not {array.ndim}")
    if array.dtype == np.bool_:
        pixels = array.view(np.uint8)
    elif np.issubdtype(array.dtype, np.integer):
        if array.size and not ((array == 0) | (array == 1)).all():
            raise ValueError("an integer image array holds only 0 and 1")
        pixels = array.astype(np.uint8, copy=False)
    else:
        raise TypeError(f"an image array is boolean or integer (0 and 1), not {array.dtype}")
    _check_size(int(pixels.shape[1]), int(pixels.shape[0]))
    return np.ascontiguousarray(pixels)


def _bitmap_record(image: Any, width: Optional[int]) -> Tuple[_native.HostBitmap, Any, int, int]:
    """The HostBitmap of ``image``, what keeps its memory alive, its size."""
    if isinstance(image, Bitmap):
        data, pixels, stride = image.rows, _native.PIXELS_PACKED, row_bytes(image.width)
        w, h = image.width, image.height
    elif hasattr(image, "__array_interface__") and hasattr(image, "ndim"):
        array = _pixel_array(image)
        h, w = int(array.shape[0]), int(array.shape[1])
        data, pixels, stride = array, _native.PIXELS_BYTES, w
    elif isinstance(image, (list, tuple)):
        rows = [bytes(r) if isinstance(r, (bytes, bytearray, memoryview)) else None for r in image]
        if not rows or any(r is None for r in rows):
            raise TypeError("rows are a non-empty sequence of bytes-like rows")
        n = len(rows[0])
        if any(len(r) != n for r in rows):
            raise ValueError("every row has the same number of bytes")
        w = 8 * n if width is None else width
        h = len(rows)
        _check_size(w, h)
        if row_bytes(w) != n:
            raise ValueError(f"a row of {w} pixels has {row_bytes(w)} bytes, not {n}")
        data, pixels, stride = b"".join(rows), _native.PIXELS_PACKED, n
    else:
        raise TypeError("an image is a Bitmap, a 2-D numpy array or a sequence of rows, "
                        f"not {type(image).__name__}")
    if isinstance(data, bytes):
        pointer = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p)
        size = len(data)
    else:
        pointer = ctypes.c_void_p(data.ctypes.data)
        size = data.nbytes
    return _native.HostBitmap(w, h, pixels, pointer, stride, size), data, w, h


def _check_name(name: Optional[str]) -> Optional[str]:
    if name is None:
        return None
    if not isinstance(name, str):
        raise TypeError(f"a name is a str, not {type(name).__name__}")
    if not _IDENTIFIER.match(name) or len(name) > IDENTIFIER_MAX:
        raise ValueError(f"the name {name!r} is not a C identifier of at most {IDENTIFIER_MAX} "
                         "characters (letters, digits, _; not a digit first)")
    return name


def _check_hotspot(hotspot: Any, layout: int, width: int, height: int, inside: bool) -> Any:
    spot = _native.HostHotSpot(0, 0, 0)
    if hotspot is None:
        return spot
    if layout != _native.LAYOUT_X11:
        raise ValueError("a hot spot needs layout='x11': the module's layout has no place for it")
    try:
        x, y = hotspot
    except (TypeError, ValueError):
        raise TypeError("a hot spot is a pair of ints (x, y)") from None
    if not all(isinstance(v, int) and not isinstance(v, bool) for v in (x, y)):
        raise TypeError("a hot spot is a pair of ints (x, y)")
    if inside and not (0 <= x < width and 0 <= y < height):
        raise ValueError(f"the hot spot ({x}, {y}) is outside the {width} x {height} image")
    if x not in _INT32 or y not in _INT32:
        raise ValueError(f"the hot spot ({x}, {y}) does not fit 32 bits")
    spot.present, spot.x, spot.y = 1, x, y
    return spot


def _layout(layout: str) -> int:
    layouts = {"module": _native.LAYOUT_MODULE, "x11": _native.LAYOUT_X11}
    if layout not in layouts:
        raise ValueError(f"the layout is 'module' or 'x11', not {layout!r}")
    return layouts[layout]


def _save(dst: Destination, image: Any, name: Optional[str], layout: str,
          hotspot: Optional[HotSpot], width: Optional[int], stacklevel: int) -> None:
    native = _native.default()
    record, keep, w, h = _bitmap_record(image, width)
    options = _native.HostSaveOptions(None, _layout(layout), 0, _native.HostHotSpot(0, 0, 0))
    kept = image.hotspot if isinstance(image, Bitmap) else None
    if hotspot is not None:
        options.hotSpot = _check_hotspot(hotspot, options.layout, w, h, True)
    elif kept is not None and options.layout == _native.LAYOUT_X11:
        options.hotSpot = _check_hotspot(kept, options.layout, w, h, False)  # as it stands
    elif kept is not None:
        warnings.warn("the hot spot was dropped: the module's layout has no place for it "
                      "(save with layout='x11' to keep it)", stacklevel=stacklevel)
    chosen = _check_name(name)

    def run(sink: _native.HostSink, where: str, default_name: str) -> None:
        options.name = (chosen or default_name).encode("utf-8", "surrogateescape")
        status = native.host.hostSave(ctypes.byref(native.entries), ctypes.byref(record),
                                      ctypes.byref(options), ctypes.byref(sink))
        if status != _native.SUCCESS:
            if failure and not isinstance(failure[0], Exception):
                raise failure[0]  # an interrupt or an exit goes on as it came
            if failure:
                raise Error(status, native.status_name(status),
                            f"{where}: cannot write: {failure[0]}") from failure[0]
            _raise(native, status, where, ctypes.get_errno())

    failure: list = []
    if isinstance(dst, (str, os.PathLike)):
        _save_path(native, os.fspath(dst), run)
        return
    write = getattr(dst, "write", None)
    if write is None:
        raise TypeError(f"a destination is a path or a binary file object, not {type(dst).__name__}")

    # The text reaches the file object in pieces of up to 64 KiB, each one
    # call back into Python; exceptions stop the save and are raised after it.
    def take(_user: int, pointer: int, count: int) -> int:
        try:
            write(ctypes.string_at(pointer, count))
            return count
        except BaseException as error:  # noqa: B902 - carried across the C frames
            failure.append(error)
            return -1

    sink = _native.HostSink(_native.SinkRoutine(take), 0)
    label = _file_label(dst)
    run(sink, label, os.path.basename(label) if label != "<file>" else "noname")
    del keep


def _save_path(native: _native.Native, path: str, run: Any) -> None:
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError("a path may not hold a NUL character")
    base = os.path.basename(path)  # the identifier's source, as for the tool
    target = os.path.realpath(path)  # a link is followed: the file it names is replaced
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISREG(st.st_mode):
        if stat.S_ISDIR(st.st_mode):
            raise _failure(-10, "FLT_OPEN_FAILED", f"{path}: is a directory", _errno.EISDIR)
        # A device or a pipe is written directly: it cannot be replaced.
        fd = _open_fd(native, path, os.O_WRONLY)
        try:
            sink = _native.HostSink()
            native.host.hostSinkFd(ctypes.byref(sink), fd)
            run(sink, path, base)
        finally:
            os.close(fd)
        return
    folder = os.path.dirname(target) or "."
    try:
        fd, temporary = tempfile.mkstemp(prefix=".xbmfilter-", dir=folder)
    except OSError as error:
        raise _open_failed(path, error) from error
    try:
        try:
            sink = _native.HostSink()
            native.host.hostSinkFd(ctypes.byref(sink), fd)
            run(sink, path, base)
            # A replacement keeps the mode of what it replaces; a new file
            # gets what the umask leaves of 0666, as open() would give it.
            os.fchmod(fd, stat.S_IMODE(st.st_mode) & 0o777 if st else 0o666 & ~_umask())
        finally:
            os.close(fd)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _open_fd(native: _native.Native, path: str, flags: int) -> int:
    try:
        return os.open(path, flags | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        raise _open_failed(path, error) from error


def _umask() -> int:
    # Read, not set: setting it to learn it would race with other threads.
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


def save(
    dst: Destination,
    image: Union[Bitmap, "numpy.ndarray", Sequence[bytes]],
    name: Optional[str] = None,
    *,
    layout: str = "module",
    hotspot: Optional[HotSpot] = None,
    width: Optional[int] = None,
) -> None:
    """Writes ``image`` as XBM to ``dst``.

    ``image`` is a :class:`Bitmap`, a 2-D boolean or 0/1 numpy array (True or
    1 = ink), or a sequence of packed rows (``width`` pixels each, by default
    eight per byte of a row). ``name`` is the C identifier (at most 221
    characters); without it the module derives one from the destination's
    file name (``arrow-left.xbm`` gives ``arrow_left_xbm``; a file object
    without a name gives ``noname``).

    ``layout="module"`` writes the module's own layout, which C compilers,
    libX11 and netpbm read; ``layout="x11"`` the layout X11's own writer
    uses, which Pillow's built-in reader and ImageMagick also open, with the
    two hot-spot lines when ``hotspot=(x, y)`` is given (inside the image) or
    the Bitmap has one (kept as it stands). The module's layout has no place
    for a hot spot: a Bitmap's is dropped with a warning.
    """
    _save(dst, image, name, layout, hotspot, width, 3)
