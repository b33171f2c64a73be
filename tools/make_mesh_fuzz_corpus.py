#!/usr/bin/env python3
"""Writes the starting corpora of the mesh loaders' fuzz targets.

    tools/make_mesh_fuzz_corpus.py [output folder, default tests/fuzz/corpus]

gltf/         small glTF documents (JSON with "data:" buffers, and GLB containers): meshes with
              normals, texture coordinates and quantised attributes of every integer type, a
              matrix node, a camera, a light, a node hierarchy and animations of every
              interpolation; accessors and buffer views that run past their data; a file that
              names one accessor from enough channels to exhaust the build budget.
obj/          OBJ texts with and without normals, texture coordinates and vertex colours, quads,
              several objects and relative indices, and bytes that give no meshes. The first byte
              also picks vertex colours.
scene_cache/  binary scene caches (FlatBuffers built with flatc from JSON): a leading 0x00 byte
              before the bare buffer (the harness frames it), 0x01 before a whole zstd file.

Needs flatc (flatbuffers-compiler) for the scene caches. Seeds that once crashed a reader are kept
beside these under their own names; this script never deletes files.
"""

import base64
import json
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHEMA = os.path.join(ROOT, "src", "mesh", "meshlib2_scene_cache.fbs")

FLOAT, I8, U8, I16, U16, I32, U32 = 5126, 5120, 5121, 5122, 5123, 5124, 5125
PACK = {FLOAT: "<f", I8: "<b", U8: "<B", I16: "<h", U16: "<H", I32: "<i", U32: "<I"}
COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}


class Gltf:
    def __init__(self):
        self.doc = {"asset": {"version": "2.0"}, "scenes": [{"nodes": []}], "nodes": [], "meshes": [],
                    "accessors": [], "bufferViews": [], "buffers": []}
        self.bin = bytearray()

    def accessor(self, values, type_, component=FLOAT, normalized=False):
        while len(self.bin) % 4:
            self.bin.append(0)
        offset = len(self.bin)
        for v in values:
            self.bin += struct.pack(PACK[component], v)
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": offset, "byteLength": len(self.bin) - offset})
        acc = {"bufferView": len(self.doc["bufferViews"]) - 1, "componentType": component,
               "count": len(values) // COMPONENTS[type_], "type": type_}
        if normalized:
            acc["normalized"] = True
        self.doc["accessors"].append(acc)
        return len(self.doc["accessors"]) - 1

    def zeros(self, count, type_, component=FLOAT):
        """An accessor without a buffer view: every element reads as zeros."""
        self.doc["accessors"].append({"componentType": component, "count": count, "type": type_})
        return len(self.doc["accessors"]) - 1

    def triangle(self, name, **attributes):
        """A mesh of one triangle, on a root node of its own; returns the mesh index."""
        if "POSITION" not in attributes:
            attributes["POSITION"] = self.accessor([0, 0, 0, 1, 0, 0, 0, 1, 0], "VEC3")
        indices = attributes.pop("indices", None)
        if indices is None:
            indices = self.accessor([0, 1, 2], "SCALAR", U16)
        self.doc["meshes"].append({"name": name, "primitives": [{"attributes": attributes, "indices": indices}]})
        mesh = len(self.doc["meshes"]) - 1
        self.doc["scenes"][0]["nodes"].append(self.node(name=name, mesh=mesh))
        return mesh

    def node(self, **fields):
        self.doc["nodes"].append(fields)
        return len(self.doc["nodes"]) - 1

    def gltf(self):
        doc = dict(self.doc)
        if self.bin:  # a buffer of no bytes is an error of its own
            uri = "data:application/octet-stream;base64," + base64.b64encode(bytes(self.bin)).decode()
            doc["buffers"] = [{"byteLength": len(self.bin), "uri": uri}]
        return json.dumps(doc).encode()

    def glb(self):
        doc = dict(self.doc)
        doc["buffers"] = [{"byteLength": len(self.bin)}]
        text = json.dumps(doc).encode()
        text += b" " * (-len(text) % 4)
        data = bytes(self.bin) + b"\0" * (-len(self.bin) % 4)
        total = 12 + 8 + len(text) + 8 + len(data)
        return (struct.pack("<III", 0x46546C67, 2, total) + struct.pack("<II", len(text), 0x4E4F534A) + text +
                struct.pack("<II", len(data), 0x004E4942) + data)


def full_scene():
    g = Gltf()
    pos = g.accessor([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0], "VEC3")
    nrm = g.accessor([0, 0, 1] * 4, "VEC3")
    uv = g.accessor([0, 0, 1, 0, 0, 1, 1, 1], "VEC2")
    idx = g.accessor([0, 1, 2, 2, 1, 3], "SCALAR", U16)
    g.doc["meshes"].append({"name": "quad", "primitives": [
        {"attributes": {"POSITION": pos, "NORMAL": nrm, "TEXCOORD_0": uv}, "indices": idx}]})
    g.doc["cameras"] = [{"type": "perspective", "name": "cam", "perspective": {"yfov": 0.8, "znear": 0.1}}]
    g.doc["extensionsUsed"] = ["KHR_lights_punctual"]
    g.doc["extensions"] = {"KHR_lights_punctual": {"lights": [{"type": "point", "name": "lamp"}]}}
    child = g.node(name="child", mesh=0, translation=[1, 2, 3], rotation=[0.1, 0.2, 0.3, 0.9], scale=[1, 2, 1])
    cam = g.node(camera=0, matrix=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1])
    lamp = g.node(extensions={"KHR_lights_punctual": {"light": 0}})
    root = g.node(name="root", children=[child, cam, lamp])
    g.doc["scenes"][0]["nodes"] = [root]
    times = g.accessor([0, 1], "SCALAR")
    moves = g.accessor([0, 0, 0, 1, 2, 3], "VEC3")
    steps = g.accessor([1, 1, 1, 2, 2, 2], "VEC3")
    spins = g.accessor([0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0] + [0, 0, 0, 0, 0, 0.7, 0, 0.7, 0, 0, 0, 0], "VEC4")
    g.doc["animations"] = [{"samplers": [{"input": times, "output": moves},
                                         {"input": times, "output": steps, "interpolation": "STEP"},
                                         {"input": times, "output": spins, "interpolation": "CUBICSPLINE"}],
                            "channels": [{"sampler": 0, "target": {"node": child, "path": "translation"}},
                                         {"sampler": 1, "target": {"node": root, "path": "scale"}},
                                         {"sampler": 2, "target": {"node": cam, "path": "rotation"}}]}]
    return g


def quantised_mesh():
    g = Gltf()
    pos = g.accessor([0, 0, 0, 100, 0, 0, 0, 100, 0], "VEC3", U16)
    uv = g.accessor([0, 0, 65535, 0, 0, 65535], "VEC2", U16, normalized=True)
    idx = g.accessor([0, 1, 2], "SCALAR", U8)
    g.doc["meshes"].append({"primitives": [{"attributes": {"POSITION": pos, "TEXCOORD_1": uv}, "indices": idx},
                                           {"attributes": {"POSITION": pos, "TEXCOORD_1": uv}, "indices": idx,
                                            "mode": 4}]})
    g.doc["scenes"][0]["nodes"] = [g.node(mesh=0)]
    return g


def normalised_mesh():
    g = Gltf()
    g.triangle("unsigned", TEXCOORD_0=g.accessor([0, 255, 128, 51, 255, 0], "VEC2", U8, normalized=True),
               COLOR_0=g.accessor([255, 0, 0, 255] * 3, "VEC4", U8, normalized=True),
               indices=g.accessor([0, 1, 2], "SCALAR", U8))
    g.triangle("signed", POSITION=g.accessor([0, 0, 0, 100, 0, 0, 0, -100, 0], "VEC3", I8),
               NORMAL=g.accessor([0, 0, -32768, 32767, 0, 0, 0, -32767, 0], "VEC3", I16, normalized=True),
               TEXCOORD_0=g.accessor([-128, 127, -1, 7, 1, 0], "VEC2", I8, normalized=True))
    g.triangle("plain", TEXCOORD_0=g.accessor([0, 65535, 300, 7, 1, 0], "VEC2", U16),
               COLOR_0=g.accessor([0, 65535, 0, 65535] * 3, "VEC4", U16, normalized=True))
    g.triangle("zeros", NORMAL=g.zeros(3, "VEC3"), TEXCOORD_0=g.zeros(3, "VEC2", U8))
    return g


def accessor_bounds():
    """One triangle mesh per check on accessors, each on a root node of its own."""
    g = Gltf()

    def broken(name, **edits):
        pos = g.accessor([0, 0, 0, 1, 0, 0, 0, 1, 0], "VEC3")
        accessor = g.doc["accessors"][pos]
        view = g.doc["bufferViews"][accessor["bufferView"]]
        for key, value in edits.items():
            target, field = key.split("_", 1)
            (accessor if target == "accessor" else view)[field] = value
        g.triangle(name, POSITION=pos)

    broken("view_past_buffer", view_byteOffset=4096)
    broken("view_longer_than_buffer", view_byteLength=4096)
    broken("accessor_past_view", accessor_byteOffset=40)
    broken("element_past_view", accessor_byteOffset=28)
    broken("stride_past_view", view_byteStride=16)
    broken("signed_ints", accessor_componentType=I32)
    broken("sparse", accessor_sparse={"count": 1, "indices": {"bufferView": 0, "componentType": U32},
                                      "values": {"bufferView": 0}})
    late_indices = g.accessor([0, 1, 2], "SCALAR", U32)
    g.doc["accessors"][late_indices]["byteOffset"] = 4
    g.triangle("indices_past_view", indices=late_indices)
    g.triangle("too_many_zeros", POSITION=g.zeros(65537, "VEC3"))
    times = g.accessor([0, 1], "SCALAR")
    moves = g.accessor([0, 0, 0, 1, 1, 1], "VEC3")
    g.doc["accessors"][moves]["byteOffset"] = 4
    target = g.node(name="moved")
    g.doc["scenes"][0]["nodes"].append(target)
    g.doc["animations"] = [{"samplers": [{"input": times, "output": moves}],
                            "channels": [{"sampler": 0, "target": {"node": target, "path": "translation"}}]}]
    return g


def build_budget():
    """A few kilobytes that name one accessor of 65536 zero keys from 400 channels: more keys than
    the default build budget allows."""
    g = Gltf()
    spun = g.node(name="spun")
    g.doc["scenes"][0]["nodes"] = [spun]
    times = g.zeros(65536, "SCALAR")
    spins = g.zeros(65536, "VEC4")
    channel = {"sampler": 0, "target": {"node": spun, "path": "rotation"}}
    g.doc["animations"] = [{"samplers": [{"input": times, "output": spins}], "channels": [channel] * 400}]
    return g


def obj_seeds():
    return {
        "triangle_full.obj": "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                             "f 1/1/1 2/2/1 3/3/1\n",
        "quad_positions.obj": "\x01o quad\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1.5 0.5 -1\n"
                              "f 1 2 3 4\n",
        "two_objects.obj": "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n"
                           "o b\nv 2 0 0\nv 3 0 0\nv 2 1 0\nvt 0.5 0.5\nf -3/1 -2/1 -1/1\n",
        "polygon.obj": "g poly\nv 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 1 1.5 0\nv 0 2 0\nf 1 2 3 4 5 6\n",
        "no_faces.obj": "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\nThese are the rocks.\no rock\nv 0 0 0\nv 1 0 0\n",
    }


def scene_cache_json():
    def node(name, id_, parent, children=(), translate=(0, 0, 0)):
        m = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, translate[0], translate[1], translate[2], 1]
        return {"name": name, "id": id_, "parent": parent, "children": list(children),
                "local": {"m": m}, "world": {"m": m}}

    return {
        "lights": [{"node": node("lamp", 3, 7)}],
        "cameras": [{"node": node("cam", 7, -1, [3, 9]), "fov": 0.5, "near_plane": 1, "far_plane": 50}],
        "meshes": [{"node": node("tri", 9, 7, translate=(1, 2, 3)), "attributes": 7,
                    "vertices": [{"position": 0, "normal": 0, "texcoord": 0, "color": -1},
                                 {"position": 1, "normal": 0, "texcoord": 1, "color": -1},
                                 {"position": 2, "normal": 0, "texcoord": 1, "color": -1}],
                    "indices": [0, 1, 2],
                    "positions": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 0}, {"x": 0, "y": 1, "z": 0}],
                    "normals": [{"x": 0, "y": 0, "z": 1}],
                    "texcoords": [{"x": 0, "y": 0}, {"x": 1, "y": 1}],
                    "colors": [16711680]}],
        "animations": [{"target": 9, "translation": {"info": {"duration": 2},
                                                     "keys": [{"time": 0, "value": {"x": 0, "y": 0, "z": 0},
                                                               "in_tangent": {"x": 0, "y": 0, "z": 0},
                                                               "out_tangent": {"x": 0, "y": 0, "z": 0}}]}}],
    }


def zstd_stored_frame(content):
    out = bytearray(struct.pack("<IB", 0xFD2FB528, 0xE0) + struct.pack("<Q", len(content)))
    at = 0
    while True:
        n = min(128 * 1024, len(content) - at)
        last = at + n == len(content)
        header = (n << 3) | (1 if last else 0)
        out += struct.pack("<I", header)[:3] + content[at:at + n]
        at += n
        if last:
            return bytes(out)


def flatc_binary(document):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scene.json")
        with open(path, "w") as f:
            json.dump(document, f)
        subprocess.run(["flatc", "-b", "-o", tmp, SCHEMA, path], check=True)
        with open(os.path.join(tmp, "scene.bin"), "rb") as f:
            return f.read()


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "corpus")
    scene = full_scene()
    write(os.path.join(out, "gltf"), "full_scene.gltf", scene.gltf())
    write(os.path.join(out, "gltf"), "full_scene.glb", scene.glb())
    write(os.path.join(out, "gltf"), "quantised.glb", quantised_mesh().glb())
    write(os.path.join(out, "gltf"), "normalised.glb", normalised_mesh().glb())
    write(os.path.join(out, "gltf"), "accessor_bounds.gltf", accessor_bounds().gltf())
    write(os.path.join(out, "gltf"), "build_budget.gltf", build_budget().gltf())
    for name, text in obj_seeds().items():
        write(os.path.join(out, "obj"), name, text)
    content = flatc_binary(scene_cache_json())
    write(os.path.join(out, "scene_cache"), "framed_by_harness.bin", b"\x00" + content)
    write(os.path.join(out, "scene_cache"), "stored_frame.bin", b"\x01" + zstd_stored_frame(content))
    empty = flatc_binary({})
    write(os.path.join(out, "scene_cache"), "empty_scene.bin", b"\x00" + empty)


if __name__ == "__main__":
    main()
