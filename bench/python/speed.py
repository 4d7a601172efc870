#!/usr/bin/env python3
"""pelvor.levels_cmyk beside the row kernel it calls and beside pelvor-render.

Over a 3840x2160 RGBA frame of random pixels at uint8, uint16 and float32,
in Levels and Threshold (the level sets of pelvor_bench_pixels), each round
times, in turn:
  - the row kernel alone, one thread (pelvor_bench_pixels' Row benchmarks on
    the path the module takes: the one PELVOR_ROW_PATH names, else the fastest);
  - levels_cmyk into a preallocated out, on 1 and on 2 threads;
  - levels_cmyk returning a new array (out=None), on 2 threads;
  - pelvor-render on 2 threads through temporary files: the frame written as
    an uncompressed TIFF, rendered, read back, all timed;
and the cost of one call on a 1x1 image beside NumPy's copy of it. Rounds
alternate everything, so that a change in the machine's load hits all
alike; the figures are medians over the rounds.
    PYTHONPATH=BUILD/python python3 bench/python/speed.py BUILD [ROUNDS]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np
import OpenImageIO as oiio

import pelvor

WIDTH, HEIGHT = 3840, 2160
MODES = {
    "levels": {"cyan": (10, 240), "magenta": (64, 192), "yellow": (30, 220), "key": (0, 128)},
    "threshold": {"cyan": (0, 200), "magenta": (0, 220), "yellow": (20, 255), "key": (0, 160)},
}


NATIVE = {  # dtype: the pelvor_bench_pixels row benchmark of that depth, per mode and path
    "uint8": "{mode}/8bit/{path}",
    "uint16": "{mode}/16bit-full-range/{path}",
    "float32": "{mode}/float/{path}",
}
RANKED_PATHS = ("plain", "avx2", "avx512")  # slowest first
OIIO_TYPES = {"uint8": oiio.UINT8, "uint16": oiio.UINT16, "float32": oiio.FLOAT}


def frame(dtype):
    rng = np.random.default_rng(1)
    if dtype == "float32":
        image = rng.random((HEIGHT, WIDTH, 4), dtype=np.float32)
    else:
        image = rng.integers(0, np.iinfo(dtype).max + 1, (HEIGHT, WIDTH, 4), dtype=dtype)
    image[..., 3] = np.iinfo(dtype).max if dtype != "float32" else 1.0
    return image


def timed(call, repeats=5):
    """Median seconds of repeats calls."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def write_tiff(path, image):
    header = oiio.ImageSpec(WIDTH, HEIGHT, 4, OIIO_TYPES[image.dtype.name])
    header.attribute("oiio:UnassociatedAlpha", 1)
    header.attribute("compression", "none")
    out = oiio.ImageOutput.create(path)
    if not (out and out.open(path, header) and out.write_image(image) and out.close()):
        raise RuntimeError(f"cannot write {path}: {oiio.geterror()}")


def read_tiff(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    source = oiio.ImageInput.open(path, config)
    pixels = source.read_image(oiio.UNKNOWN)  # the file's own sample type
    source.close()
    return pixels


def through_render(render, folder, image, mode, levels):
    source, target = os.path.join(folder, "in.tif"), os.path.join(folder, "out.tif")
    write_tiff(source, image)
    command = [render, source, "-o", target, "-q", "--threads", "2", "--mode", mode]
    for ink, (black, white) in levels.items():
        command += [f"--{ink}", f"{black}:{white}"]
    subprocess.run(command, check=True)
    return read_tiff(target)


def native_path(native):
    """The row path the module takes: the one PELVOR_ROW_PATH names where
    the processor runs it, else the fastest. pelvor_bench_pixels registers
    only the paths the processor runs."""
    listed = subprocess.run([native, "--benchmark_list_tests",
                             "--benchmark_filter=^RowLevels/8bit/"],
                            check=True, capture_output=True, text=True).stdout.split()
    paths = {name.rsplit("/", 1)[1] for name in listed}
    wanted = os.environ.get("PELVOR_ROW_PATH")
    if wanted in paths:
        return wanted
    return max(paths & set(RANKED_PATHS), key=RANKED_PATHS.index)


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    native = os.path.join(build, "bin", "pelvor_bench_pixels")
    path = native_path(native)
    render = os.path.join(build, "bin", "pelvor-render")
    frames = {dtype: frame(dtype) for dtype in NATIVE}
    outs = {dtype: np.empty_like(image) for dtype, image in frames.items()}
    figures = {}

    def note(key, seconds):
        figures.setdefault(key, []).append(seconds * 1000.0)

    tiny = np.zeros((1, 1, 4), np.uint8)
    with tempfile.TemporaryDirectory(prefix="pelvor-bench-") as folder:
        for _ in range(rounds):
            filters = "|".join(f"^Row{v.format(mode=m.capitalize(), path=path)}$"
                               for v in NATIVE.values() for m in MODES)
            run = subprocess.run([native, f"--benchmark_filter={filters}",
                                  "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                 check=True, capture_output=True, text=True)
            by_name = {b["name"]: b["real_time"] for b in json.loads(run.stdout)["benchmarks"]}
            for dtype, image in frames.items():
                for mode, levels in MODES.items():
                    name = "Row" + NATIVE[dtype].format(mode=mode.capitalize(), path=path)
                    figures.setdefault((dtype, mode, "row kernel, 1 thread"), []).append(
                        by_name[name])
                    for threads in (1, 2):
                        note((dtype, mode, f"levels_cmyk(out=...), {threads} thread"
                              + ("s" if threads > 1 else "")),
                             timed(lambda: pelvor.levels_cmyk(image, mode=mode, threads=threads,
                                                              out=outs[dtype], **levels)))
                    note((dtype, mode, "levels_cmyk(), new array, 2 threads"),
                         timed(lambda: pelvor.levels_cmyk(image, mode=mode, threads=2, **levels)))
                    note((dtype, mode, "pelvor-render via TIFF files, 2 threads"),
                         timed(lambda: through_render(render, folder, image, mode, levels), 1))
            calls = 200000
            note(("1x1", "", "levels_cmyk call"),
                 timeit.timeit(lambda: pelvor.levels_cmyk(tiny), number=calls) / calls)
            note(("1x1", "", "numpy copy, for scale"),
                 timeit.timeit(tiny.copy, number=calls) / calls)

    print(f"3840x2160 RGBA, ms per frame (1x1: us per call), median of {rounds} rounds")
    for (dtype, mode, what), values in figures.items():
        value = statistics.median(values)
        if dtype == "1x1":
            print(f"  1x1 uint8  {what:<42} {value * 1000.0:8.2f} us")
        else:
            print(f"  {dtype:<8} {mode:<9} {what:<42} {value:8.1f} ms")


if __name__ == "__main__":
    main()
