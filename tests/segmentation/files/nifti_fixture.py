#!/usr/bin/python3
"""NIfTI files for the mask file tests, written and read with nibabel.

write <path> <spec.json>: spec holds "dims" [nx, ny, nz], "affine" (4x4, RAS), "dtype" (a numpy
  type name) and "values" (nx*ny*nz numbers, x fastest).
read <path>: prints {"affine": 4x4, "dims": [...], "dtype": ..., "values": [...] (x fastest)}.
"""
import json
import sys

import nibabel as nib
import numpy as np


def write(path, spec_path):
    with open(spec_path) as f:
        spec = json.load(f)
    nx, ny, nz = spec["dims"]
    values = np.array(spec["values"], dtype=spec["dtype"]).reshape((nz, ny, nx)).transpose(2, 1, 0)
    image = nib.Nifti1Image(np.ascontiguousarray(values), np.array(spec["affine"], dtype=float))
    image.set_qform(np.array(spec["affine"], dtype=float), code=1)
    image.set_sform(np.array(spec["affine"], dtype=float), code=1)
    nib.save(image, path)


def read(path):
    image = nib.load(path)
    data = np.asanyarray(image.dataobj)
    print(json.dumps({
        "affine": image.affine.tolist(),
        "dims": list(data.shape),
        "dtype": str(data.dtype),
        "values": data.transpose(2, 1, 0).ravel().tolist(),
    }))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        read(sys.argv[2])
