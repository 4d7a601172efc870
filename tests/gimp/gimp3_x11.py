#!/usr/bin/env python3
"""What gimp3_dialog_test.sh does on the X display GIMP runs on: waits for a
top-level window by title, saves screenshots, and types a key into a window.
Xlib and its XTest extension through ctypes, screenshots through GDK, so
that nothing beyond GIMP's own dependencies is needed.

  gimp3_x11.py wait-shown TITLE SECONDS     prints the window's x y width height
  gimp3_x11.py wait-gone TITLE SECONDS
  gimp3_x11.py shot FILE [X Y WIDTH HEIGHT] the screen, or that part of it
  gimp3_x11.py key TITLE KEYS...            focuses the window and types the
                                            keys, each a keysym or a chord
                                            such as Alt_L+m

The waits end as soon as the window is there (or gone); SECONDS only bounds
how long a window that never comes is waited for. Exit status 1 when it
never came (or never went).
"""

import ctypes
import sys
import time

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402

Window = ctypes.c_ulong

x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int),
                ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int),
                ('visual', ctypes.c_void_p), ('root', Window), ('class_', ctypes.c_int),
                ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
                ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
                ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
                ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Windows come and go while they are looked at: an error about one that
# went is no reason to end (Xlib's own handler ends the process).
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler(ignore_errors)

REVERT_TO_PARENT = 2
CURRENT_TIME = 0
IS_VIEWABLE = 2


def top_levels(display):
    """The root window's children: the top-level windows, as no window
    manager runs on the display."""
    root = x11.XDefaultRootWindow(display)
    root_return, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return []
    windows = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return windows


def find(display, title):
    """The top-level window of that title that is on the screen, or None."""
    for window in top_levels(display):
        attributes = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) or \
           attributes.map_state != IS_VIEWABLE:
            continue
        name = ctypes.c_char_p()
        if x11.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
            found = name.value.decode('utf-8', 'replace') == title
            x11.XFree(name)
            if found:
                return window
    return None


def geometry(display, window):
    """x y width height on the screen (a top-level window's parent is the
    root window)."""
    attributes = XWindowAttributes()
    x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))
    return attributes.x, attributes.y, attributes.width, attributes.height


def wait(display, title, seconds, shown):
    deadline = time.monotonic() + seconds
    while True:
        window = find(display, title)
        if (window is not None) == shown:
            return window
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)


def main(argv):
    display = x11.XOpenDisplay(None)
    if not display:
        print('cannot open the display', file=sys.stderr)
        return 1
    try:
        command = argv[1]
        if command in ('wait-shown', 'wait-gone'):
            window = wait(display, argv[2], float(argv[3]), command == 'wait-shown')
            if window is False:
                print('window "%s" %s' % (argv[2], 'never shown' if command == 'wait-shown' else 'never gone'),
                      file=sys.stderr)
                return 1
            if window is not None:
                print(*geometry(display, window))
            return 0
        if command == 'shot':
            root = Gdk.get_default_root_window()
            x, y, width, height = (int(v) for v in argv[3:7]) if len(argv) > 3 else \
                (0, 0, root.get_width(), root.get_height())
            pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
            if pixbuf is None:
                print('no screenshot of %s' % argv[3:], file=sys.stderr)
                return 1
            pixbuf.savev(argv[2], 'png', [], [])
            return 0
        if command == 'key':
            window = find(display, argv[2])
            if window is None:
                print('no window "%s"' % argv[2], file=sys.stderr)
                return 1
            x11.XSetInputFocus(display, window, REVERT_TO_PARENT, CURRENT_TIME)
            x11.XSync(display, 0)
            for chord in argv[3:]:
                keycodes = []
                for name in chord.split('+'):
                    keysym = x11.XStringToKeysym(name.encode())
                    keycode = x11.XKeysymToKeycode(display, keysym) if keysym else 0
                    if keycode == 0:
                        print('no key %s on the display' % name, file=sys.stderr)
                        return 1
                    keycodes.append(keycode)
                for keycode in keycodes:
                    xtst.XTestFakeKeyEvent(display, keycode, 1, CURRENT_TIME)
                for keycode in reversed(keycodes):
                    xtst.XTestFakeKeyEvent(display, keycode, 0, CURRENT_TIME)
                x11.XSync(display, 0)
            return 0
        print('unknown command %s' % command, file=sys.stderr)
        return 2
    finally:
        x11.XCloseDisplay(display)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
