"""The records and the fourteen VCI_ functions of libdualcan, through ctypes,
and the loading of the library (and of the simulated adapter before it)."""

import ctypes
import os
import struct
import sys
import threading

from can import CanInitializationError, CanInterfaceNotImplementedError

# The values of include/dualcan.h, by the same names (DUALCAN_ dropped);
# tests/test_arguments.py checks them against the header.
MAX_DEVICES = 16
CHANNELS_PER_DEVICE = 2
DEVICE_TYPE = 4  # any type but the two NO_INIT ones works
DEVICE_TYPE_NO_INIT_A = 20  # VCI_InitCAN changes nothing for these
DEVICE_TYPE_NO_INIT_B = 21
CHANNEL_DEFAULT = 0xFFFFFFFF  # VCI_ReadErrInfo: channel 0, the device's own record
WAIT_UNITS_PER_MS = 20  # VCI_Receive's waitTime
WAIT_FOREVER = -20

REF_TIMING_VALUE = 0
REF_RANGE = 1
REF_ENABLE_RANGE = 2
REF_STATUS = 11

# Status word of VCI_GetReference: flags in the low byte, load in the high.
STATUS_FLAG_BUS_OFF = 0x80
STATUS_FLAG_WARNING = 0x40
STATUS_FLAG_PASSIVE = 0x20
STATUS_FLAG_OVERRUN = 0x08
STATUS_FLAGS = 0x00FF
STATUS_LOAD_SHIFT = 8
STATUS_NONE = 0xFFFF  # never written: still there after the call, no status

# ErrorInfo.code: 0x01..0x80 from the adapter's status reports.
ERR_STATUS_ERROR_PASSIVE = 0x0001  # an error counter reached 128
ERR_STATUS_ERROR_WARNING = 0x0002  # an error counter reached 96
ERR_STATUS_S1_BIT3 = 0x0004
ERR_STATUS_S1_BIT1 = 0x0008
ERR_STATUS_BUS_ERROR = 0x0010  # a bus error since the last report
ERR_STATUS_S0_BIT0 = 0x0020
ERR_STATUS_S0_BIT1 = 0x0040
ERR_STATUS_OVERRUN = 0x0080  # received frames were lost in the adapter
ERR_STATUS_BITS = 0x00FF
ERR_IDENTIFY_WRITE = 0x0200
ERR_NOT_OPEN = 0x0400
ERR_BAD_CHANNEL = 0x1000
ERR_WRITE_FAILED = 0x4000

WINDOWS = sys.platform == "win32"
# A process loads only DLLs of its own bitness: the Windows ZIPs' x86/ and x64/ folders.
WINDOWS_ARCH = "x64" if struct.calcsize("P") == 8 else "x86"
LIBRARY_NAME = "dualcan.dll" if WINDOWS else "libdualcan.so.0"
INSTALLED_PACKAGE = "libdualcan0"  # the Debian package that holds the library
HOST_LIBRARY_NAME = ("CH375DLL64.DLL" if WINDOWS_ARCH == "x64" else "CH375DLL.DLL") if WINDOWS else "libch375.so"


class InitConfig(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("acceptCode", ctypes.c_uint32),
        ("acceptMask", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("filterMode", ctypes.c_uint8),
        ("timingHigh", ctypes.c_uint8),
        ("timingLow", ctypes.c_uint8),
        ("workMode", ctypes.c_uint8),
    ]


class CanFrame(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("stamp", ctypes.c_uint32),
        ("stampValid", ctypes.c_uint8),
        ("sendMode", ctypes.c_uint8),
        ("remote", ctypes.c_uint8),
        ("extended", ctypes.c_uint8),
        ("length", ctypes.c_uint8),
        ("data", ctypes.c_uint8 * 8),
        ("spare", ctypes.c_uint8 * 3),
    ]


class BoardInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("hardwareVersion", ctypes.c_uint16),
        ("firmwareVersion", ctypes.c_uint16),
        ("driverVersion", ctypes.c_uint16),
        ("interfaceVersion", ctypes.c_uint16),
        ("irqNumber", ctypes.c_uint16),
        ("channelCount", ctypes.c_uint8),
        ("serialText", ctypes.c_char * 20),
        ("typeText", ctypes.c_char * 40),
        ("reserved", ctypes.c_uint8 * 8),
    ]


class ErrorInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("code", ctypes.c_uint32), ("detail", ctypes.c_uint8 * 4)]


for _record, _size in ((InitConfig, 16), (CanFrame, 24), (ErrorInfo, 8)):
    assert ctypes.sizeof(_record) == _size, _record.__name__

_u32 = ctypes.c_uint32
_PROTOTYPES = {
    "VCI_OpenDevice": (_u32, _u32, _u32),
    "VCI_CloseDevice": (_u32, _u32),
    "VCI_InitCAN": (_u32, _u32, _u32, ctypes.POINTER(InitConfig)),
    "VCI_SetReference": (_u32, _u32, _u32, _u32, ctypes.c_void_p),
    "VCI_StartCAN": (_u32, _u32, _u32),
    "VCI_ResetCAN": (_u32, _u32, _u32),
    "VCI_Transmit": (_u32, _u32, _u32, ctypes.POINTER(CanFrame), _u32),
    "VCI_Receive": (_u32, _u32, _u32, ctypes.POINTER(CanFrame), _u32, ctypes.c_int32),
    "VCI_GetReceiveNum": (_u32, _u32, _u32),
    "VCI_ClearBuffer": (_u32, _u32, _u32),
    "VCI_ReadBoardInfo": (_u32, _u32, ctypes.POINTER(BoardInfo)),
    "VCI_ReadErrInfo": (_u32, _u32, _u32, ctypes.POINTER(ErrorInfo)),
    "VCI_ReadCANStatus": (_u32, _u32, _u32, ctypes.c_void_p),
    "VCI_GetReference": (_u32, _u32, _u32, _u32, ctypes.c_void_p),
}

def open_library(path, global_symbols=False):
    """ctypes handle of a library: WinDLL for the stdcall DLLs of Windows; on
    POSIX global_symbols lets later loads of the same soname find this one."""
    if WINDOWS:
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL if global_symbols else ctypes.DEFAULT_MODE)


class Library:
    """The loaded libdualcan: its functions as attributes, and where it lives."""

    def __init__(self, handle, path):
        self.handle = handle
        self.path = path  # the file loaded, as far as it can be found out
        self.simulator = None  # handle of the simulated adapter, once loaded
        for name, types in _PROTOTYPES.items():
            function = getattr(handle, name)
            function.argtypes = types
            function.restype = ctypes.c_uint32
            setattr(self, name, function)


_lock = threading.Lock()
_library = None
_adapter_opened = False  # a host library is in use once an adapter opened


def _truthy_env(name):
    return os.environ.get(name, "").strip().lower() in ("1", "true", "yes", "on")


def simulate_from_env():
    """DUALCAN_SIMULATE=1, or the simulated adapter already in use by this process."""
    return _truthy_env("DUALCAN_SIMULATE") or (_library is not None and _library.simulator is not None)


def _loaded_path(handle, fallback):
    """The file a handle came from, so that the simulated adapter can be found beside it."""
    if WINDOWS:
        buffer = ctypes.create_unicode_buffer(1024)
        if ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(handle._handle), buffer, 1024):
            return buffer.value
        return fallback

    class DlInfo(ctypes.Structure):
        _fields_ = [
            ("dli_fname", ctypes.c_char_p),
            ("dli_fbase", ctypes.c_void_p),
            ("dli_sname", ctypes.c_char_p),
            ("dli_saddr", ctypes.c_void_p),
        ]

    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return fallback
    dladdr.argtypes = (ctypes.c_void_p, ctypes.POINTER(DlInfo))
    info = DlInfo()
    address = ctypes.cast(handle.VCI_OpenDevice, ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(os.fsdecode(info.dli_fname))
    return fallback


def library_path(explicit=None, package_dir=os.path.dirname(os.path.abspath(__file__))):
    """What to load: DUALCAN_LIBRARY (on Windows a folder of it means its x86/ or
    x64/ subfolder, by this interpreter's bitness); on Windows else the DLL in
    that subfolder beside this package when there is one; else the loader's search."""
    if explicit and not (WINDOWS and os.path.isdir(explicit)):
        return explicit
    if WINDOWS:
        beside = os.path.join(explicit or package_dir, WINDOWS_ARCH, LIBRARY_NAME)
        if explicit or os.path.isfile(beside):
            return beside
    return LIBRARY_NAME


def _load_dualcan():
    path = library_path(os.environ.get("DUALCAN_LIBRARY"))
    try:
        handle = open_library(path)
    except OSError as e:
        explicit = bool(os.environ.get("DUALCAN_LIBRARY"))
        where = "DUALCAN_LIBRARY" if explicit else "the loader's search path"
        if WINDOWS:
            hint = (f"set DUALCAN_LIBRARY to the folder that holds the Windows ZIP's {WINDOWS_ARCH}/ folder, or copy "
                    f"that folder into the package (can_dualcan/{WINDOWS_ARCH}/)")
        elif explicit:
            hint = (f"set DUALCAN_LIBRARY to the path of {LIBRARY_NAME} (build/default/{LIBRARY_NAME} of a build), "
                    f"or unset it to use the installed {INSTALLED_PACKAGE} package")
        else:
            hint = (f"install the {INSTALLED_PACKAGE} package, or set DUALCAN_LIBRARY to the path of "
                    f"{LIBRARY_NAME} (build/default/{LIBRARY_NAME} of a build)")
        raise CanInterfaceNotImplementedError(f"dualcan: cannot load {path} (from {where}): {e}; {hint}") from None
    return Library(handle, _loaded_path(handle, path))


def simulator_candidates(library_path):
    """Where the simulated adapter is looked for: DUALCAN_SIM_LIBRARY alone when
    set, else beside the library as installed (lib/dualcan/) or as built (sim/)."""
    explicit = os.environ.get("DUALCAN_SIM_LIBRARY")
    if explicit:
        return [explicit]
    directory = os.path.dirname(library_path) if os.path.isabs(library_path) else ""
    if not directory:
        return []
    return [
        os.path.join(directory, "dualcan", HOST_LIBRARY_NAME),
        os.path.join(directory, "sim", HOST_LIBRARY_NAME),
    ]


def _load_simulator(library):
    candidates = simulator_candidates(library.path)
    for path in candidates:
        if not os.path.isfile(path):
            continue
        try:
            # Loaded under the host library's own name: the library's later
            # load of the host library finds this one instead of the hardware's.
            return open_library(path, global_symbols=True)
        except OSError as e:
            raise CanInterfaceNotImplementedError(
                f"dualcan: simulated adapter {path} does not load: {e}"
            ) from None
    looked = ", ".join(candidates) or f"nothing: {library.path} is not a full path; set DUALCAN_SIM_LIBRARY"
    raise CanInterfaceNotImplementedError(f"dualcan: simulated adapter not found (looked for {looked})")


def load(simulate):
    """The process's libdualcan, with the simulated adapter loaded first when
    simulate is true. The host library is chosen once per process."""
    global _library
    with _lock:
        if _library is None:
            _library = _load_dualcan()
        if simulate and _library.simulator is None:
            if _adapter_opened:
                raise CanInitializationError(
                    "dualcan: this process already opened an adapter without the simulated adapter; "
                    "simulate must be chosen before the first adapter is opened"
                )
            _library.simulator = _load_simulator(_library)
        elif not simulate and _library.simulator is not None:
            raise CanInitializationError(
                "dualcan: this process uses the simulated adapter; real adapters need a process of their own"
            )
        return _library


def note_adapter_opened():
    global _adapter_opened
    with _lock:
        _adapter_opened = True
