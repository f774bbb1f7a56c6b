#!/bin/sh
# Makes the TIFF fixtures of tests/raw/test_tiff_strips.cpp with Debian's
# ImageMagick 6 (Q16): run in this folder. The sources are made here too:
# a 6x5 16-bit RGB picture whose sample (x, y, c) is
# (x * 9001 + y * 13007 + c * 21011) mod 65536, and a 6x5 8-bit grey
# picture whose sample is (x * 40 + y * 7) mod 256, and a 128x64 8-bit grey
# picture of pseudo-random samples, row by row: seed = 1, then for each
# sample seed = (seed * 1103515245 + 12345) mod 2^31 and the sample is
# seed >> 23.
# No big-endian float file with predictor 3: ImageMagick 6.9.11 (libtiff
# 4.5) on a little-endian host writes its byte planes least significant
# first and cannot read that file back itself; the test writes its own.
set -e
python3 - <<'PY'
w, h = 6, 5
rgb = bytearray()
for y in range(h):
    for x in range(w):
        for c in range(3):
            v = (x * 9001 + y * 13007 + c * 21011) % 65536
            rgb += bytes([v >> 8, v & 255])
open('src16.ppm', 'wb').write(b'P6\n6 5\n65535\n' + bytes(rgb))
grey = bytes((x * 40 + y * 7) % 256 for y in range(h) for x in range(w))
open('src8.pgm', 'wb').write(b'P5\n6 5\n255\n' + grey)
big = bytearray()
seed = 1
for i in range(128 * 64):
    seed = (seed * 1103515245 + 12345) % 2147483648
    big.append(seed >> 23)
open('big8.pgm', 'wb').write(b'P5\n128 64\n255\n' + bytes(big))
PY
C="convert -define tiff:rows-per-strip=2"
$C src16.ppm -depth 16 -compress None -define tiff:endian=lsb rgb16_le_none.tif
$C src16.ppm -depth 16 -compress LZW -define tiff:predictor=2 -define tiff:endian=msb rgb16_be_lzw_p2.tif
$C src16.ppm -depth 8 -compress Zip -define tiff:predictor=2 -define tiff:endian=lsb rgb8_zip_p2.tif
$C src16.ppm -define quantum:format=floating-point -depth 32 -compress Zip -define tiff:predictor=3 -define tiff:endian=lsb rgbf_zip_p3_le.tif
$C src8.pgm -depth 8 -compress RLE grey8_packbits.tif
# one LZW strip of 8 KB of noise: long enough for 10- to 12-bit codes and
# table clears
convert -define tiff:rows-per-strip=64 big8.pgm -depth 8 -compress LZW grey8_lzw_big.tif
rm -f src16.ppm src8.pgm big8.pgm
