#!/usr/bin/env python3
"""Writes a series of binary PLY time steps of random points with a smooth "speed" scalar, for
the end-to-end runs that need a dataset large enough to be read by ranges.

  make_series.py FOLDER STEPS POINTS

Only the Python standard library is used; the same arguments give the same files.
"""

import array
import math
import os
import random
import sys


def main():
    folder, steps, points = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(28)
    for s in range(steps):
        values = array.array("f")
        for _ in range(points):
            x, y, z = generator.random(), generator.random(), generator.random()
            values.extend((x, y, z, math.sin(6 * x) * math.cos(5 * y) + 0.1 * s))
        if sys.byteorder != "little":
            values.byteswap()
        header = (
            "ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
            "property float x\nproperty float y\nproperty float z\nproperty float speed\n"
            "end_header\n" % points
        ).encode("ascii")
        with open(os.path.join(folder, "step%03d.ply" % s), "wb") as f:
            f.write(header)
            values.tofile(f)


if __name__ == "__main__":
    main()
