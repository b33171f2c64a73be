#!/usr/bin/env python3
"""Packs an asset folder into the player's data archive (a ZIP file).

Every file below --root is stored under its flattened asset path: the path below the root with
a leading '/', every '/' and '\\' turned into '_' (root/assets/ops/x.toml is stored as
_assets_ops_x.toml). --add ASSET_PATH=FILE stores one more file under the given asset path (the
built shader cache goes in as /tmp/shadercache.bin).

Entry times are the files' modification times, rounded down to the two seconds a ZIP entry can
hold (plus the exact second in the extended-timestamp field): never later than the file, so a
shader cache stamped with its sources' newest time stays valid for the sources packed beside it.
Files given with --add are generated from the root's files and rewritten by every build, so they
take the newest time of the root's files instead of their own. The output depends only on the
files' names, bytes and times: packing unchanged files twice gives identical archives.
"""

import argparse
import fnmatch
import os
import struct
import sys
import time
import zipfile
import zlib

DOS_EPOCH = (1980, 1, 1, 0, 0, 0)


def flatten_path(asset_path):
    return asset_path.replace("/", "_").replace("\\", "_")


def dos_time(mtime):
    """Local broken-down time, as ZIP readers convert it back; two-second resolution."""
    t = time.localtime(int(mtime))
    stamp = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
    return max(stamp, DOS_EPOCH)


def extended_timestamp(mtime):
    # Info-ZIP "UT" extra field: flags (bit 0: modification time present), then the Unix time.
    seconds = max(0, min(int(mtime), 0x7FFFFFFF))
    return struct.pack("<HHBl", 0x5455, 5, 1, seconds)


def collect(root, excludes):
    """(asset path, disk path) of every file below root, in a stable order."""
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            disk = os.path.join(folder, name)
            relative = os.path.relpath(disk, root).replace(os.sep, "/")
            if any(fnmatch.fnmatch(relative, pattern) for pattern in excludes):
                continue
            files.append(("/" + relative, disk))
    return files


def parse_additions(additions):
    files = []
    for addition in additions:
        asset, sep, disk = addition.partition("=")
        if not sep or not asset or not disk:
            raise ValueError(f"--add expects ASSET_PATH=FILE, got {addition!r}")
        files.append((asset, disk))
    return files


def entry_for(asset, disk, mtime):
    name = flatten_path(asset)
    info = zipfile.ZipInfo(name, date_time=dos_time(mtime))
    info.create_system = 3  # Unix
    info.external_attr = 0o100644 << 16
    info.extra = extended_timestamp(mtime)
    with open(disk, "rb") as f:
        data = f.read()
    # Deflate unless it does not pay (images and music are compressed already).
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = compressor.compress(data) + compressor.flush()
    info.compress_type = zipfile.ZIP_DEFLATED if len(deflated) < len(data) else zipfile.ZIP_STORED
    return info, data


def check_unique(entries):
    # The player finds entries without regard to letter case.
    seen = {}
    for asset, *_ in entries:
        key = flatten_path(asset).lower()
        if key in seen:
            raise ValueError(f"{asset} and {seen[key]} map to the same archive entry")
        seen[key] = asset


def pack(output, entries):
    """entries: (asset path, disk path, modification time or None for the file's own)."""
    check_unique(entries)
    temporary = output + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for asset, disk, mtime in sorted(entries, key=lambda e: flatten_path(e[0])):
            if mtime is None:
                mtime = os.stat(disk).st_mtime
            info, data = entry_for(asset, disk, mtime)
            archive.writestr(info, data, compresslevel=9)
    os.replace(temporary, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", help="asset folder to pack")
    parser.add_argument("--output", required=True, help="archive to write")
    parser.add_argument("--add", action="append", default=[], metavar="ASSET_PATH=FILE",
                        help="one more file, stored under ASSET_PATH")
    parser.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                        help="skip files whose path below the root matches")
    args = parser.parse_args()
    try:
        if args.root and not os.path.isdir(args.root):
            raise ValueError(f"{args.root} is not a folder")
        files = collect(args.root, args.exclude) if args.root else []
        newest = max((int(os.stat(disk).st_mtime) for _, disk in files), default=None)
        entries = [(asset, disk, None) for asset, disk in files]
        entries += [(asset, disk, newest) for asset, disk in parse_additions(args.add)]
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        pack(args.output, entries)
    except (OSError, ValueError) as error:
        print(f"pack_archive: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
