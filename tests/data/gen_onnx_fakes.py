#!/usr/bin/python3
"""Writes the stand-in models of tests/data/onnx/ for the noise-reduction
and face tests: tiny graphs with the inputs and outputs of the published
models, whose answers the tests choose through the pixels they hand in.

Needs Debian's python3-onnx and python3-numpy, so run it with Debian's
interpreter (not a virtual environment):
    /usr/bin/python3 tests/data/gen_onnx_fakes.py

Noise reduction (input "image" [1,C,H,W], output "clean" [1,3,H,W]):
- denoise_rgb.onnx: C = 3, the input itself.
- denoise_level.onnx: C = 4, the first three planes plus 1000 times
  (plane 4 - 11/255): the input itself exactly when the fourth plane holds
  the noise level 11/255 everywhere.
- denoise_linear.onnx: C = 3, the input itself (a model of linear values).
- denoise_half.onnx: C = 3, half the input.
- denoise_mean.onnx: C = 3, every pixel of each plane the plane's mean:
  the tiles' own values, to show how tiles are blended.
- denoise_grey.onnx: C = 3, one plane, the mean of the three: an output
  of the wrong shape.

For the noise-reduction benchmark (bench/model_denoise.cpp):
- denoise_conv.onnx: C = 3, a small residual network: the input plus a
  3x3 convolution to 8 planes, ReLU, and a 3x3 convolution back to 3,
  with fixed small pseudo-random weights.

Face detector, the twelve outputs of YuNet in its order (input "input"
[1,3,640,640], planes blue, green, red, values 0..255). Only stride 32 is
live; strides 8 and 16 give zero scores. Per 32x32 cell (400 cells):
- class and objectness: the cell's mean blue / 255;
- box: 0.5, 0.5, ln(8 * mean red / 255), the same again, so a detection
  sits at the cell's centre and is 256 * mean red / 255 / d pixels wide
  and high (d the detector's scale);
- landmarks: zeros.

Face landmarks (input "input" [1,256,256,3], values 0..1), two outputs:
- "landmarks" [1,1,1,1434]: 478 points x, y, z, all zero but the twelve
  eye points; with G the green value at pixel (128, 128) (the crop's
  centre) the first eye (33, 160, 158, 133, 153, 144) is G open and the
  other (362, 385, 387, 263, 373, 380) G / 2 open, as height over width;
- "score" [1,1,1,1]: 10 times the blue value at the centre.
The rules are restated in tests/model/test_model_face.cpp and
tests/model/test_model_denoise.cpp.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "onnx")
OPSET = [helper.make_opsetid("", 13)]


def save(graph, name):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="veltrano-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(OUT, name))


def floats(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def int64s(name, values):
    return const(name, values, np.int64)


def denoise_rgb(name):
    node = helper.make_node("Identity", ["image"], ["clean"])
    graph = helper.make_graph([node], name, [floats("image", [1, 3, "H", "W"])], [floats("clean", [1, 3, "H", "W"])])
    save(graph, name + ".onnx")


def denoise_half():
    nodes = [helper.make_node("Mul", ["image", "half"], ["clean"])]
    graph = helper.make_graph(nodes, "denoise_half", [floats("image", [1, 3, "H", "W"])],
                              [floats("clean", [1, 3, "H", "W"])], [const("half", [0.5])])
    save(graph, "denoise_half.onnx")


def denoise_mean():
    nodes = [
        helper.make_node("ReduceMean", ["image"], ["mean"], axes=[2, 3], keepdims=1),
        helper.make_node("Mul", ["image", "zero"], ["none"]),
        helper.make_node("Add", ["none", "mean"], ["clean"]),
    ]
    graph = helper.make_graph(nodes, "denoise_mean", [floats("image", [1, 3, "H", "W"])],
                              [floats("clean", [1, 3, "H", "W"])], [const("zero", [0.0])])
    save(graph, "denoise_mean.onnx")


def denoise_grey():
    nodes = [helper.make_node("ReduceMean", ["image"], ["clean"], axes=[1], keepdims=1)]
    graph = helper.make_graph(nodes, "denoise_grey", [floats("image", [1, 3, "H", "W"])],
                              [floats("clean", [1, 1, "H", "W"])])
    save(graph, "denoise_grey.onnx")


def denoise_conv():
    rng = np.random.default_rng(7)
    w1 = numpy_helper.from_array((rng.standard_normal((8, 3, 3, 3)) * 0.05).astype(np.float32), "w1")
    w2 = numpy_helper.from_array((rng.standard_normal((3, 8, 3, 3)) * 0.05).astype(np.float32), "w2")
    nodes = [
        helper.make_node("Conv", ["image", "w1"], ["wide"], pads=[1, 1, 1, 1], kernel_shape=[3, 3]),
        helper.make_node("Relu", ["wide"], ["active"]),
        helper.make_node("Conv", ["active", "w2"], ["change"], pads=[1, 1, 1, 1], kernel_shape=[3, 3]),
        helper.make_node("Add", ["image", "change"], ["clean"]),
    ]
    graph = helper.make_graph(nodes, "denoise_conv", [floats("image", [1, 3, "H", "W"])],
                              [floats("clean", [1, 3, "H", "W"])], [w1, w2])
    save(graph, "denoise_conv.onnx")


def denoise_level():
    inits = [int64s("s0", [0]), int64s("s3", [3]), int64s("s4", [4]), int64s("axis", [1]),
             const("level", [np.float32(11.0) / np.float32(255.0)]), const("gain", [1000.0])]
    nodes = [
        helper.make_node("Slice", ["image", "s0", "s3", "axis"], ["rgb"]),
        helper.make_node("Slice", ["image", "s3", "s4", "axis"], ["noise"]),
        helper.make_node("Sub", ["noise", "level"], ["off"]),
        helper.make_node("Mul", ["off", "gain"], ["push"]),
        helper.make_node("Add", ["rgb", "push"], ["clean"]),
    ]
    graph = helper.make_graph(nodes, "denoise_level", [floats("image", [1, 4, "H", "W"])],
                              [floats("clean", [1, 3, "H", "W"])], inits)
    save(graph, "denoise_level.onnx")


def face_detector():
    nodes, inits = [], []
    inits += [int64s("c0", [0]), int64s("c1", [1]), int64s("c2", [2]), int64s("c3", [3]), int64s("ax1", [1]),
              const("inv255", [1.0 / 255.0]), const("eight", [8.0]), const("tiny", [1e-12]),
              const("half", np.full((1, 400, 1), 0.5)), int64s("cells", [1, 400, 1])]
    nodes.append(helper.make_node("AveragePool", ["input"], ["pool"], kernel_shape=[32, 32], strides=[32, 32]))
    nodes.append(helper.make_node("Slice", ["pool", "c0", "c1", "ax1"], ["blue"]))
    nodes.append(helper.make_node("Slice", ["pool", "c2", "c3", "ax1"], ["red"]))
    nodes.append(helper.make_node("Mul", ["blue", "inv255"], ["blue01"]))
    nodes.append(helper.make_node("Reshape", ["blue01", "cells"], ["cls_32"]))
    nodes.append(helper.make_node("Identity", ["cls_32"], ["obj_32"]))
    nodes.append(helper.make_node("Mul", ["red", "inv255"], ["red01"]))
    nodes.append(helper.make_node("Mul", ["red01", "eight"], ["red8"]))
    nodes.append(helper.make_node("Add", ["red8", "tiny"], ["red8t"]))
    nodes.append(helper.make_node("Log", ["red8t"], ["logsize"]))
    nodes.append(helper.make_node("Reshape", ["logsize", "cells"], ["size"]))
    nodes.append(helper.make_node("Concat", ["half", "half", "size", "size"], ["bbox_32"], axis=2))
    outputs = []
    for stride, n in ((8, 6400), (16, 1600)):
        for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
            name = "%s_%d" % (kind, stride)
            inits.append(int64s(name + "_shape", [1, n, width]))
            nodes.append(helper.make_node("ConstantOfShape", [name + "_shape"], [name],
                                          value=helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0])))
    inits.append(int64s("kps_32_shape", [1, 400, 10]))
    nodes.append(helper.make_node("ConstantOfShape", ["kps_32_shape"], ["kps_32"],
                                  value=helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0])))
    for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
        for stride, n in ((8, 6400), (16, 1600), (32, 400)):
            outputs.append(floats("%s_%d" % (kind, stride), [1, n, width]))
    graph = helper.make_graph(nodes, "face_detector", [floats("input", [1, 3, 640, 640])], outputs, inits)
    save(graph, "face_detector.onnx")


def face_landmarks():
    points = np.zeros((478, 3), dtype=np.float32)
    open_a = np.zeros((478, 3), dtype=np.float32)
    open_b = np.zeros((478, 3), dtype=np.float32)
    # p1..p6 of each eye: corners 40 apart on one line, the lids above the
    # lower points by 40 times the openness.
    for eye, move in (((33, 160, 158, 133, 153, 144), open_a), ((362, 385, 387, 263, 373, 380), open_b)):
        p1, p2, p3, p4, p5, p6 = eye
        points[p1] = (100, 120, 0)
        points[p4] = (140, 120, 0)
        points[p2] = points[p6] = (110, 120, 0)
        points[p3] = points[p5] = (130, 120, 0)
        move[p2] = (0, -40, 0)
        move[p3] = (0, -40, 0)
    open_b *= 0.5
    inits = [const("points", points.reshape(1434)), const("dir", (open_a + open_b).reshape(1434)),
             int64s("at", [0, 128, 128, 1]), int64s("to", [1, 129, 129, 2]),
             int64s("bat", [0, 128, 128, 2]), int64s("bto", [1, 129, 129, 3]), const("ten", [10.0])]
    nodes = [
        helper.make_node("Slice", ["input", "at", "to"], ["green"]),
        helper.make_node("Mul", ["green", "dir"], ["moved"]),
        helper.make_node("Add", ["moved", "points"], ["landmarks"]),
        helper.make_node("Slice", ["input", "bat", "bto"], ["blue"]),
        helper.make_node("Mul", ["blue", "ten"], ["score"]),
    ]
    graph = helper.make_graph(nodes, "face_landmarks", [floats("input", [1, 256, 256, 3])],
                              [floats("landmarks", [1, 1, 1, 1434]), floats("score", [1, 1, 1, 1])], inits)
    save(graph, "face_landmarks.onnx")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    denoise_rgb("denoise_rgb")
    denoise_level()
    denoise_rgb("denoise_linear")
    denoise_half()
    denoise_mean()
    denoise_conv()
    denoise_grey()
    face_detector()
    face_landmarks()
