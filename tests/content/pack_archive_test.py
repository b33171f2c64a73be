#!/usr/bin/env python3
"""Tests of tools/pack_archive.py: entry names, entry times, determinism, refusals."""

import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

PACKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "pack_archive.py")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pack(*args):
    return subprocess.run([sys.executable, PACKER, *args], capture_output=True, text=True)


def unix_time_field(extra):
    """The modification time of the extended-timestamp extra field, or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x5455 and size >= 5 and extra[at + 4] & 1:
            return struct.unpack_from("<l", extra, at + 5)[0]
        at += 4 + size
    return None


class PackArchiveTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.temp.name, "root")
        self.output = os.path.join(self.temp.name, "out", "data.dat")

    def tearDown(self):
        self.temp.cleanup()

    def test_entries_are_named_by_flattened_asset_path(self):
        write(os.path.join(self.root, "assets/ops/op_mainloop/Fxaa.toml"), b"fxaa = 1\n")
        write(os.path.join(self.root, "assets/shaders/x.hlsl"), b"// x\n")
        write(os.path.join(self.root, "stages.txt"), b"ps /assets/shaders/x.hlsl PsMain\n")
        cache = os.path.join(self.temp.name, "cache.bin")
        write(cache, b"\x08\x00\x00\x00cache")
        result = pack("--root", self.root, "--output", self.output,
                      "--add", "/tmp/shadercache.bin=" + cache, "--exclude", "stages.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(self.output) as archive:
            self.assertEqual(archive.namelist(), [
                "_assets_ops_op_mainloop_Fxaa.toml",
                "_assets_shaders_x.hlsl",
                "_tmp_shadercache.bin",
            ])
            self.assertEqual(archive.read("_assets_ops_op_mainloop_Fxaa.toml"), b"fxaa = 1\n")
            self.assertEqual(archive.read("_tmp_shadercache.bin"), b"\x08\x00\x00\x00cache")
            self.assertIsNone(archive.testzip())

    def test_entry_times_are_never_later_than_the_files(self):
        cases = [1700000000, 1700000001, 1700000003]  # even and odd seconds
        for i, mtime in enumerate(cases):
            path = os.path.join(self.root, f"f{i}.hlsl")
            write(path, b"x")
            os.utime(path, (mtime, mtime))
        self.assertEqual(pack("--root", self.root, "--output", self.output).returncode, 0)
        with zipfile.ZipFile(self.output) as archive:
            for i, mtime in enumerate(cases):
                info = archive.getinfo(f"_f{i}.hlsl")
                dos = time.mktime(info.date_time + (0, 0, -1))
                self.assertLessEqual(dos, mtime)
                self.assertGreater(dos, mtime - 2)
                self.assertEqual(unix_time_field(info.extra), mtime)

    def test_packing_unchanged_files_twice_gives_identical_bytes(self):
        write(os.path.join(self.root, "b/z.bin"), os.urandom(300))
        write(os.path.join(self.root, "a.txt"), b"text " * 100)
        first = os.path.join(self.temp.name, "first.dat")
        self.assertEqual(pack("--root", self.root, "--output", first).returncode, 0)
        self.assertEqual(pack("--root", self.root, "--output", self.output).returncode, 0)
        with open(first, "rb") as a, open(self.output, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_generated_files_take_the_newest_time_of_the_root(self):
        # A rebuilt cache has a new file time but the same bytes: the archive must not change.
        for name, mtime in (("a.hlsl", 1700000100), ("b.hlsl", 1700000300)):
            path = os.path.join(self.root, name)
            write(path, b"x")
            os.utime(path, (mtime, mtime))
        cache = os.path.join(self.temp.name, "cache.bin")
        write(cache, b"cache")
        archives = []
        for cache_time in (1800000000, 1800000555):
            os.utime(cache, (cache_time, cache_time))
            self.assertEqual(pack("--root", self.root, "--output", self.output,
                                  "--add", "/tmp/shadercache.bin=" + cache).returncode, 0)
            with open(self.output, "rb") as f:
                archives.append(f.read())
        self.assertEqual(archives[0], archives[1])
        with zipfile.ZipFile(self.output) as archive:
            info = archive.getinfo("_tmp_shadercache.bin")
            self.assertEqual(unix_time_field(info.extra), 1700000300)

    def test_compressed_data_is_stored(self):
        write(os.path.join(self.root, "noise.bin"), os.urandom(4096))
        write(os.path.join(self.root, "text.txt"), b"abc" * 1000)
        self.assertEqual(pack("--root", self.root, "--output", self.output).returncode, 0)
        with zipfile.ZipFile(self.output) as archive:
            self.assertEqual(archive.getinfo("_noise.bin").compress_type, zipfile.ZIP_STORED)
            self.assertEqual(archive.getinfo("_text.txt").compress_type, zipfile.ZIP_DEFLATED)

    def test_refusals(self):
        write(os.path.join(self.root, "Shader.hlsl"), b"a")
        write(os.path.join(self.root, "shader.hlsl"), b"b")
        cases = [
            ("entries differing in case only", ["--root", self.root], "same archive entry"),
            ("missing root", ["--root", os.path.join(self.temp.name, "absent")], "not a folder"),
            ("addition without a path", ["--add", "nofile"], "ASSET_PATH=FILE"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = pack(*args, "--output", self.output)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.output))


if __name__ == "__main__":
    unittest.main()
