"""What the tests of the pelvor module share: the pelvor-render to compare
with, seeded test images, and image files written and read through
OpenImageIO's Python bindings with samples exactly as stored."""

import os
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest

DTYPES = (np.uint8, np.uint16, np.float32)


def random_image(shape, dtype, seed):
    """Every value a dtype can hold is fair game: alpha 0 and full, and for
    float32 values outside 0..1 too."""
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        image = rng.uniform(-0.25, 1.25, shape).astype(np.float32)
        image.flat[:4] = (0.0, 1.0, 0.5, np.float32(1) / 3)
        return image
    top = np.iinfo(dtype).max
    image = rng.integers(0, top + 1, shape, dtype=dtype)
    image.flat[:4] = (0, top, top // 2, 1)
    if shape[-1] == 4:
        image[0, :, 3] = 0
        image[1, :, 3] = top
    return image


def same_samples(a, b):
    """Equal shape, dtype and bits (float32 compared bit for bit)."""
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(
        np.ascontiguousarray(a).view(np.uint8), np.ascontiguousarray(b).view(np.uint8))


_OIIO_TYPES = {np.dtype(np.uint8): oiio.UINT8, np.dtype(np.uint16): oiio.UINT16,
               np.dtype(np.float32): oiio.FLOAT}


def write_image(path, image):
    header = oiio.ImageSpec(image.shape[1], image.shape[0], image.shape[2], _OIIO_TYPES[image.dtype])
    # Straight alpha, as stored: OpenImageIO would otherwise divide colour
    # by alpha before writing a PNG.
    header.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out, oiio.geterror()
    assert out.open(str(path), header), out.geterror()
    assert out.write_image(image), out.geterror()
    assert out.close(), out.geterror()


def read_image(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    source = oiio.ImageInput.open(str(path), config)
    assert source, oiio.geterror()
    try:
        pixels = source.read_image(oiio.UNKNOWN)  # the file's own sample type
        assert pixels is not None, source.geterror()
        return pixels
    finally:
        source.close()


LEVEL_OPTIONS = ("cyan", "magenta", "yellow", "key")


@pytest.fixture(scope="session")
def render_tool():
    """Runs pelvor-render (PELVOR_RENDER, else the one on PATH) on a file
    with the same arguments as levels_cmyk takes."""
    program = os.environ.get("PELVOR_RENDER", "pelvor-render")

    def render(source, target, mode="levels", **levels):
        command = [program, str(source), "-o", str(target), "-q", "--mode", mode]
        for ink in LEVEL_OPTIONS:
            black, white = levels.get(ink, (0, 255))
            command += [f"--{ink}", f"{black}:{white}"]
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        assert done.returncode == 0, done.stderr
        return read_image(target)

    return render
