#!/usr/bin/env python3
"""Writes Glimmer's meshes at build time.

    make_meshes.py <assets folder>

<assets folder>/scenes/crystal.gltf: the crystal scene: a faceted crystal standing in a ring, both
    under a "Stage" node, with normals and texture coordinates in one embedded buffer.
<assets folder>/scenes/rocks.obj: three lumpy rocks in a row, with normals.
"""
import base64
import json
import math
import os
import struct
import sys


def normalise(v):
    length = math.sqrt(sum(c * c for c in v)) or 1.0
    return tuple(c / length for c in v)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def flat_triangles(triangles):
    """Triangles of points (counter-clockwise seen from outside) as unshared flat-shaded vertices."""
    positions, normals, uvs, indices = [], [], [], []
    for tri in triangles:
        n = normalise(cross(sub(tri[1], tri[0]), sub(tri[2], tri[0])))
        for k, p in enumerate(tri):
            indices.append(len(positions))
            positions.append(p)
            normals.append(n)
            uvs.append(((k == 1) * 1.0, (k == 2) * 1.0))
    return positions, normals, uvs, indices


def crystal(sides=8, radius=1.0, top=2.6, bottom=-1.2):
    ring = [(radius * math.cos(2 * math.pi * i / sides), 0.0, radius * math.sin(2 * math.pi * i / sides))
            for i in range(sides)]
    apex, base = (0.0, top, 0.0), (0.0, bottom, 0.0)
    tris = []
    for i in range(sides):
        a, b = ring[i], ring[(i + 1) % sides]
        tris.append((apex, b, a))
        tris.append((base, a, b))
    return flat_triangles(tris)


def torus(major=3.0, minor=0.25, segments=32, sides=8):
    positions, normals, uvs, indices = [], [], [], []
    for i in range(segments + 1):
        u = 2 * math.pi * i / segments
        for j in range(sides + 1):
            v = 2 * math.pi * j / sides
            centre = (major * math.cos(u), 0.0, major * math.sin(u))
            n = (math.cos(v) * math.cos(u), math.sin(v), math.cos(v) * math.sin(u))
            positions.append(tuple(c + minor * d for c, d in zip(centre, n)))
            normals.append(n)
            uvs.append((i / segments, j / sides))
    row = sides + 1
    for i in range(segments):
        for j in range(sides):
            a, b = i * row + j, (i + 1) * row + j
            indices += [a, a + 1, b, b, a + 1, b + 1]
    return positions, normals, uvs, indices


class buffer_t:
    def __init__(self):
        self.data = bytearray()
        self.views, self.accessors = [], []

    def add(self, values, kind, component, target):
        while len(self.data) % 4:
            self.data.append(0)
        offset = len(self.data)
        if component == 5125:
            self.data += struct.pack('<%dI' % len(values), *values)
            count, extra = len(values), {}
        else:
            flat = [c for v in values for c in v]
            self.data += struct.pack('<%df' % len(flat), *flat)
            count = len(values)
            size = len(values[0])
            extra = {"min": [min(v[k] for v in values) for k in range(size)],
                     "max": [max(v[k] for v in values) for k in range(size)]}
        self.views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(self.data) - offset,
                           "target": target})
        accessor = {"bufferView": len(self.views) - 1, "componentType": component, "count": count, "type": kind}
        accessor.update(extra)
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def mesh(self, name, geometry):
        positions, normals, uvs, indices = geometry
        attributes = {"POSITION": self.add(positions, "VEC3", 5126, 34962),
                      "NORMAL": self.add(normals, "VEC3", 5126, 34962),
                      "TEXCOORD_0": self.add(uvs, "VEC2", 5126, 34962)}
        return {"name": name, "primitives": [{"attributes": attributes, "indices": self.add(indices, "SCALAR", 5125, 34963)}]}


def write_crystal(path):
    buf = buffer_t()
    meshes = [buf.mesh("Crystal", crystal()), buf.mesh("Ring", torus())]
    doc = {
        "asset": {"version": "2.0", "generator": "Glimmer make_meshes.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [
            {"name": "Stage", "children": [1, 2]},
            {"name": "Crystal", "mesh": 0, "translation": [0.0, 0.5, 0.0]},
            {"name": "Ring", "mesh": 1, "rotation": [0.0, 0.0, 0.1305262, 0.9914449]},
        ],
        "meshes": meshes,
        "buffers": [{"byteLength": len(buf.data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(buf.data)).decode()}],
        "bufferViews": buf.views,
        "accessors": buf.accessors,
    }
    with open(path, "w") as out:
        json.dump(doc, out, indent=1)


def icosphere():
    t = (1 + math.sqrt(5)) / 2
    points = [normalise(p) for p in [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
                                     (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    # One subdivision: 80 faces.
    cache = {}

    def middle(a, b):
        key = (min(a, b), max(a, b))
        if key not in cache:
            cache[key] = len(points)
            points.append(normalise(tuple((x + y) / 2 for x, y in zip(points[a], points[b]))))
        return cache[key]

    finer = []
    for a, b, c in faces:
        ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
        finer += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
    return points, finer


def write_rocks(path):
    points, faces = icosphere()
    lines = ["# Three lumpy rocks in a row, written by Glimmer's make_meshes.py."]
    base = 0
    for r, (x, scale, seed) in enumerate([(-4.0, 1.2, 1.7), (0.0, 1.6, 2.9), (4.0, 1.0, 4.3)]):
        lines.append("o Rock%d" % (r + 1))
        moved = []
        for p in points:
            lump = 1.0 + 0.18 * math.sin(seed * 3.1 * p[0] + 1.3) * math.cos(seed * 2.3 * p[1]) + 0.1 * math.sin(seed * 5 * p[2])
            moved.append((x + p[0] * scale * lump, p[1] * scale * lump * 0.8, p[2] * scale * lump))
        for p in moved:
            lines.append("v %.5f %.5f %.5f" % p)
        # Flat normals, one per face.
        for a, b, c in faces:
            n = normalise(cross(sub(moved[b], moved[a]), sub(moved[c], moved[a])))
            lines.append("vn %.5f %.5f %.5f" % n)
        for k, (a, b, c) in enumerate(faces):
            n = base // len(points) * len(faces) + k + 1
            lines.append("f %d//%d %d//%d %d//%d" % (base + a + 1, n, base + b + 1, n, base + c + 1, n))
        base += len(points)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    scenes = os.path.join(sys.argv[1], "scenes")
    os.makedirs(scenes, exist_ok=True)
    write_crystal(os.path.join(scenes, "crystal.gltf"))
    write_rocks(os.path.join(scenes, "rocks.obj"))


if __name__ == "__main__":
    main()
