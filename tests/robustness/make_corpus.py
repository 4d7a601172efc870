#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target (fuzz_host.cpp) into corpus/.

Each seed is a short session in the target's byte format: one byte picks the
command, the bytes after it its arguments. Rerun after changing that format.
"""
import os
import struct

GLOBAL, PARAMS, SETUP, RESETUP, SETDOWN, CHANGED, UPDATE_UI, ABOUT = range(8)
GENERAL, SET_PARAM, ADD_FAULT, CLEAR_FAULTS, FRAME, TIMES, UNHANDLED, BROKEN = range(8, 16)

FUNCTIONS = ["", "acquireSuite", "releaseSuite", "newHandle", "lockHandle", "getSize",
             "utilNewHandle", "registerWithHost", "getNewEffectForEffect", "disposeEffect",
             "captureParamState", "compareParamState", "checkoutParam", "checkinParam",
             "addParam", "checkoutLayer", "checkoutLayerPixels", "checkinLayerPixels",
             "checkoutOutput", "getPixelFormat", "iterate"]
ERROR, NULL, DELIVERING, BAD_FORMAT = range(4)
LATER = 0x10


def word(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def instance():
    return bytes([GLOBAL, PARAMS, SETUP])


def set_param(index, value):
    return bytes([SET_PARAM, index - 1, 200]) + word(value)


def fault(function, nth, kind, code_index=2, later=False):
    return bytes([ADD_FAULT, FUNCTIONS.index(function), nth - 1,
                  kind | (LATER if later else 0), code_index])


def frame(depth, w, h, pixels, shape=1, in_rows=0, out_rows=0, odd=b"\x00"):
    return bytes([FRAME, depth, w, h, shape, in_rows, out_rows]) + pixels + odd


def pixel_bytes(depth, w, h, seed):
    size = {0: 4, 1: 8, 2: 16}[depth]
    out = bytearray()
    for i in range(w * h * size):
        out.append((seed * 73 + i * 151) & 0xFF)
    return bytes(out)


def float_pixels(values):
    return b"".join(struct.pack(">f", v) for v in values)


inf, nan = float("inf"), float("nan")
seeds = {
    "lifecycle_8bit": instance() + frame(0, 4, 3, pixel_bytes(0, 4, 3, 1)) + bytes([CHANGED])
    + frame(0, 4, 3, pixel_bytes(0, 4, 3, 2)) + bytes([SETDOWN]),
    "threshold_16bit": instance() + set_param(1, 2) + set_param(3, 200) + set_param(9, 128)
    + bytes([UPDATE_UI]) + frame(1, 3, 2, pixel_bytes(1, 3, 2, 3), in_rows=1)
    + bytes([SETDOWN]),
    "float_nan_and_infinity": instance() + set_param(2, 30) + frame(
        2, 2, 2, float_pixels([nan, nan, 0.5, 1.0, 1.0, inf, -inf, 0.0,
                               -0.0, 1e30, -1e30, 0.25, 1.0, 0.2, 0.3, nan])),
    "suite_refused": fault("acquireSuite", 3, ERROR) + instance() + bytes([CHANGED])
    + frame(0, 2, 2, pixel_bytes(0, 2, 2, 4)),
    "every_call_null_in_change": instance() + bytes([CHANGED]) + fault("", 5, NULL, later=True)
    + bytes([CHANGED, CLEAR_FAULTS, UPDATE_UI]),
    "checkout_delivering": instance() + fault("checkoutParam", 4, DELIVERING)
    + frame(0, 2, 2, pixel_bytes(0, 2, 2, 5)) + bytes([CLEAR_FAULTS])
    + frame(0, 2, 2, pixel_bytes(0, 2, 2, 6)),
    "format_claims": instance() + bytes([ADD_FAULT, FUNCTIONS.index("getPixelFormat"), 0, 0x83, 0])
    + word(0x36316561) + frame(0, 3, 2, pixel_bytes(0, 3, 2, 7)),
    "odd_geometry": instance()
    + frame(0, 3, 3, pixel_bytes(0, 3, 3, 8), in_rows=2, out_rows=1,
            odd=bytes([0x01, 0xFB, 0xFE, 0x40, 0x7F]))
    + frame(1, 2, 2, pixel_bytes(1, 2, 2, 9), odd=bytes([0x0C, 0]))
    + frame(2, 1, 1, pixel_bytes(2, 1, 1, 10), odd=bytes([0x70, 1]))
    + frame(0, 4, 2, pixel_bytes(0, 4, 2, 14), shape=0, out_rows=3),
    "texts_and_selectors": bytes([ABOUT, GENERAL, 100]) + bytes(range(1, 101)) * 3
    + bytes([UNHANDLED, 2, UNHANDLED, 5, GENERAL, 0]),
    "broken_records": instance() + bytes([BROKEN, 0, 3, 1, BROKEN, 1, 3, 0, BROKEN, 2, 3, 1])
    + bytes([SETUP, BROKEN, 0, 2, 0]),
    "levels_at_limits": instance() + set_param(2, -2147483648) + set_param(3, 2147483647)
    + set_param(4, 256) + set_param(5, -1) + bytes([TIMES]) + word(-5) + word(0) + word(0)
    + word(7) + bytes([0]) + frame(1, 3, 2, pixel_bytes(1, 3, 2, 11))
    + set_param(1, 2) + frame(2, 2, 2, pixel_bytes(2, 2, 2, 12)),
    "snapshots_and_disposal": instance() + bytes([CHANGED]) + set_param(6, 90)
    + fault("disposeEffect", 1, ERROR) + bytes([CHANGED, RESETUP, CLEAR_FAULTS, CHANGED])
    + fault("checkinLayerPixels", 1, ERROR) + frame(0, 2, 1, pixel_bytes(0, 2, 1, 13))
    + bytes([SETDOWN]),
    # Found by fuzzing: a checkout left open by an error-delivering fault, then
    # a check-in the host matches to it by the record's address.
    "stale_checkout_matched": bytes.fromhex("0001020a0c0302020c0002001500006d041bc9b6322a60b64de4ffffffffffffffffffffffffffffffffffffffffffffffffffffff7b12ae40d76e059c33ca61f88f00"),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {here}")
