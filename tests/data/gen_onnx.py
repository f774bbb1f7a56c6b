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

Stand-ins of the mask models (restated in tests/model/test_model_mask.cpp):
- mask_subject.onnx: input "image" [1,3,1024,1024]; outputs "coarse"
  [1,1,256,256] (the channel sum averaged over 4x4 blocks, minus 100) and,
  last, "logits" [1,1,1024,1024], the sum of the three channels.
- mask_sky.onnx: input "image" [1,3,320,320]; outputs "sky" [1,1,320,320] =
  0.05 x the sum of the three channels + 0.5, and "other" = 1 - sky.
- mask_sky_blue.onnx: input "image" [1,3,320,320]; output "sky" [1,1,320,320]
  = sigmoid(4 x (blue - red - 1.5)) of the normalised channels: near 1 over
  a blue sky, near 0 over greys and warm colours, so that a region over it
  leaves the rest of the photograph as it was (the program tests).
- mask_values.onnx: input "image" [1,3,320,320]; output "values" [1,1,2,4],
  whatever the input: MASK_VALUES below, which straddle the byte rounding.
- mask_flat.onnx: input "image" [1,3,320,320]; output "flat" [1,320,320],
  a mask without its channel dimension.

The tone-curve network's twin (restated in tests/model/test_model_seplut.cpp):
- seplut_twin.onnx: the SepLUT backbone and curve head with the weights of
  gen_pth.seplut_tensors() (half precision, cast to float): input "image"
  [1,3,256,256] of display-encoded values, output "curves" [1,51].
- seplut_expected.txt: the 51 curve values numpy computes for the input
  seplut_input() (one a line, %.9g).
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


def mask_subject():
    nodes = [
        helper.make_node("ReduceSum", ["image", "channels"], ["logits"], keepdims=1),
        helper.make_node("AveragePool", ["logits"], ["pooled"], kernel_shape=[4, 4], strides=[4, 4]),
        helper.make_node("Sub", ["pooled", "hundred"], ["coarse"]),
    ]
    inits = [numpy_helper.from_array(np.array([1], dtype=np.int64), "channels"),
             numpy_helper.from_array(np.array([100.0], dtype=np.float32), "hundred")]
    graph = helper.make_graph(nodes, "mask_subject", [floats("image", [1, 3, 1024, 1024])],
                              [floats("coarse", [1, 1, 256, 256]), floats("logits", [1, 1, 1024, 1024])], inits)
    save(graph, "mask_subject.onnx")


def mask_sky():
    nodes = [
        helper.make_node("ReduceSum", ["image", "channels"], ["total"], keepdims=1),
        helper.make_node("Mul", ["total", "twentieth"], ["scaled"]),
        helper.make_node("Add", ["scaled", "half"], ["sky"]),
        helper.make_node("Sub", ["one", "sky"], ["other"]),
    ]
    inits = [numpy_helper.from_array(np.array([1], dtype=np.int64), "channels"),
             numpy_helper.from_array(np.array([0.05], dtype=np.float32), "twentieth"),
             numpy_helper.from_array(np.array([0.5], dtype=np.float32), "half"),
             numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")]
    graph = helper.make_graph(nodes, "mask_sky", [floats("image", [1, 3, 320, 320])],
                              [floats("sky", [1, 1, 320, 320]), floats("other", [1, 1, 320, 320])], inits)
    save(graph, "mask_sky.onnx")


def mask_sky_blue():
    nodes = [
        helper.make_node("Slice", ["image", "two", "three", "channel_axis"], ["blue"]),
        helper.make_node("Slice", ["image", "zero", "one", "channel_axis"], ["red"]),
        helper.make_node("Sub", ["blue", "red"], ["bluer"]),
        helper.make_node("Sub", ["bluer", "threshold"], ["over"]),
        helper.make_node("Mul", ["over", "steep"], ["logits"]),
        helper.make_node("Sigmoid", ["logits"], ["sky"]),
    ]
    inits = [numpy_helper.from_array(np.array([v], dtype=np.int64), name)
             for name, v in (("zero", 0), ("one", 1), ("two", 2), ("three", 3), ("channel_axis", 1))]
    inits += [numpy_helper.from_array(np.array([1.5], dtype=np.float32), "threshold"),
              numpy_helper.from_array(np.array([4.0], dtype=np.float32), "steep")]
    graph = helper.make_graph(nodes, "mask_sky_blue", [floats("image", [1, 3, 320, 320])],
                              [floats("sky", [1, 1, 320, 320])], inits)
    save(graph, "mask_sky_blue.onnx")


# the values of mask_values.onnx (as float32): x 255 they come to -63.75,
# just under 0.5, just over 0.5 and 1.5, exactly 127.5, just under 254.5,
# 255 and 446.25
MASK_VALUES = [-0.25, float(np.nextafter(np.float32(0.5 / 255), np.float32(0))), 0.5 / 255, 1.5 / 255,
               127.5 / 255, 254.5 / 255, 1.0, 1.75]


def mask_values():
    nodes = [
        helper.make_node("ReduceMean", ["image"], ["mean"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "table"], ["values"]),
    ]
    inits = [numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero"),
             numpy_helper.from_array(np.array(MASK_VALUES, dtype=np.float32).reshape(1, 1, 2, 4), "table")]
    graph = helper.make_graph(nodes, "mask_values", [floats("image", [1, 3, 320, 320])],
                              [floats("values", [1, 1, 2, 4])], inits)
    save(graph, "mask_values.onnx")


def mask_flat():
    nodes = [helper.make_node("ReduceSum", ["image", "channels"], ["flat"], keepdims=0)]
    inits = [numpy_helper.from_array(np.array([1], dtype=np.int64), "channels")]
    graph = helper.make_graph(nodes, "mask_flat", [floats("image", [1, 3, 320, 320])],
                              [floats("flat", [1, 320, 320])], inits)
    save(graph, "mask_flat.onnx")


def seplut_weights():
    import sys
    sys.path.insert(0, HERE)
    import gen_pth
    return {name: np.array(values, dtype=np.float32).reshape(shape)
            for name, (shape, values) in gen_pth.seplut_tensors().items()}


def seplut_input():
    """[3,256,256] display-encoded values ((7x + 13y + 61c) mod 256) / 255."""
    c, y, x = np.meshgrid(np.arange(3), np.arange(256), np.arange(256), indexing="ij")
    return (((7 * x + 13 * y + 61 * c) % 256) / 255.0).astype(np.float32)


def seplut_twin():
    w = seplut_weights()
    nodes, inits, previous = [], [], "image"

    def init16(name, array):
        inits.append(numpy_helper.from_array(array.astype(np.float16), name + "_h"))
        nodes.append(helper.make_node("Cast", [name + "_h"], [name], to=TensorProto.FLOAT))

    for layer in range(5):
        init16("w%d" % layer, w["backbone.%d.0.weight" % layer])
        init16("b%d" % layer, w["backbone.%d.0.bias" % layer])
        nodes.append(helper.make_node("Conv", [previous, "w%d" % layer, "b%d" % layer], ["conv%d" % layer],
                                      kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("LeakyRelu", ["conv%d" % layer], ["act%d" % layer], alpha=0.2))
        previous = "act%d" % layer
        if layer < 4:
            init16("s%d" % layer, w["backbone.%d.2.weight" % layer])
            init16("t%d" % layer, w["backbone.%d.2.bias" % layer])
            nodes.append(helper.make_node("InstanceNormalization", [previous, "s%d" % layer, "t%d" % layer],
                                          ["norm%d" % layer], epsilon=1e-5))
            previous = "norm%d" % layer
    init16("head_w", w["lut1d_generator.lut1d_generator.weight"])
    init16("head_b", w["lut1d_generator.lut1d_generator.bias"])
    inits.append(numpy_helper.from_array(np.array([1, 256], dtype=np.int64), "flat"))
    nodes += [
        helper.make_node("AveragePool", [previous], ["pooled"], kernel_shape=[4, 4], strides=[4, 4]),
        helper.make_node("Reshape", ["pooled", "flat"], ["features"]),
        helper.make_node("Gemm", ["features", "head_w", "head_b"], ["logits"], transB=1),
        helper.make_node("Sigmoid", ["logits"], ["curves"]),
    ]
    graph = helper.make_graph(nodes, "seplut_twin", [floats("image", [1, 3, 256, 256])],
                              [floats("curves", [1, 51])], inits)
    save(graph, "seplut_twin.onnx")


def seplut_reference():
    """The network in numpy (double precision) on seplut_input()."""
    w = {k: v.astype(np.float64) for k, v in seplut_weights().items()}
    x = seplut_input().astype(np.float64)
    for layer in range(5):
        weight, bias = w["backbone.%d.0.weight" % layer], w["backbone.%d.0.bias" % layer]
        side = x.shape[1]
        padded = np.zeros((x.shape[0], side + 2, side + 2))
        padded[:, 1:-1, 1:-1] = x
        half = side // 2
        out = np.zeros((weight.shape[0], half, half)) + bias[:, None, None]
        for ky in range(3):
            for kx in range(3):
                taps = padded[:, ky:ky + 2 * half:2, kx:kx + 2 * half:2]
                out += np.einsum("oi,iyx->oyx", weight[:, :, ky, kx], taps)
        out = np.where(out > 0, out, 0.2 * out)
        if layer < 4:
            mean = out.mean(axis=(1, 2), keepdims=True)
            var = out.var(axis=(1, 2), keepdims=True)
            scale = w["backbone.%d.2.weight" % layer][:, None, None]
            shift = w["backbone.%d.2.bias" % layer][:, None, None]
            out = (out - mean) / np.sqrt(var + 1e-5) * scale + shift
        x = out
    features = x.reshape(64, 2, 4, 2, 4).mean(axis=(2, 4)).reshape(256)
    logits = w["lut1d_generator.lut1d_generator.weight"] @ features + w["lut1d_generator.lut1d_generator.bias"]
    curves = 1.0 / (1.0 + np.exp(-logits))
    with open(os.path.join(OUT, "seplut_expected.txt"), "w") as f:
        for v in curves:
            f.write("%.9g\n" % v)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    mask_subject()
    mask_sky()
    mask_sky_blue()
    mask_values()
    mask_flat()
    seplut_twin()
    seplut_reference()
    conv3x3()
    two_inputs()
    three_outputs()
    odd_outputs()
    external()
