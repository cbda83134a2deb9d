"""What the desktop knows a window by: its class (WM_CLASS) and the icon in its WM_HINTS, read
with Xlib itself (ctypes), so that the icon's pixels can be judged too."""
import ctypes
import ctypes.util

from picture_judge import Failure

IconPixmapHint = 1 << 2
AllPlanes = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
ZPixmap = 2


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class XWMHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("input", ctypes.c_int),
                ("initial_state", ctypes.c_int), ("icon_pixmap", ctypes.c_ulong),
                ("icon_window", ctypes.c_ulong), ("icon_x", ctypes.c_int),
                ("icon_y", ctypes.c_int), ("icon_mask", ctypes.c_ulong),
                ("window_group", ctypes.c_ulong)]


def _xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
    x.XGetWMHints.restype = ctypes.POINTER(XWMHints)
    x.XGetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


def window_identity(display_name, window):
    """Returns (res_name, res_class, icon) of the window, where icon is None or a dict from
    each 0xRRGGBB colour of the icon's pixmap to its number of pixels, with its "size"."""
    x = _xlib()
    display = x.XOpenDisplay(display_name.encode())
    if not display:
        raise Failure(f"cannot open the X display {display_name}")
    try:
        hint = XClassHint()
        if not x.XGetClassHint(display, int(window), ctypes.byref(hint)):
            raise Failure(f"window {window} has no WM_CLASS")
        names = (hint.res_name.decode(), hint.res_class.decode())
        hints = x.XGetWMHints(display, int(window))
        icon = None
        if hints and hints.contents.flags & IconPixmapHint and hints.contents.icon_pixmap:
            icon = _pixmap_colours(x, display, hints.contents.icon_pixmap)
        if hints:
            x.XFree(hints)
        return names[0], names[1], icon
    finally:
        x.XCloseDisplay(display)


def _pixmap_colours(x, display, pixmap):
    root = ctypes.c_ulong()
    px, py = ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = (ctypes.c_uint() for _ in range(4))
    x.XGetGeometry(display, pixmap, ctypes.byref(root), ctypes.byref(px), ctypes.byref(py),
                   ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                   ctypes.byref(depth))
    image = x.XGetImage(display, pixmap, 0, 0, width.value, height.value, AllPlanes, ZPixmap)
    if not image:
        raise Failure(f"cannot read the icon pixmap {pixmap:#x}")
    colours = {}
    try:
        for row in range(height.value):
            for col in range(width.value):
                pixel = x.XGetPixel(image, col, row) & 0xFFFFFF
                colours[pixel] = colours.get(pixel, 0) + 1
    finally:
        x.XDestroyImage(image)
    return {"size": (width.value, height.value), "colours": colours}
