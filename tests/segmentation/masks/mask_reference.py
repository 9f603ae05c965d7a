"""Reference results of scipy.ndimage for the mask tests.

Usage: mask_reference.py <folder>. <folder>/cases.txt holds one case a line:
    name op nx ny nz [k]
with op one of dilate, erode (cube or square of side k), fill, label, largest. The input
<name>.in holds nx*ny*nz bytes, x fastest (nz is 1 for a slice, which is then handled in 2D).
Writes <name>.out: uint8 voxels, or for label int32 labels followed by the count as int32.
Face connectivity throughout.
"""
import os
import sys

import numpy as np
from scipy import ndimage


def main(folder):
    with open(os.path.join(folder, "cases.txt")) as cases:
        for line in cases:
            parts = line.split()
            if not parts:
                continue
            name, op = parts[0], parts[1]
            nx, ny, nz = (int(v) for v in parts[2:5])
            k = int(parts[5]) if len(parts) > 5 else 3
            raw = np.fromfile(os.path.join(folder, name + ".in"), dtype=np.uint8)
            shape = (ny, nx) if nz == 1 else (nz, ny, nx)
            a = raw.reshape(shape) != 0
            faces = ndimage.generate_binary_structure(a.ndim, 1)
            box = np.ones((k,) * a.ndim, dtype=bool)
            out_path = os.path.join(folder, name + ".out")
            if op == "dilate":
                out = ndimage.binary_dilation(a, structure=box).astype(np.uint8)
            elif op == "erode":
                out = ndimage.binary_erosion(a, structure=box, border_value=0).astype(np.uint8)
            elif op == "fill":
                out = ndimage.binary_fill_holes(a, structure=faces).astype(np.uint8)
            elif op in ("label", "largest"):
                labels, count = ndimage.label(a, structure=faces)
                if op == "label":
                    np.concatenate([labels.ravel().astype(np.int32), np.array([count], np.int32)]).tofile(out_path)
                    continue
                sizes = np.bincount(labels.ravel())
                sizes[0] = 0
                out = (labels == int(np.argmax(sizes))).astype(np.uint8) if count else np.zeros_like(labels, np.uint8)
            else:
                raise SystemExit("unknown op " + op)
            out.tofile(out_path)


if __name__ == "__main__":
    main(sys.argv[1])
