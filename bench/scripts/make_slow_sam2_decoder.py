#!/usr/bin/python3
"""Makes the MedSAM2 stand-in decoder of the AI tests (tests/segmentation/ai/make_test_models.py)
slow, as the real decoder is on a CPU, keeping its results.

  make_slow_sam2_decoder.py chain <out.onnx> <products>
      writes a model of the chain alone (input "x" [256, 1024], output "y"), to time on the
      runtime the decoder runs on: the caller works out how many products take the time it wants;
  make_slow_sam2_decoder.py decoder <decoder.onnx> <products>
      rewrites the decoder in place with the chain added: matrix products starting from its
      "image_embeddings" input (so that nothing of the chain can be worked out before a run),
      whose sum times zero is added to "low_res_masks", so the masks are exactly the stand-in's.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

ROWS, SIDE = 256, 1024  # "image_embeddings" [1, 256, 32, 32] as a 256 x 1024 matrix


def add_chain(graph, source, products):
    """Appends the chain from `source` to graph; the name of its zero scalar."""
    weights = (np.random.default_rng(5).normal(0.0, 1.0, (SIDE, SIDE)) / np.sqrt(SIDE)).astype(np.float32)
    graph.initializer.append(numpy_helper.from_array(weights, "slow_weights"))
    graph.initializer.append(numpy_helper.from_array(np.array([ROWS, SIDE], np.int64), "slow_shape"))
    graph.initializer.append(numpy_helper.from_array(np.array(0.0, np.float32), "slow_zero"))
    nodes = [helper.make_node("Reshape", [source, "slow_shape"], ["slow_0"])]
    for i in range(products):
        nodes.append(helper.make_node("MatMul", ["slow_%d" % i, "slow_weights"], ["slow_m%d" % i]))
        nodes.append(helper.make_node("Tanh", ["slow_m%d" % i], ["slow_%d" % (i + 1)]))
    nodes.append(helper.make_node("ReduceSum", ["slow_%d" % products], ["slow_sum"], keepdims=0))
    nodes.append(helper.make_node("Mul", ["slow_sum", "slow_zero"], ["slow_nothing"]))
    graph.node.extend(nodes)
    return "slow_nothing"


def chain(path, products):
    graph = helper.make_graph([], "chain", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [ROWS, SIDE])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [])])
    zero = add_chain(graph, "x", products)
    graph.node.append(helper.make_node("Identity", [zero], ["y"]))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def decoder(path, products):
    model = onnx.load(path)
    graph = model.graph
    zero = add_chain(graph, "image_embeddings", products)
    # The output's producer now adds the chain's zero to what it gave before.
    producer = next(n for n in graph.node if "low_res_masks" in n.output)
    producer.output[list(producer.output).index("low_res_masks")] = "slow_masks"
    graph.node.append(helper.make_node("Add", ["slow_masks", zero], ["low_res_masks"]))
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    {"chain": chain, "decoder": decoder}[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
