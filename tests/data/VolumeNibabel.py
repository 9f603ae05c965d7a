"""Reference answers from nibabel for the volume file tests.

  affine <file>...            JSON object: per file its best affine (RAS), q-form, s-form, codes,
                              shape and header size
  digest <file>               the MD5 of the voxels as the file orders them (x fastest)
  resave <file> <copy>        loads <file> and saves it again as <copy> (nibabel's own writer)
  same-points <orig> <mask>   checks that every voxel of <mask> lies on a voxel of <orig> and
                              holds the same value; prints OK or the first mismatch
"""
import hashlib
import json
import sys

import nibabel as nib
import numpy as np


def finite_list(matrix):
    """JSON has no NaN: non-finite entries become null."""
    return [[float(v) if np.isfinite(v) else None for v in row] for row in np.asarray(matrix)]


def affine(paths):
    result = {}
    for path in paths:
        img = nib.load(path)
        hdr = img.header
        result[path] = {
            "affine": finite_list(img.affine),
            "qform": finite_list(hdr.get_qform()),
            "sform": finite_list(hdr.get_sform()),
            "qform_code": int(hdr["qform_code"]),
            "sform_code": int(hdr["sform_code"]),
            "shape": [int(s) for s in img.shape],
            "sizeof_hdr": int(hdr["sizeof_hdr"]),
        }
    print(json.dumps(result))


def same_points(orig_path, mask_path):
    orig = nib.load(orig_path)
    mask = nib.load(mask_path)
    od = np.asanyarray(orig.dataobj)
    md = np.asanyarray(mask.dataobj)
    to_orig = np.linalg.inv(orig.affine) @ mask.affine
    ijk = np.indices(md.shape[:3]).reshape(3, -1)
    hom = np.vstack([ijk, np.ones(ijk.shape[1])])
    mapped = (to_orig @ hom)[:3]
    rounded = np.rint(mapped)
    if np.max(np.abs(mapped - rounded)) > 1e-3:
        print("voxel centres of the mask are off the volume's grid by %g" % np.max(np.abs(mapped - rounded)))
        return
    idx = rounded.astype(int)
    for axis in range(3):
        if idx[axis].min() < 0 or idx[axis].max() >= od.shape[axis]:
            print("mask voxels fall outside the volume along axis %d" % axis)
            return
    ov = od[idx[0], idx[1], idx[2]]
    ordered = md[ijk[0], ijk[1], ijk[2]]
    if not np.array_equal(ov.astype(np.float64), ordered.astype(np.float64)):
        bad = np.nonzero(ov != ordered)[0][0]
        print("value mismatch at mask voxel %s: mask %s, volume %s" % (ijk[:, bad].tolist(), ordered[bad], ov[bad]))
        return
    print("OK")


def digest(path):
    data = np.asanyarray(nib.load(path).dataobj)
    print(hashlib.md5(data.tobytes(order="F")).hexdigest())


if __name__ == "__main__":
    if sys.argv[1] == "affine":
        affine(sys.argv[2:])
    elif sys.argv[1] == "digest":
        digest(sys.argv[2])
    elif sys.argv[1] == "resave":
        nib.save(nib.load(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "same-points":
        same_points(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command")
