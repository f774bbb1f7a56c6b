#!/usr/bin/python3
"""Writes the small ONNX models of tests/data/onnx/ that the model session
tests run through the real ONNX Runtime.

Needs Debian's python3-onnx and python3-numpy, so run it with Debian's
interpreter (not a virtual environment):  /usr/bin/python3 tests/data/gen_onnx.py

- conv3x3.onnx: input "image" [N,1,H,W] (all symbolic), a 3x3 convolution
  whose nine weights are 1/3, padding 1, output "filtered" of the same shape.
- two_inputs.onnx: inputs "a" and "b" [2,3], output "sum" = a + b.
- three_outputs.onnx: input "x" [n], outputs "doubled" = 2x, "tripled" = 3x
  and "total" = the sum of x as a tensor [1].
- odd_outputs.onnx: input "x" [n], outputs "scalar" (the sum of x as a
  tensor of rank 0), "count" (x cast to int64) and "same" (x itself).
- external.onnx with external.onnx.data: input "x" [N,4] times the weight
  matrix W [4,2] = [[1,0],[0,1],[1,1],[2,-1]], which lives in the data file,
  output "y" [N,2].
The values are restated in tests/model/test_model_session.cpp.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "onnx")
OPSET = [helper.make_opsetid("", 13)]


def save(graph, name, **kwargs):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="veltrano-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(OUT, name), **kwargs)


def floats(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def conv3x3():
    weight = numpy_helper.from_array(np.full((1, 1, 3, 3), 1.0 / 3.0, dtype=np.float32), "weight")
    node = helper.make_node("Conv", ["image", "weight"], ["filtered"], pads=[1, 1, 1, 1], kernel_shape=[3, 3])
    graph = helper.make_graph([node], "conv3x3", [floats("image", ["N", 1, "H", "W"])],
                              [floats("filtered", ["N", 1, "H", "W"])], [weight])
    save(graph, "conv3x3.onnx")


def two_inputs():
    node = helper.make_node("Add", ["a", "b"], ["sum"])
    graph = helper.make_graph([node], "two_inputs", [floats("a", [2, 3]), floats("b", [2, 3])],
                              [floats("sum", [2, 3])])
    save(graph, "two_inputs.onnx")


def three_outputs():
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    three = numpy_helper.from_array(np.array([3.0], dtype=np.float32), "three")
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["doubled"]),
        helper.make_node("Mul", ["x", "three"], ["tripled"]),
        helper.make_node("ReduceSum", ["x"], ["total"], keepdims=1),
    ]
    graph = helper.make_graph(nodes, "three_outputs", [floats("x", ["n"])],
                              [floats("doubled", ["n"]), floats("tripled", ["n"]), floats("total", [1])],
                              [two, three])
    save(graph, "three_outputs.onnx")


def odd_outputs():
    nodes = [
        helper.make_node("ReduceSum", ["x"], ["scalar"], keepdims=0),
        helper.make_node("Cast", ["x"], ["count"], to=TensorProto.INT64),
        helper.make_node("Identity", ["x"], ["same"]),
    ]
    graph = helper.make_graph(nodes, "odd_outputs", [floats("x", ["n"])],
                              [floats("scalar", []), helper.make_tensor_value_info("count", TensorProto.INT64, ["n"]),
                               floats("same", ["n"])])
    save(graph, "odd_outputs.onnx")


def external():
    w = numpy_helper.from_array(np.array([[1, 0], [0, 1], [1, 1], [2, -1]], dtype=np.float32), "W")
    node = helper.make_node("MatMul", ["x", "W"], ["y"])
    graph = helper.make_graph([node], "external", [floats("x", ["N", 4])], [floats("y", ["N", 2])], [w])
    data = os.path.join(OUT, "external.onnx.data")
    if os.path.exists(data):
        os.remove(data)
    save(graph, "external.onnx", save_as_external_data=True, all_tensors_to_one_file=True,
         location="external.onnx.data", size_threshold=0)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    conv3x3()
    two_inputs()
    three_outputs()
    odd_outputs()
    external()
