#!/usr/bin/python3
"""Checks of the mask list tests, computed with nibabel and numpy.

difference <a> <b> <a_minus_b> <b_minus_a>: reads the four NIfTI files and prints
  {"a_minus_b": n, "b_minus_a": n, "a_minus_b_equal": bool, "b_minus_a_equal": bool}: the voxel
  counts numpy expects and whether each result file holds exactly numpy's set (non-zero voxels).
"""
import json
import sys

import nibabel as nib
import numpy as np


def voxels(path):
    return np.asanyarray(nib.load(path).dataobj) != 0


def difference(a_path, b_path, amb_path, bma_path):
    a, b = voxels(a_path), voxels(b_path)
    amb, bma = voxels(amb_path), voxels(bma_path)
    want_amb, want_bma = a & ~b, b & ~a
    print(json.dumps({
        "a_minus_b": int(want_amb.sum()),
        "b_minus_a": int(want_bma.sum()),
        "a_minus_b_equal": bool(amb.shape == want_amb.shape and (amb == want_amb).all()),
        "b_minus_a_equal": bool(bma.shape == want_bma.shape and (bma == want_bma).all()),
    }))


if __name__ == "__main__":
    if sys.argv[1] == "difference":
        difference(*sys.argv[2:6])
    else:
        sys.exit("unknown command")
