#!/usr/bin/env python3
"""Writes the checkpoint fixtures of tests/data/pth/ that the checkpoint
reader tests load.

Standard library only: no machine-learning package is needed. A stand-in
module named torch (with torch._utils) is put into sys.modules so that the
pickle module writes the same global names, persistent ids and reduce calls
that PyTorch's save function writes; the ZIP layout (<stem>/data.pkl,
<stem>/data/<key>, version, byteorder) is that of PyTorch's archives.
Storages are little-endian raw bytes.

Run from anywhere:  python3 tests/data/gen_pth.py
The tensors and their values are restated in tests/quarrow/test_pth.cpp.

The tone-curve network's checkpoints (seplut*.pth) hold the tensors of a
SepLUT FiveK sRGB M8 checkpoint under "state_dict." with made-up weights:
seplut_tensors() gives them (gen_onnx.py builds the network's ONNX twin and
its numpy reference from the same function). The weights are multiples of
1/64 or 1/512 within +-0.25, exact in half precision, stored as such.
- seplut.pth: the weights of seplut_tensors();
- seplut_zero.pth: every tensor zero (its curves are all 0.5);
- seplut_nobank.pth: seplut_zero.pth without basis_luts_bank.weight.
"""
import collections
import os
import pickle
import struct
import sys
import types
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pth")

# ---- the stand-in torch module ----

torch = types.ModuleType("torch")
torch_utils = types.ModuleType("torch._utils")
torch._utils = torch_utils
sys.modules["torch"] = torch
sys.modules["torch._utils"] = torch_utils


def _storage_class(name):
    cls = type(name, (), {})
    cls.__module__ = "torch"
    setattr(torch, name, cls)
    return cls


FloatStorage = _storage_class("FloatStorage")
HalfStorage = _storage_class("HalfStorage")
BFloat16Storage = _storage_class("BFloat16Storage")
DoubleStorage = _storage_class("DoubleStorage")
LongStorage = _storage_class("LongStorage")


def _rebuild_tensor_v2(*args):
    raise RuntimeError("never called: the reader must not execute the pickle")


def _rebuild_parameter(*args):
    raise RuntimeError("never called")


for fn in (_rebuild_tensor_v2, _rebuild_parameter):
    fn.__module__ = "torch._utils"
    setattr(torch_utils, fn.__name__, fn)


def bf16_bits(value):
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    return bits >> 16  # the values used are exact in bfloat16


ENCODERS = {
    FloatStorage: lambda v: struct.pack("<f", v),
    HalfStorage: lambda v: struct.pack("<e", v),
    BFloat16Storage: lambda v: struct.pack("<H", bf16_bits(v)),
    DoubleStorage: lambda v: struct.pack("<d", v),
    LongStorage: lambda v: struct.pack("<q", int(v)),
}


class Storage:
    def __init__(self, cls, key, values):
        self.cls, self.key, self.values = cls, key, list(values)

    def raw(self):
        return b"".join(ENCODERS[self.cls](v) for v in self.values)


class Tensor:
    def __init__(self, storage, offset, size, stride):
        self.storage, self.offset = storage, offset
        self.size, self.stride = tuple(size), tuple(stride)

    def __reduce_ex__(self, protocol):
        return (_rebuild_tensor_v2,
                (self.storage, self.offset, self.size, self.stride, False,
                 collections.OrderedDict()))


class Parameter:
    def __init__(self, tensor):
        self.tensor = tensor

    def __reduce_ex__(self, protocol):
        return (_rebuild_parameter, (self.tensor, True, collections.OrderedDict()))


def contiguous(storage, size, offset=0):
    stride, step = [], 1
    for s in reversed(size):
        stride.insert(0, step)
        step *= s
    return Tensor(storage, offset, size, stride)


class Saver(pickle.Pickler):
    def __init__(self, f, protocol, storages):
        super().__init__(f, protocol)
        self.storages = storages

    def persistent_id(self, obj):
        if isinstance(obj, Storage):
            self.storages[obj.key] = obj
            return ("storage", obj.cls, obj.key, "cpu", len(obj.values))
        return None


def save(obj, name, protocol=2, compression=zipfile.ZIP_STORED):
    import io
    storages = {}
    buf = io.BytesIO()
    Saver(buf, protocol, storages).dump(obj)
    stem = os.path.splitext(name)[0]
    path = os.path.join(OUT, name)
    with zipfile.ZipFile(path, "w", compression) as z:
        def put(member, data):
            info = zipfile.ZipInfo(stem + "/" + member, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = compression
            z.writestr(info, data)
        put("data.pkl", buf.getvalue())
        put("byteorder", b"little")
        for key, storage in storages.items():
            put("data/" + key, storage.raw())
        put("version", b"3\n")
    print(path, os.path.getsize(path))


# ---- the checkpoints ----

def main_checkpoint():
    weight = Storage(FloatStorage, "0", [0.5 * i - 1 for i in range(6)])
    half = Storage(HalfStorage, "1", [1.0, 2.0 ** -24, -0.0, float("inf")])
    bf = Storage(BFloat16Storage, "2", [1.5, -2.0, 3.140625, 0.0078125])
    base = Storage(FloatStorage, "3", [0, 1, 2, 3, 4, 5])
    strided = Storage(FloatStorage, "4", [10 + i for i in range(10)])
    f64 = Storage(DoubleStorage, "5", [1.0 / 3.0, 1e300])
    scalar = Storage(FloatStorage, "6", [7.0, 42.0])

    state = collections.OrderedDict()
    state["backbone.0.0.weight"] = contiguous(weight, (2, 3))
    state["backbone.0.0.bias"] = Parameter(contiguous(half, (4,)))
    state["head.bf"] = contiguous(bf, (2, 2))
    state["view.T"] = Tensor(base, 0, (3, 2), (1, 3))       # transpose of a 2 x 3
    state["view.slice"] = Tensor(strided, 2, (2, 2), (4, 2))
    state["shared"] = Tensor(weight, 3, (3,), (1,))          # the weight's storage again
    state["f64"] = contiguous(f64, (2,))
    state["scalar"] = Tensor(scalar, 1, (), ())
    state["zero"] = Tensor(base, 0, (0, 3), (3, 1))
    state._metadata = {"": {"version": 1}}                    # written with BUILD

    return {
        "state_dict": state,
        "epoch": 7,
        "note": "text values are skipped",
        "history": [1, 2.5, None, True],
        "empty": {},
        "nested": {"inner": {"w.x": contiguous(scalar, (2,))}},
        5: contiguous(scalar, (1,)),                         # a key that is not text
    }


def nested(depth):
    storage = Storage(FloatStorage, "0", [3.0])
    value = contiguous(storage, (1,))
    for level in range(depth, 0, -1):
        value = {"k%d" % level: value}
    return value


# ---- the tone-curve network ----

SEPLUT_LAYERS = [(3, 8), (8, 16), (16, 32), (32, 64), (64, 64)]


def _made_up(name, count, denominator, offset=0.0):
    """count values offset + k / denominator, k in -16..16, from a linear
    congruential sequence seeded by the tensor's name."""
    state = zlib.crc32(name.encode()) or 1
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) % (1 << 31)
        out.append(offset + ((state >> 8) % 33 - 16) / denominator)
    return out


def seplut_tensors(zero=False, bank=True):
    """The checkpoint's tensors in order: name -> (shape, values)."""
    tensors = collections.OrderedDict()

    def add(name, shape, denominator=64.0, offset=0.0):
        count = 1
        for s in shape:
            count *= s
        values = [0.0] * count if zero else _made_up(name, count, denominator, offset)
        tensors[name] = (shape, values)

    for layer, (cin, cout) in enumerate(SEPLUT_LAYERS):
        add("backbone.%d.0.weight" % layer, (cout, cin, 3, 3))
        add("backbone.%d.0.bias" % layer, (cout,))
        if layer < 4:
            add("backbone.%d.2.weight" % layer, (cout,), 64.0, 0.75)
            add("backbone.%d.2.bias" % layer, (cout,))
    add("lut1d_generator.lut1d_generator.weight", (51, 256), 512.0)
    add("lut1d_generator.lut1d_generator.bias", (51,), 64.0)
    add("lut3d_generator.weights_generator.weight", (3, 256))
    add("lut3d_generator.weights_generator.bias", (3,))
    if bank:
        tensors["lut3d_generator.basis_luts_bank.weight"] = ((3, 3 * 17 ** 3), [0.0] * (9 * 17 ** 3))
    return tensors


def seplut_checkpoint(zero=False, bank=True):
    state = collections.OrderedDict()
    for key, (name, (shape, values)) in enumerate(seplut_tensors(zero, bank).items()):
        state[name] = contiguous(Storage(HalfStorage, str(key), values), shape)
    return {"state_dict": state}


def main():
    os.makedirs(OUT, exist_ok=True)
    save(seplut_checkpoint(), "seplut.pth", compression=zipfile.ZIP_DEFLATED)
    save(seplut_checkpoint(zero=True), "seplut_zero.pth", compression=zipfile.ZIP_DEFLATED)
    save(seplut_checkpoint(zero=True, bank=False), "seplut_nobank.pth", compression=zipfile.ZIP_DEFLATED)
    save(main_checkpoint(), "main_p2.pth", protocol=2)
    save(main_checkpoint(), "main_p4.pth", protocol=4)
    save(contiguous(Storage(FloatStorage, "0", [1.0, 2.0]), (2,)), "bare.pth")
    save([contiguous(Storage(FloatStorage, "0", [1.0]), (1,))], "list.pth")
    save({}, "empty_dict.pth")
    save({"w": contiguous(Storage(LongStorage, "0", [1, 2]), (2,))}, "int64.pth")
    save(nested(32), "deep32.pth")
    save(nested(33), "deep33.pth")
    six = Storage(FloatStorage, "0", [0, 1, 2, 3, 4, 5])
    save({"t": Tensor(six, 5, (1,), (1,))}, "offset_ok.pth")
    save({"t": Tensor(six, 5, (2,), (1,))}, "offset_bad.pth")


if __name__ == "__main__":
    main()
