"""The C side: the module and the host library, loaded with ctypes.

Every operation is one call into libxbmhost, which fills the module's request
records and keeps the per-row and per-stream work in C. ctypes releases the
interpreter lock for the length of each call, so threads decode in parallel.
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import (
    CFUNCTYPE,
    POINTER,
    Structure,
    c_char,
    c_char_p,
    c_int32,
    c_size_t,
    c_uint32,
    c_uint64,
    c_void_p,
)
from typing import Any, Optional, Tuple

MODULE_ENV = "XBMFILTER_MODULE"
MODULE_NAME = "libxbmfilter.so"
HOSTLIB_NAME = "libxbmhost.so"

# Mirrors of the records in xbmhost.h (natural alignment, as C lays them out).


class HostModule(Structure):
    _fields_ = [("info", c_void_p), ("load", c_void_p), ("save", c_void_p)]


class HostSource(Structure):
    _fields_ = [("path", c_char_p), ("bytes", c_void_p), ("size", c_uint64)]


class HostInfo(Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("bitsPerPixel", c_int32),
        ("imageSize", c_uint32),
    ]


class HostHotSpot(Structure):
    _fields_ = [("present", c_int32), ("x", c_int32), ("y", c_int32)]


class HostHeader(Structure):
    _fields_ = [("found", c_int32), ("identifier", c_char * 256), ("hotSpot", HostHotSpot)]


class HostBitmap(Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("pixels", c_int32),
        ("rows", c_void_p),
        ("stride", c_uint64),
        ("size", c_uint64),
    ]


class HostSaveOptions(Structure):
    _fields_ = [
        ("name", c_char_p),
        ("layout", c_int32),
        ("invert", c_int32),
        ("hotSpot", HostHotSpot),
    ]


SinkRoutine = CFUNCTYPE(c_int32, c_size_t, c_void_p, c_int32)


class HostSink(Structure):
    _fields_ = [("write", SinkRoutine), ("userData", c_size_t)]


class HostBuffer(Structure):
    _fields_ = [("data", c_void_p), ("size", c_uint64), ("capacity", c_uint64)]


PIXELS_PACKED = 0
PIXELS_BYTES = 1
LAYOUT_MODULE = 0
LAYOUT_X11 = 1
SUCCESS = 1


class NoModuleError(OSError):
    """The XBM filter module (or the host library beside it) cannot be found or loaded."""


def _installed_module() -> Optional[str]:
    """The module's path that ``cmake --install`` wrote into the package, if any."""
    try:
        from . import _location  # written by the install, absent in the source tree
    except ImportError:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _location.MODULE))


def find_module(path: Optional[str] = None) -> str:
    """The module's path: ``path``, else $XBMFILTER_MODULE, else the installed one."""
    tried = []
    for origin, candidate in (
        ("the path given", path),
        ("$" + MODULE_ENV, os.environ.get(MODULE_ENV) or None),
        ("the path the install wrote", _installed_module()),
    ):
        if candidate is None:
            continue
        candidate = os.fspath(candidate)
        if os.path.isfile(candidate):
            return candidate
        tried.append(f"{origin}: {candidate} does not exist")
        if origin != "the path the install wrote":
            break  # an explicit choice that fails is not silently replaced
    detail = "; ".join(tried) if tried else "no path given, $XBMFILTER_MODULE unset, no installed path"
    raise NoModuleError(
        f"the XBM filter module ({MODULE_NAME}) was not found ({detail}); pass its path to "
        f"xbmfilter.use(), set {MODULE_ENV}, or install the package with cmake --install"
    )


class Native:
    """One loaded module with the host library beside it."""

    def __init__(self, module_path: str):
        self.module_path = os.path.abspath(module_path)
        hostlib_path = os.path.join(os.path.dirname(self.module_path), HOSTLIB_NAME)
        try:
            # The host library first: it brings the kernel library that the
            # module then shares with it.
            self.host = ctypes.CDLL(hostlib_path, use_errno=True)
            self.module = ctypes.CDLL(self.module_path)
            entries = [ctypes.cast(getattr(self.module, n), c_void_p).value
                       for n in ("fltInfo", "fltLoad", "fltSave")]
        except (OSError, AttributeError) as error:
            raise NoModuleError(f"cannot load {self.module_path} with {hostlib_path}: {error}") from error
        self.entries = HostModule(*entries)
        h = self.host
        for name, args in (
            ("hostInfoHeader", [POINTER(HostModule), POINTER(HostSource), POINTER(HostInfo),
                                POINTER(HostHeader)]),
            ("hostLoad", [POINTER(HostModule), POINTER(HostSource), POINTER(HostBitmap)]),
            ("hostSave", [POINTER(HostModule), POINTER(HostBitmap), POINTER(HostSaveOptions),
                          POINTER(HostSink)]),
        ):
            function = getattr(h, name)
            function.argtypes = args
            function.restype = c_int32
        h.hostStatusName.argtypes = h.hostStatusText.argtypes = [c_int32]
        h.hostStatusName.restype = h.hostStatusText.restype = c_char_p
        h.hostSinkFd.argtypes = [POINTER(HostSink), c_int32]
        h.hostSinkFd.restype = None
        h.hostSinkBuffer.argtypes = [POINTER(HostSink), POINTER(HostBuffer)]
        h.hostSinkBuffer.restype = None
        h.hostBufferFree.argtypes = [POINTER(HostBuffer)]
        h.hostBufferFree.restype = None

    def status_name(self, status: int) -> str:
        return self.host.hostStatusName(status).decode()

    def status_text(self, status: int) -> str:
        return self.host.hostStatusText(status).decode()


def _bytes_maker() -> Any:
    try:
        make = ctypes.pythonapi.PyBytes_FromStringAndSize
    except AttributeError:  # an interpreter without CPython's API
        return None
    make.argtypes = [c_void_p, ctypes.c_ssize_t]
    make.restype = ctypes.py_object
    return make


_make_bytes = _bytes_maker()


def fresh_bytes(size: int) -> Tuple[Any, int]:
    """A buffer of size bytes for C to fill, and its address: a new bytes
    object, which nothing else has seen, so that a load's rows need no copy
    into bytes under the interpreter lock (CPython's own way of building
    bytes in C); elsewhere a bytearray, whose bytes(...) then copies."""
    if _make_bytes is not None:
        buffer = _make_bytes(None, size)
        return buffer, ctypes.cast(c_char_p(buffer), c_void_p).value or 0
    array = bytearray(size)
    return array, ctypes.addressof((ctypes.c_char * size).from_buffer(array)) if size else 0


_default: Optional[Native] = None
_default_lock = threading.Lock()


def default() -> Native:
    """The module found by find_module(), loaded once per process."""
    global _default
    if _default is None:
        with _default_lock:
            if _default is None:
                _default = Native(find_module())
    return _default


def use(path: Optional[str] = None) -> Native:
    """Loads the module at ``path`` (found as find_module() finds it) as the default."""
    global _default
    native = Native(find_module(path))
    with _default_lock:
        _default = native
    return native
