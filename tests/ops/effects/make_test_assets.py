#!/usr/bin/env python3
"""Makes the images and scenes of the effect operators' tests, into an output folder laid out
like the assets.

    make_test_assets.py OUTPUT_DIR

writes, below OUTPUT_DIR/assets/ops/op_effects_test/:
  ibl_constant.hdr  8 x 4 texels of the radiance (0.5, 1, 2), exactly representable
  ibl_pattern.hdr   64 x 32 texels of an equirectangular pattern that tells every direction
                    apart and wraps smoothly both ways: red 0.5 + 0.5 cos(2 pi u), green
                    0.5 + 0.5 sin(2 pi u), blue 0.5 + 0.5 sin(2 pi v) at the texel centres
  blocks.obj        three boxes of different sizes standing on a wide flat slab round the origin,
                    each its own object, with normals and texture coordinates, wound clockwise
                    seen from outside
  ball.obj          a ball of radius 1.5 round the origin, 8 rings of 12 positions between its
                    poles, smooth normals, wound clockwise seen from outside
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


def box(name, centre, half, first_vertex):
    """An OBJ object: the six faces of a box, two triangles each, every corner with the face's
    normal and a texture coordinate."""
    lines = ["o " + name]
    faces = []
    for axis in range(3):
        for sign in (-1.0, 1.0):
            normal = [0.0, 0.0, 0.0]
            normal[axis] = sign
            u_axis, v_axis = [a for a in range(3) if a != axis]
            corners = []
            for du, dv in ((-1, -1), (-1, 1), (1, 1), (1, -1)):
                p = list(centre)
                p[axis] += sign * half[axis]
                p[u_axis] += du * half[u_axis]
                p[v_axis] += dv * half[v_axis]
                corners.append((p, ((du + 1) / 2, (dv + 1) / 2)))
            # Clockwise seen from outside: (b - a) x (c - a) points along the outward normal.
            a, b, c = (corners[i][0] for i in range(3))
            ab = [b[i] - a[i] for i in range(3)]
            ac = [c[i] - a[i] for i in range(3)]
            cross = [ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]]
            if sum(cross[i] * normal[i] for i in range(3)) < 0:
                corners.reverse()
            faces.append((normal, corners))
    vertex = first_vertex
    for normal, corners in faces:
        for p, uv in corners:
            lines.append("v %g %g %g" % tuple(p))
            lines.append("vt %g %g" % uv)
        lines.append("vn %g %g %g" % tuple(normal))
    face_index = 0
    for normal, corners in faces:
        n = first_vertex // 4 + face_index + 1
        base = vertex + 1
        for tri in ((0, 1, 2), (0, 2, 3)):
            lines.append("f " + " ".join("%d/%d/%d" % (base + i, base + i, n) for i in tri))
        vertex += 4
        face_index += 1
    return lines, vertex


def blocks():
    lines = ["# Three boxes on a slab for the fluid's meshes (make_test_assets.py)."]
    vertex = 0
    for name, centre, half in (("slab", (0.0, -1.7, 0.0), (3.4, 0.15, 2.6)),
                               ("left", (-1.6, -0.85, 0.5), (0.7, 0.7, 0.7)),
                               ("middle", (0.4, -0.35, 1.0), (0.5, 1.2, 0.5)),
                               ("right", (1.8, -1.05, -0.9), (0.6, 0.5, 0.6))):
        more, vertex = box(name, centre, half, vertex)
        lines += more
    return "\n".join(lines) + "\n"


def ball(rings=8, segments=12, radius=1.5):
    lines = ["# A ball for the particle mesh (make_test_assets.py).", "o ball"]
    points = [(0.0, radius, 0.0)]
    for ring in range(1, rings + 1):
        theta = math.pi * ring / (rings + 1)
        for segment in range(segments):
            phi = 2.0 * math.pi * segment / segments
            points.append((radius * math.sin(theta) * math.cos(phi), radius * math.cos(theta),
                           radius * math.sin(theta) * math.sin(phi)))
    points.append((0.0, -radius, 0.0))
    for p in points:
        lines.append("v %.6f %.6f %.6f" % p)
        lines.append("vn %.6f %.6f %.6f" % tuple(c / radius for c in p))
    last = len(points)

    def at(ring, segment):
        return 2 + (ring - 1) * segments + segment % segments

    triangles = []
    for segment in range(segments):
        triangles.append((1, at(1, segment + 1), at(1, segment)))
        triangles.append((last, at(rings, segment), at(rings, segment + 1)))
    for ring in range(1, rings):
        for segment in range(segments):
            a, b = at(ring, segment), at(ring, segment + 1)
            c, d = at(ring + 1, segment), at(ring + 1, segment + 1)
            triangles += [(a, b, d), (a, d, c)]
    # Clockwise seen from outside, as the boxes are: (b - a) x (c - a) points outwards.
    for tri in triangles:
        a, b, c = (points[i - 1] for i in tri)
        ab = [b[i] - a[i] for i in range(3)]
        ac = [c[i] - a[i] for i in range(3)]
        cross = [ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]]
        centre = [(a[i] + b[i] + c[i]) / 3.0 for i in range(3)]
        if sum(cross[i] * centre[i] for i in range(3)) < 0:
            tri = (tri[0], tri[2], tri[1])
        lines.append("f " + " ".join("%d//%d" % (i, i) for i in tri))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(sys.argv[1], "assets/ops/op_effects_test")
    write(os.path.join(folder, "ibl_constant.hdr"), hdr_bytes(*constant()))
    write(os.path.join(folder, "ibl_pattern.hdr"), hdr_bytes(*pattern()))
    write(os.path.join(folder, "blocks.obj"), blocks().encode("ascii"))
    write(os.path.join(folder, "ball.obj"), ball().encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
