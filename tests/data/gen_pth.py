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
"""
import collections
import os
import pickle
import struct
import sys
import types
import zipfile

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


def save(obj, name, protocol=2):
    import io
    storages = {}
    buf = io.BytesIO()
    Saver(buf, protocol, storages).dump(obj)
    stem = os.path.splitext(name)[0]
    path = os.path.join(OUT, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        def put(member, data):
            info = zipfile.ZipInfo(stem + "/" + member, date_time=(2020, 1, 1, 0, 0, 0))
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


def main():
    os.makedirs(OUT, exist_ok=True)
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
