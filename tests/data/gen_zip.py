#!/usr/bin/env python3
"""Writes tests/data/zip/sample.zip, the archive the ZIP reader tests read.

Standard library only; run from anywhere:  python3 tests/data/gen_zip.py
The members and their bytes are restated in tests/quarrow/test_zip.cpp.
"""
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def big_bytes():
    # 600000 bytes that compress well but are not one repeated byte: the
    # inflater fills its 256 KiB output buffer more than twice.
    return bytes(((i * 7) + (i >> 10)) & 0xFF for i in range(600000))


def main():
    path = os.path.join(HERE, "zip", "sample.zip")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    members = [
        ("hello.txt", b"Hello, ZIP!\n", zipfile.ZIP_STORED),
        ("archive/data.pkl", b"pickle bytes " * 40, zipfile.ZIP_DEFLATED),
        ("empty.bin", b"", zipfile.ZIP_STORED),
        ("hundred.bin", bytes(range(100)), zipfile.ZIP_STORED),
        ("big.bin", big_bytes(), zipfile.ZIP_DEFLATED),
        ("bzip.txt", b"compressed by method 12\n" * 4, zipfile.ZIP_BZIP2),
    ]
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
