#!/usr/bin/env python3
"""Draws the images of the effect operators' tests, into an output folder laid out like the
assets.

    make_test_images.py OUTPUT_DIR

writes, below OUTPUT_DIR/assets/ops/op_effects_test/:
  ibl_constant.hdr  8 x 4 texels of the radiance (0.5, 1, 2), exactly representable
  ibl_pattern.hdr   64 x 32 texels of an equirectangular pattern that tells every direction
                    apart and wraps smoothly both ways: red 0.5 + 0.5 cos(2 pi u), green
                    0.5 + 0.5 sin(2 pi u), blue 0.5 + 0.5 sin(2 pi v) at the texel centres
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from make_op_images import hdr_bytes, write  # noqa: E402


def constant(width=8, height=4):
    return width, height, [[(0.5, 1.0, 2.0)] * width for _ in range(height)]


def pattern(width=64, height=32):
    rows = []
    for y in range(height):
        v = (y + 0.5) / height
        row = []
        for x in range(width):
            u = (x + 0.5) / width
            row.append((0.5 + 0.5 * math.cos(2.0 * math.pi * u), 0.5 + 0.5 * math.sin(2.0 * math.pi * u),
                        0.5 + 0.5 * math.sin(2.0 * math.pi * v)))
        rows.append(row)
    return width, height, rows


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(sys.argv[1], "assets/ops/op_effects_test")
    write(os.path.join(folder, "ibl_constant.hdr"), hdr_bytes(*constant()))
    write(os.path.join(folder, "ibl_pattern.hdr"), hdr_bytes(*pattern()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
