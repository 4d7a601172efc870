"""pelvor.levels_cmyk: the same samples as pelvor-render, any layout NumPy
can describe, in place, on any number of threads, and refusals that say
what is wrong and write nothing."""

import inspect
import os
import sys
import threading

import numpy as np
import pytest

import pelvor
from conftest import DTYPES, random_image, read_image, same_samples, write_image

LEVEL_SETS = {
    "defaults": ("levels", {}),
    "mixed": ("levels", {"cyan": (20, 200), "magenta": (0, 128), "yellow": (64, 255),
                         "key": (30, 230)}),
    "black above white": ("levels", {"cyan": (200, 40), "key": (255, 0)}),
    "equal levels": ("levels", {"magenta": (100, 100), "yellow": (0, 0)}),
    "threshold window": ("threshold", {"cyan": (0, 180), "magenta": (10, 250),
                                       "yellow": (0, 255), "key": (0, 128)}),
    "threshold nothing": ("threshold", {"key": (200, 100)}),
}

FILES = [  # extension, dtype, channels
    ("png", np.uint8, 4), ("png", np.uint8, 3), ("png", np.uint16, 4), ("png", np.uint16, 3),
    ("tif", np.uint8, 4), ("tif", np.uint16, 4), ("tif", np.uint16, 3), ("tif", np.float32, 4),
    ("tif", np.float32, 3),
]


@pytest.mark.parametrize("setting", LEVEL_SETS, ids=str)
@pytest.mark.parametrize("ext,dtype,channels", FILES,
                         ids=lambda v: getattr(v, "__name__", str(v)))
def test_equals_pelvor_render(tmp_path, render_tool, ext, dtype, channels, setting):
    mode, levels = LEVEL_SETS[setting]
    image = random_image((37, 53, channels), dtype, seed=channels * 10 + len(ext))
    source = tmp_path / f"in.{ext}"
    write_image(source, image)
    assert same_samples(read_image(source), image), "the file does not hold the array"
    expected = render_tool(source, tmp_path / f"out.{ext}", mode, **levels)
    assert same_samples(pelvor.levels_cmyk(image, mode=mode, **levels), expected)


def _views(base):
    """Views of base that are not packed RGBA rows, by name."""
    h, w = base.shape[:2]
    return {
        "crop": base[3:h - 2, 5:w - 4],
        "rows reversed": base[::-1],
        "columns reversed": base[:, ::-1],
        "every second column": base[:, ::2],
        "channels reversed": base[..., ::-1],
        "fortran order": np.asfortranarray(base),
        "broadcast pixel": np.broadcast_to(base[2, 3], base.shape),
    }


@pytest.mark.parametrize("channels", (4, 3))
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: d.__name__)
def test_strided_inputs_equal_their_contiguous_copies(dtype, channels):
    base = random_image((29, 2100, channels), dtype, seed=5)  # rows longer than a gathered piece
    levels = LEVEL_SETS["mixed"][1]
    for name, view in _views(base).items():
        got = pelvor.levels_cmyk(view, **levels)
        assert got.flags.c_contiguous, name
        assert same_samples(got, pelvor.levels_cmyk(np.ascontiguousarray(view), **levels)), name


@pytest.mark.parametrize("dtype", (np.uint16, np.float32), ids=lambda d: d.__name__)
def test_unaligned_samples(dtype):
    image = random_image((7, 9, 4), dtype, seed=6)
    store = np.zeros(image.nbytes + 1, np.uint8)
    unaligned = np.frombuffer(store.data, dtype, image.size, offset=1).reshape(image.shape)
    assert not unaligned.flags.aligned
    unaligned[...] = image
    expected = pelvor.levels_cmyk(image, mode="threshold", key=(0, 200))
    assert same_samples(pelvor.levels_cmyk(unaligned, mode="threshold", key=(0, 200)), expected)
    assert same_samples(pelvor.levels_cmyk(image, mode="threshold", key=(0, 200),
                                           out=unaligned), expected)


@pytest.mark.parametrize("channels", (4, 3))
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: d.__name__)
def test_out_and_in_place(dtype, channels):
    image = random_image((31, 45, channels), dtype, seed=7)
    levels = LEVEL_SETS["threshold window"][1]
    expected = pelvor.levels_cmyk(image, mode="threshold", **levels)

    # Into a strided view of a larger array: only the view's elements change.
    canvas = random_image((70, 50, channels), dtype, seed=8)
    before = canvas.copy()
    out = canvas[3:65:2, 49:4:-1]
    assert pelvor.levels_cmyk(image, mode="threshold", out=out, **levels) is out
    assert same_samples(out, expected)
    untouched = np.ones(canvas.shape[:2], bool)
    untouched[3:65:2, 49:4:-1] = False
    assert same_samples(canvas[untouched], before[untouched])

    # In place: contiguous, and a strided view written over itself.
    for target in (image.copy(), np.asfortranarray(image)[:, ::-1]):
        expected_here = pelvor.levels_cmyk(np.ascontiguousarray(target), mode="threshold",
                                           **levels)
        assert pelvor.levels_cmyk(target, mode="threshold", out=target, **levels) is target
        assert same_samples(target, expected_here)


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: d.__name__)
def test_threads_give_the_same_result(dtype):
    image = random_image((257, 301, 4), dtype, seed=9)
    levels = LEVEL_SETS["mixed"][1]
    one = pelvor.levels_cmyk(image, threads=1, **levels)
    for threads in (2, 4, 256, None):
        assert same_samples(pelvor.levels_cmyk(image, threads=threads, **levels), one), threads
    row = image[:1]
    assert same_samples(pelvor.levels_cmyk(row, threads=8, **levels), one[:1])


def test_other_python_threads_run_while_pixels_are_processed():
    # With a switch interval far longer than the test, a thread gives up the
    # interpreter lock only where it releases it itself: the main thread can
    # run before the worker is done only if levels_cmyk releases it.
    image = random_image((64, 512, 4), np.float32, seed=13)
    out = np.empty_like(image)
    state = {"done": False, "seen": False}

    def work():
        for _ in range(10000):
            pelvor.levels_cmyk(image, out=out, threads=1)
            if state["seen"]:
                break
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        ran_meanwhile = not state["done"]
        state["seen"] = True
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_meanwhile, "the main thread ran only after every call had returned"


def test_levels_as_lists_and_numpy_integers():
    image = random_image((5, 6, 4), np.uint8, seed=10)
    expected = pelvor.levels_cmyk(image, cyan=(20, 200), threads=2)
    got = pelvor.levels_cmyk(image, cyan=[np.int64(20), np.uint8(200)], threads=np.int32(2))
    assert same_samples(got, expected)


def _image():
    return random_image((6, 8, 4), np.uint8, seed=11)


def _overlapping_pair():
    store = random_image((6, 9, 4), np.uint8, seed=12)
    return store[:, :-1], store[:, 1:]


def _self_overlapping_out():
    store = np.zeros(64, np.uint8)
    return np.lib.stride_tricks.as_strided(store, (6, 8, 4), (4, 0, 1), writeable=True)


# name: (how to make image and out, keyword arguments, exception, words in the message)
REFUSALS = {
    "a list": (lambda: ([[[0, 0, 0, 0]]], None), {}, TypeError, "image must be a numpy.ndarray"),
    "int32": (lambda: (_image().astype(np.int32), None), {}, TypeError, "dtype int32"),
    "float64": (lambda: (_image().astype(np.float64), None), {}, TypeError, "dtype float64"),
    "byte-swapped": (lambda: (_image().astype(">u2"), None), {}, TypeError, "byte order"),
    "two dimensions": (lambda: (_image()[..., 0], None), {}, ValueError, "shape (6, 8)"),
    "two channels": (lambda: (_image()[..., :2], None), {}, ValueError, "shape (6, 8, 2)"),
    "empty": (lambda: (_image()[:0], None), {}, ValueError, "empty"),
    "unknown mode": (lambda: (_image(), None), {"mode": "curves"}, ValueError, "'curves'"),
    "mode not text": (lambda: (_image(), None), {"mode": 2}, TypeError, "mode must be a str"),
    "level above": (lambda: (_image(), None), {"cyan": (0, 256)}, ValueError,
                    "cyan white must be 0..255; got 256"),
    "level below": (lambda: (_image(), None), {"magenta": (-1, 255)}, ValueError,
                    "magenta black must be 0..255; got -1"),
    "huge level": (lambda: (_image(), None), {"yellow": (2**70, 0)}, ValueError,
                   "yellow black must be 0..255"),
    "float level": (lambda: (_image(), None), {"key": (1.0, 255)}, TypeError,
                    "key black must be an integer"),
    "bool level": (lambda: (_image(), None), {"key": (0, True)}, TypeError,
                   "key white must be an integer"),
    "three values": (lambda: (_image(), None), {"yellow": (1, 2, 3)}, ValueError,
                     "yellow must be a (black, white) pair; got 3 values"),
    "one value": (lambda: (_image(), None), {"cyan": [7]}, ValueError, "got 1 value"),
    "not a pair": (lambda: (_image(), None), {"cyan": 5}, TypeError, "cyan must be a (black"),
    "text pair": (lambda: (_image(), None), {"cyan": "ab"}, TypeError, "not str"),
    "no threads": (lambda: (_image(), None), {"threads": 0}, ValueError, "threads must be 1..256"),
    "too many threads": (lambda: (_image(), None), {"threads": 257}, ValueError, "got 257"),
    "fractional threads": (lambda: (_image(), None), {"threads": 1.5}, TypeError,
                           "threads must be an integer"),
    "out a list": (lambda: (_image(), []), {}, TypeError, "out must be a numpy.ndarray or None"),
    "out shape": (lambda: (_image(), _image()[:, :7]), {}, ValueError,
                  "out has shape (6, 7, 4) but image has shape (6, 8, 4)"),
    "out dtype": (lambda: (_image(), _image().astype(np.uint16)), {}, ValueError,
                  "out has dtype uint16 but image has dtype uint8"),
    "out read-only": (lambda: (_image(), np.broadcast_to(_image()[0, 0], (6, 8, 4))), {},
                      ValueError, "read-only"),
    "out overlaps image": (_overlapping_pair, {}, ValueError, "out overlaps image"),
    "out shares its own memory": (lambda: (_image(), _self_overlapping_out()), {}, ValueError,
                                  "share memory"),
}


@pytest.mark.parametrize("case", REFUSALS, ids=str)
def test_refusals_name_the_problem_and_write_nothing(case):
    make, kwargs, error, words = REFUSALS[case]
    image, out = make()
    if out is None:  # a valid out, which must come back untouched
        out = np.full_like(image, 7) if isinstance(image, np.ndarray) and image.size else None
    before = (image.copy() if isinstance(image, np.ndarray) else None,
              out.copy() if isinstance(out, np.ndarray) else None)
    with pytest.raises(error) as raised:
        pelvor.levels_cmyk(image, out=out, **kwargs)
    assert words in str(raised.value)
    for was, now in zip(before, (image, out)):
        if was is not None:
            assert same_samples(now, was), "a refused call wrote to an array"


def test_version_and_help():
    assert pelvor.__version__ == os.environ.get("PELVOR_VERSION", pelvor.__version__)
    signature = inspect.signature(pelvor.levels_cmyk)
    assert list(signature.parameters) == ["image", "mode", "cyan", "magenta", "yellow", "key",
                                          "out", "threads"]
    assert all(p.kind == p.KEYWORD_ONLY for p in list(signature.parameters.values())[1:])
    assert signature.parameters["cyan"].default == (0, 255)
    doc = pelvor.levels_cmyk.__doc__
    for words in ("uint8", "uint16", "float32", "(height, width, 3)", "in place", "threads",
                  "TypeError", "ValueError", "nothing is written"):
        assert words in doc, words
    with pytest.raises(TypeError):
        pelvor.levels_cmyk(_image(), "threshold")  # everything after the image is keyword-only
