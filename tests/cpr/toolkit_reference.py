"""References for the vessel toolkit tests, computed with scipy.ndimage and scikit-image.

Usage: toolkit_reference.py <folder>. The folder holds cases.txt, one case a line:
    <name> <operation> <width> <height> <depth> <parameter>
and <name>.in, the input as raw bytes (x fastest). Each case's result is written to <name>.out:
    median, dilate, erode, open, close (2D, parameter = window size or iterations),
    dilate3d, erode3d, opendisk (element in <name>.el, parameter = element width),
    skeleton: bytes;
    blur (parameter = kernel width * 1000 + kernel height): float64 sums before truncation;
    label: int32 labels followed by the int32 count.
"""
import sys

import numpy as np
from scipy import ndimage


def grey(image, op, size, iterations):
    out = image
    for _ in range(iterations):
        if op == "dilate":
            out = ndimage.grey_dilation(out, size=size, mode="nearest")
        else:
            out = ndimage.grey_erosion(out, size=size, mode="nearest")
    return out


def blur_sums(image, kw, kh):
    hx, hy = kw // 2, kh // 2
    kw, kh = 2 * hx + 1, 2 * hy + 1
    sigma = max(kw, kh) / 6.0
    dy, dx = np.mgrid[-hy:hy + 1, -hx:hx + 1]
    kernel = np.exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma))
    kernel /= kernel.sum()
    padded = np.pad(image.astype(np.float64), ((hy, hy), (hx, hx)), mode="edge")
    h, w = image.shape
    out = np.zeros((h, w))
    for j in range(kh):
        for i in range(kw):
            out += kernel[j, i] * padded[j:j + h, i:i + w]
    return out


def run_case(folder, name, op, w, h, d, p):
    data = np.fromfile(f"{folder}/{name}.in", dtype=np.uint8)
    image = data.reshape((h, w)) if d == 1 and op not in ("dilate3d", "erode3d", "label", "skeleton") \
        else data.reshape((d, h, w))
    if op == "median":
        out = ndimage.median_filter(image, size=2 * (p // 2) + 1, mode="nearest")
    elif op in ("dilate", "erode"):
        out = grey(image, op, (3, 3), p)
    elif op == "open":
        out = grey(grey(image, "erode", (3, 3), p), "dilate", (3, 3), p)
    elif op == "close":
        out = grey(grey(image, "dilate", (3, 3), p), "erode", (3, 3), p)
    elif op == "dilate3d":
        out = ndimage.grey_dilation(image, size=(3, 3, 3), mode="nearest")
    elif op == "erode3d":
        out = ndimage.grey_erosion(image, size=(3, 3, 3), mode="nearest")
    elif op == "opendisk":
        element = np.fromfile(f"{folder}/{name}.el", dtype=np.uint8)
        footprint = element.reshape((element.size // p, p)) != 0
        # Rank filters take the footprint as it is (no mirroring), centred at size // 2.
        eroded = ndimage.minimum_filter(image, footprint=footprint, mode="nearest")
        out = ndimage.maximum_filter(eroded, footprint=footprint, mode="nearest")
    elif op == "blur":
        out = blur_sums(image, p // 1000, p % 1000)
    elif op == "label":
        labels, count = ndimage.label(image, structure=np.ones((3, 3, 3), dtype=bool))
        out = np.concatenate([labels.astype(np.int32).ravel(), np.array([count], dtype=np.int32)])
    elif op == "skeleton":
        from skimage.morphology import skeletonize_3d
        out = skeletonize_3d(image)
    else:
        raise ValueError(f"unknown operation {op}")
    np.ascontiguousarray(out).tofile(f"{folder}/{name}.out")


def main():
    folder = sys.argv[1]
    with open(f"{folder}/cases.txt") as cases:
        for line in cases:
            if line.strip():
                name, op, w, h, d, p = line.split()
                run_case(folder, name, op, int(w), int(h), int(d), int(p))


if __name__ == "__main__":
    main()
