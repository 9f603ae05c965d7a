#!/usr/bin/python3
"""NumPy transcription of the slice preprocessing, for comparison with the engine.

Usage: preprocess_reference.py <slice.f32> <width> <height> <model: lite|medsam2> <level> <width>
                               <out.f32>
Reads the extracted slice (row-major float32), writes the 3 x S x S model input (float32) and
prints "scale resizedWidth resizedHeight".
"""
import sys

import numpy as np

f32 = np.float32
MEAN = [f32(0.485), f32(0.456), f32(0.406)]
STD = [f32(0.229), f32(0.224), f32(0.225)]


def resize_bilinear(src, tw, th):
    sh, sw = src.shape

    def axis(source_len, target_len):
        s = f32(source_len) / f32(target_len) * (np.arange(target_len, dtype=f32) + f32(0.5)) - f32(0.5)
        s = np.maximum(s, f32(0.0)).astype(f32)
        i0 = s.astype(np.int64)
        i1 = np.minimum(i0 + 1, source_len - 1)
        return i0, i1, (s - i0.astype(f32)).astype(f32)

    y0, y1, fy = axis(sh, th)
    x0, x1, fx = axis(sw, tw)
    fx = fx[None, :]
    fy = fy[:, None]
    one = f32(1.0)
    top = (one - fx) * src[y0][:, x0] + fx * src[y0][:, x1]
    bottom = (one - fx) * src[y1][:, x0] + fx * src[y1][:, x1]
    return ((one - fy) * top + fy * bottom).astype(f32)


def round_half_away(v):
    return int(np.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def preprocess(plane, model, level, width):
    if width <= 0:
        level, width = 40, 400
    side = 512 if model == "medsam2" else 256
    h, w = plane.shape
    scale = f32(side) / f32(max(w, h))
    rw = min(max(round_half_away(f32(w) * scale), 1), side)
    rh = min(max(round_half_away(f32(h) * scale), 1), side)
    out = np.zeros((3, side, side), f32)
    L = f32(level)
    for c, ww in enumerate([f32(width), f32(1.5) * f32(width), f32(2.0) * f32(width)]):
        lower = L - ww / f32(2.0)
        upper = L + ww / f32(2.0)
        rng = upper - lower
        if model == "lite" and rng <= f32(0.000001):
            rng = f32(1.0)
        v = np.maximum(np.minimum(plane, upper), lower)
        win = ((v - lower) / rng).astype(f32)
        if model == "medsam2":
            win = (win * f32(255.0)).astype(f32)
        res = resize_bilinear(win, rw, rh)
        if model == "medsam2":
            res = ((res / f32(255.0) - MEAN[c]) * (f32(1.0) / STD[c])).astype(f32)
        out[c, :rh, :rw] = res
    return out, scale, rw, rh


def main():
    path, w, h, model, level, width, out_path = sys.argv[1:8]
    plane = np.fromfile(path, dtype=f32).reshape(int(h), int(w))
    out, scale, rw, rh = preprocess(plane, model, int(level), int(width))
    out.tofile(out_path)
    print("%.9g %d %d" % (scale, rw, rh))


if __name__ == "__main__":
    main()
