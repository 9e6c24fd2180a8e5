"""The few Xlib requests no command-line tool here makes: closing windows, asking the WM, reading
how the server repeats a held key, taking the keyboard as another program does."""

import contextlib
import ctypes

_X = ctypes.CDLL("libX11.so.6")
_Display = ctypes.c_void_p
_Window = _Atom = ctypes.c_ulong

_X.XOpenDisplay.restype = _Display
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [_Display]
_X.XInternAtom.restype = _Atom
_X.XInternAtom.argtypes = [_Display, ctypes.c_char_p, ctypes.c_int]
_X.XDefaultRootWindow.restype = _Window
_X.XDefaultRootWindow.argtypes = [_Display]
_X.XSendEvent.argtypes = [_Display, _Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_X.XSync.argtypes = [_Display, ctypes.c_int]
_X.XGrabKeyboard.argtypes = [_Display, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                             ctypes.c_ulong]
_X.XUngrabKeyboard.argtypes = [_Display, ctypes.c_ulong]
_X.XkbGetAutoRepeatRate.argtypes = [_Display, ctypes.c_uint, ctypes.POINTER(ctypes.c_uint),
                                    ctypes.POINTER(ctypes.c_uint)]

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)  # redirect and notify: how a WM is asked
_XKB_USE_CORE_KBD = 0x0100
_GRAB_MODE_ASYNC = 1
_GRAB_SUCCESS = 0
_CURRENT_TIME = 0


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", _Display), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _KeyboardState(ctypes.Structure):
    _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint),
                ("led_mask", ctypes.c_ulong), ("global_auto_repeat", ctypes.c_int),
                ("auto_repeats", ctypes.c_char * 32)]


_X.XGetKeyboardControl.argtypes = [_Display, ctypes.POINTER(_KeyboardState)]


@contextlib.contextmanager
def _opened(display):
    dpy = _X.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield dpy
    finally:
        _X.XCloseDisplay(dpy)


def server_answers(display):
    """Whether an X server takes connections on `display`."""
    dpy = _X.XOpenDisplay(display.encode())
    if dpy:
        _X.XCloseDisplay(dpy)
    return bool(dpy)


def _send(display, target, window, message_type, data, mask):
    with _opened(display) as dpy:
        root = _X.XDefaultRootWindow(dpy)
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window or root
        event.client.message_type = _X.XInternAtom(dpy, message_type.encode(), 0)
        event.client.format = 32
        for i, value in enumerate(data):
            event.client.data[i] = _X.XInternAtom(dpy, value.encode(), 0) if isinstance(
                value, str) else value
        _X.XSendEvent(dpy, target or root, 0, mask, ctypes.byref(event))
        _X.XSync(dpy, 0)


def send_delete_window(display, window):
    """What a window manager sends when the user closes a window: WM_DELETE_WINDOW."""
    _send(display, window, window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0], 0)


def ask_wm_to_close(display, window):
    """The EWMH request a pager or `wmctrl -c` sends: the window manager does the closing."""
    _send(display, None, window, "_NET_CLOSE_WINDOW", [0, 2], _SUBSTRUCTURE_MASKS)


def ask_wm_for_desktops(display, count):
    """An EWMH request whose effect anyone can see: the root's _NET_NUMBER_OF_DESKTOPS."""
    _send(display, None, None, "_NET_NUMBER_OF_DESKTOPS", [count], _SUBSTRUCTURE_MASKS)


def key_repeat(display):
    """(delay, interval) in seconds of the server's repeat of a held key, or None when it has
    none."""
    with _opened(display) as dpy:
        state = _KeyboardState()
        _X.XGetKeyboardControl(dpy, ctypes.byref(state))
        delay, interval = ctypes.c_uint(), ctypes.c_uint()
        if not state.global_auto_repeat or not _X.XkbGetAutoRepeatRate(
                dpy, _XKB_USE_CORE_KBD, ctypes.byref(delay), ctypes.byref(interval)):
            return None
        return delay.value / 1000, interval.value / 1000


@contextlib.contextmanager
def keyboard_grabbed(display):
    """The keyboard taken by a client of its own for the root window, as a screen locker or a
    global shortcut does: every key goes to it until the block ends."""
    with _opened(display) as dpy:
        status = _X.XGrabKeyboard(dpy, _X.XDefaultRootWindow(dpy), 0, _GRAB_MODE_ASYNC,
                                  _GRAB_MODE_ASYNC, _CURRENT_TIME)
        if status != _GRAB_SUCCESS:
            raise RuntimeError(f"the keyboard could not be grabbed: status {status}")
        _X.XSync(dpy, 0)
        try:
            yield
        finally:
            _X.XUngrabKeyboard(dpy, _CURRENT_TIME)
            _X.XSync(dpy, 0)
