#!/usr/bin/python3
"""Writes the tiny ONNX models of the AI engine tests into a folder.

Every model has the tensor names and shapes of the real model files, and a result a test can
check:
  * encoders keep the windowed image (channel 0 of the input) in their embedding, losslessly
    rearranged (space-to-depth) or average-pooled;
  * decoders give positive logits where that image is bright AND the prompt covers the pixel:
    inside the box, within 24 model pixels of a positive point, or where "mask_input" is set;
  * MedSAM2 decoders return three distinct candidates (prompted, all negative, bright only) with
    fixed IoU scores; the refine decoder returns (all negative, inverse of "mask_input", all
    positive). The "medsam2_soft" decoder lets its box reach 16 model pixels beyond the corners,
    as real masks do not stop at the prompt box (propagation tests: a box that follows the object
    only roughly still keeps all of it).
The encoder under slow/ takes a few hundred milliseconds to seconds for one run, the one under
slow_long/ many times as long (the same nodes, 24 times as many). Optional inputs of the
LiteMedSAM decoder have default initializers. The decoders under nan/ give outputs that are not
numbers (every logit, or the IoU score of candidate 0).

Usage: make_test_models.py <folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
RADIUS = 24.0


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, array, dtype=np.float32):
        self.count += 1
        name = "c%d" % self.count
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        return name

    def op(self, kind, inputs, out=None, **attrs):
        self.count += 1
        out = out or "t%d" % self.count
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def slice(self, x, start, end, axis, out=None):
        return self.op("Slice", [x, self.const([start], np.int64), self.const([end], np.int64),
                                 self.const([axis], np.int64)], out)

    def unsqueeze(self, x, axes):
        return self.op("Unsqueeze", [x, self.const(axes, np.int64)])

    def save(self, path, inputs, outputs, defaults=()):
        graph = helper.make_graph(self.nodes, "test", inputs, outputs, list(self.inits) + list(defaults))
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, path)


def info(name, shape, dtype=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, dtype, shape)


def grid(side, cell):
    """Model-pixel coordinates of the cell centres of a side x side grid (cell model pixels wide)."""
    centres = (np.arange(side, dtype=np.float32) + 0.5) * cell
    x = np.tile(centres[None, :], (side, 1))[None, None]
    y = np.tile(centres[:, None], (1, side))[None, None]
    return x, y


def point_columns(g, coords):
    """x and y of every point as [1, N, 1, 1]."""
    px = g.unsqueeze(g.slice(coords, 0, 1, 2), [3])
    py = g.unsqueeze(g.slice(coords, 1, 2, 2), [3])
    return px, py


def disc_term(g, X, Y, px, py, positive):
    """Max over positive points of RADIUS^2 - squared distance; very negative without one."""
    dx = g.op("Sub", [X, px])
    dy = g.op("Sub", [Y, py])
    d2 = g.op("Add", [g.op("Mul", [dx, dx]), g.op("Mul", [dy, dy])])
    term = g.op("Sub", [g.const(RADIUS * RADIUS), d2])
    penalty = g.op("Mul", [g.op("Sub", [g.const(1.0), positive]), g.const(1e7)])
    return g.op("ReduceMax", [g.op("Sub", [term, penalty])], axes=[1], keepdims=1)


def box_term(g, X, Y, x1, y1, x2, y2):
    return g.op("Min", [g.op("Sub", [X, x1]), g.op("Sub", [x2, X]), g.op("Sub", [Y, y1]), g.op("Sub", [y2, Y])])


def lite_encoder(path, embedding_side=64):
    g = Graph()
    c0 = g.slice("input_image", 0, 1, 1)
    block = 256 // embedding_side
    packed = g.op("SpaceToDepth", [c0], blocksize=block)
    g.op("Tile", [packed, g.const([1, 256 // (block * block), 1, 1], np.int64)], "image_embeddings")
    g.save(path, [info("input_image", [1, 3, 256, 256])],
           [info("image_embeddings", [1, 256, embedding_side, embedding_side])])


def lite_encoder_slow(path, adds=250):
    """A LiteMedSAM encoder of the real shapes whose one run takes seconds: many cheap nodes
    over a large tensor (so a run stopped from outside ends within one node)."""
    g = Graph()
    c0 = g.slice("input_image", 0, 1, 1)
    packed = g.op("SpaceToDepth", [c0], blocksize=4)
    x = g.op("Tile", [packed, g.const([16, 16, 1, 1], np.int64)])
    one = g.const([1.0])
    for _ in range(adds):
        x = g.op("Add", [x, one])
    g.slice(x, 0, 1, 0, "image_embeddings")
    g.save(path, [info("input_image", [1, 3, 256, 256])], [info("image_embeddings", [1, 256, 64, 64])])


def lite_decoder(path, mask_side=256, poison=False):
    g = Graph()
    image = g.op("DepthToSpace", [g.slice("image_embeddings", 0, 16, 1)], blocksize=4, mode="DCR")
    bright = g.op("Sub", [image, g.const(0.5)])
    X, Y = (g.const(a) for a in grid(256, 1.0))
    corners = [g.op("Reshape", [g.slice("box", i, i + 1, 1), g.const([1, 1, 1, 1], np.int64)]) for i in range(4)]
    boxed = box_term(g, X, Y, *corners)
    px, py = point_columns(g, "point_coords")
    labels = g.unsqueeze("point_labels", [2, 3])
    near = disc_term(g, X, Y, px, py, labels)
    painted = g.op("Sub", ["mask_input", g.const(0.5)])
    logits = g.op("Min", [bright, g.op("Max", [boxed, near, painted])])
    if mask_side != 256:
        logits = g.slice(g.slice(logits, 0, mask_side, 2), 0, mask_side, 3)
    if poison:
        logits = g.op("Add", [logits, g.const(np.nan)])
    g.op("Identity", [logits], "masks")
    defaults = [numpy_helper.from_array(np.zeros((1, 4), np.float32), "box"),
                numpy_helper.from_array(np.full((1, 1, 2), -1000.0, np.float32), "point_coords"),
                numpy_helper.from_array(np.zeros((1, 1), np.float32), "point_labels"),
                numpy_helper.from_array(np.zeros((1, 1, 256, 256), np.float32), "mask_input")]
    g.save(path,
           [info("image_embeddings", [1, 256, 64, 64]), info("box", [1, 4]),
            info("point_coords", [1, "N", 2]), info("point_labels", [1, "N"]),
            info("mask_input", [1, 1, 256, 256])],
           [info("masks", [1, 1, mask_side, mask_side])], defaults)


def sam2_encoder(path, fpn0_side=128):
    g = Graph()
    c0 = g.slice("image", 0, 1, 1)
    g.op("SpaceToDepth", [c0], "vision_features", blocksize=16)
    g.op("Mul", ["vision_features", g.const(0.0)], "vision_pos_enc")
    for name, side in (("backbone_fpn_0", fpn0_side), ("backbone_fpn_1", 64)):
        k = 512 // side
        pooled = g.op("AveragePool", [c0], kernel_shape=[k, k], strides=[k, k])
        g.op("Tile", [pooled, g.const([1, 256, 1, 1], np.int64)], name)
    g.save(path, [info("image", [1, 3, 512, 512])],
           [info("vision_features", [1, 256, 32, 32]), info("vision_pos_enc", [1, 256, 32, 32]),
            info("backbone_fpn_0", [1, 256, fpn0_side, fpn0_side]), info("backbone_fpn_1", [1, 256, 64, 64])])


# Normalised value halfway between black and white channel-0 pixels of the MedSAM2 input.
SAM2_THRESHOLD = ((0.0 - 0.485) / 0.229 + (1.0 - 0.485) / 0.229) / 2


def sam2_decoder(path, scores, refine=False, mask_side=128, margin=0.0, poison=False):
    g = Graph()
    # Every input takes part, so a missing or misnamed one fails the run.
    unused = g.op("Add", [g.op("ReduceSum", ["image_embeddings"], keepdims=1),
                          g.op("ReduceSum", ["backbone_fpn_1"], keepdims=1)])
    zero = g.op("Mul", [unused, g.const(0.0)])
    image = g.slice("backbone_fpn_0", 0, 1, 1)
    bright = g.op("Add", [g.op("Sub", [image, g.const(SAM2_THRESHOLD)]), zero])
    X, Y = (g.const(a) for a in grid(128, 4.0))
    labels = g.unsqueeze(g.op("Cast", ["point_labels"], to=TensorProto.FLOAT), [2, 3])
    px, py = point_columns(g, "point_coords")

    def where_label(value):
        return g.op("Cast", [g.op("Equal", [labels, g.const(value)])], to=TensorProto.FLOAT)

    def corner(coord, label):
        return g.op("ReduceSum", [g.op("Mul", [coord, where_label(label)]), g.const([1], np.int64)], keepdims=1)

    boxed = box_term(g, X, Y, corner(px, 2.0), corner(py, 2.0), corner(px, 3.0), corner(py, 3.0))
    if margin:
        boxed = g.op("Add", [boxed, g.const(margin)])
    near = disc_term(g, X, Y, px, py, where_label(1.0))
    prompted = g.op("Min", [bright, g.op("Max", [boxed, near])])
    negative = g.op("Sub", [g.op("Mul", [bright, g.const(0.0)]), g.const(1.0)])
    if refine:
        inverse = g.op("Add", [g.op("Neg", ["mask_input"]), zero])
        positive = g.op("Add", [g.op("Mul", [bright, g.const(0.0)]), g.const(1.0)])
        candidates = [negative, inverse, positive]
    else:
        candidates = [prompted, negative, bright]
    masks = g.op("Concat", candidates, axis=1)
    if mask_side != 128:
        masks = g.slice(g.slice(masks, 0, mask_side, 2), 0, mask_side, 3)
    if poison:
        masks = g.op("Add", [masks, g.const(np.nan)])
    g.op("Identity", [masks], "low_res_masks")
    g.op("Identity", [g.const(np.array([scores], np.float32))], "iou_predictions")
    inputs = [info("image_embeddings", [1, 256, 32, 32]), info("backbone_fpn_0", [1, 256, 128, 128]),
              info("backbone_fpn_1", [1, 256, 64, 64]), info("point_coords", [1, "N", 2]),
              info("point_labels", [1, "N"], TensorProto.INT32)]
    if refine:
        inputs.append(info("mask_input", [1, 1, 128, 128]))
    g.save(path, inputs, [info("low_res_masks", [1, 3, mask_side, mask_side]), info("iou_predictions", [1, 3])])


ORGAN_IN = [1, 1, 112, 112, 128]
ORGAN_OUT = [1, 118, 112, 112, 128]


def organ_band(g, x, centre_hu, half_hu):
    """1 at the normalised intensity of centre_hu, falling to 0 at +-half_hu."""
    centre = (centre_hu + 50.39) / 503.39
    distance = g.op("Abs", [g.op("Sub", [x, g.const([centre])])])
    return g.op("Relu", [g.op("Sub", [g.const([1.0]), g.op("Mul", [distance, g.const([503.39 / half_hu])])])])


def organ_model(path, heavy=False):
    """The organ network's tensors; classes by intensity band and by the patch's x half.

    Band A (HU 150 ... 450) gives class 3 in the lower x half of the patch and class 2 in the upper
    one, band B (HU 750 ... 1050) class 1 and class 5; everything else stays 0 (background). The
    network's x runs towards the patient's right, so these are left/right kidney and spleen/liver.
    With heavy=True three 3 x 3 x 3 convolutions of 16 channels come first (benchmarks: about
    25 GFLOP a patch, so the convolutions dominate the run time as in the real network); the
    classes do not depend on them.
    """
    g = Graph()
    x = "input"
    if heavy:
        rng = np.random.default_rng(7)
        w1 = rng.normal(0.0, 0.2, (16, 1, 3, 3, 3)).astype(np.float32)
        w2 = rng.normal(0.0, 0.05, (16, 16, 3, 3, 3)).astype(np.float32)
        w3 = rng.normal(0.0, 0.05, (16, 16, 3, 3, 3)).astype(np.float32)
        h = g.op("Relu", [g.op("Conv", [x, g.const(w1)], pads=[1] * 6)])
        h = g.op("Relu", [g.op("Conv", [h, g.const(w2)], pads=[1] * 6)])
        h = g.op("Relu", [g.op("Conv", [h, g.const(w3)], pads=[1] * 6)])
        x = g.op("Add", [x, g.op("Mul", [g.op("ReduceMean", [h], axes=[1], keepdims=1), g.const([0.0])])])
    a, b = organ_band(g, x, 300.0, 150.0), organ_band(g, x, 900.0, 150.0)
    lower = np.zeros((1, 1, 1, 1, 128), np.float32)
    lower[..., :64] = 1.0
    lo, hi = g.const(lower), g.const(1.0 - lower)
    features = g.op("Concat", [g.op("Mul", [a, lo]), g.op("Mul", [a, hi]), g.op("Mul", [b, lo]),
                               g.op("Mul", [b, hi])], axis=1)
    weights = np.zeros((118, 4, 1, 1, 1), np.float32)
    weights[3, 0] = weights[2, 1] = weights[1, 2] = weights[5, 3] = 1.0
    g.op("Conv", [features, g.const(weights)], "output")
    g.save(path, [info("input", ORGAN_IN)], [info("output", ORGAN_OUT)])


def organ_small(path):
    """Loads like the organ network but its tensors are 4 x 4 x 4."""
    g = Graph()
    g.op("Identity", ["input"], "output")
    g.save(path, [info("input", [1, 1, 4, 4, 4])], [info("output", [1, 1, 4, 4, 4])])


def organ_failing(path):
    """Declares the organ network's tensors (x free) but fails on every run: its reshape cannot hold."""
    g = Graph()
    g.op("Reshape", ["input", g.const([1, 118, -1, 112, 128], np.int64)], "output")
    g.save(path, [info("input", [1, 1, 112, 112, "W"])], [info("output", ORGAN_OUT)])


def main(folder):
    def at(*parts):
        path = os.path.join(folder, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    lite_encoder(at("lite_medsam", "lite_medsam_encoder.onnx"))
    lite_decoder(at("lite_medsam", "lite_medsam_decoder.onnx"))
    lite_encoder_slow(at("slow", "lite_medsam_encoder.onnx"))
    lite_encoder_slow(at("slow_long", "lite_medsam_encoder.onnx"), adds=6000)
    sam2_encoder(at("medsam2", "sam2.1_tiny_encoder.onnx"))
    sam2_decoder(at("medsam2", "sam2.1_tiny_decoder.onnx"), [0.8, 0.8, 0.7])
    sam2_decoder(at("medsam2_soft", "sam2.1_tiny_decoder.onnx"), [0.8, 0.8, 0.7], margin=16.0)
    # The same decoder beside its refine variant.
    sam2_decoder(at("medsam2_refine", "sam2.1_tiny_decoder.onnx"), [0.8, 0.8, 0.7])
    sam2_decoder(at("medsam2_refine", "sam2.1_tiny_decoder_refine.onnx"), [0.1, 0.9, 0.2], refine=True)
    for scores in ([0.8, 0.8, 0.7], [0.5, 0.9, 0.9], [0.1, 0.2, 0.9]):
        tag = "_".join("%g" % s for s in scores)
        sam2_decoder(at("iou", tag, "sam2.1_tiny_decoder.onnx"), scores)
    organ_model(at("totalseg_v2", "totalseg_v2_3d_fullres.onnx"))
    organ_model(at("organ_heavy", "totalseg_v2_3d_fullres.onnx"), heavy=True)
    organ_failing(at("organ_failing", "totalseg_v2_3d_fullres.onnx"))
    organ_small(at("wrong", "organ_small.onnx"))
    # Models whose outputs differ in shape from the real files.
    lite_encoder(at("wrong", "lite_encoder_small_embedding.onnx"), embedding_side=32)
    lite_decoder(at("wrong", "lite_decoder_small_masks.onnx"), mask_side=64)
    sam2_encoder(at("wrong", "sam2_encoder_small_fpn0.onnx"), fpn0_side=64)
    sam2_decoder(at("wrong", "sam2_decoder_small_masks.onnx"), [0.8, 0.8, 0.7], mask_side=64)
    # Models whose outputs are not numbers: every logit, or the IoU score of candidate 0.
    lite_decoder(at("nan", "lite_decoder_nan_masks.onnx"), poison=True)
    sam2_decoder(at("nan", "sam2_decoder_nan_masks.onnx"), [0.8, 0.8, 0.7], poison=True)
    sam2_decoder(at("nan", "sam2_decoder_nan_iou.onnx"), [float("nan"), 0.2, 0.9])


if __name__ == "__main__":
    main(sys.argv[1])
