#!/usr/bin/env python3
"""Holds the layering of the player's sources: a folder includes only folders of lower layers.

Reads the #include "..." lines of src/ and platform/ under the given root and prints every include
that runs up a layer (or sideways, into another folder of the same layer), then exits 1; exits 0
when there is none. An include that names a folder of src/ is placed by that folder; a bare name
(a header beside the file, a generated header, a platform header) by the file it finds, looked for
beside the including file and then in platform/. A folder of src/ that the order below does not
name is an error too, so a new subsystem is given its place here before it is used.

It also keeps `_WIN32` out of the platform-free sources: above core (whose OS services keep a
branch per system) only the Direct3D side, named `*_d3d11.*` or `d3d11_*`, may test for it, and
the files of OS_BRANCHES_KEPT.

    check_layers.py [--root DIR]     (default: the repository holding this script)
"""

import argparse
import pathlib
import re
import sys

# The layer order, bottom up: the one place it is written. Folders of one layer do not include
# each other. "platform" is the repository's platform/ folder, every other name a folder of src/.
LAYERS = [
    ["platform"],
    ["core"],
    ["graphics"],
    ["shader", "mesh"],
    ["anim", "script", "sound"],
    ["ops"],
    ["engine"],
    ["app"],
]

# Platform-free files above core that keep an #ifdef _WIN32 on purpose: the reflection structures'
# host stand-ins.
OS_BRANCHES_KEPT = {"src/shader/shader_reflection.h"}
OS_FOLDERS = {"platform", "core"}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".inl"}
WIN32_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b_WIN32\b")
D3D11_NAME = re.compile(r"^(d3d11_.*|.*_d3d11)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of_folder():
    return {folder: level for level, folders in enumerate(LAYERS) for folder in folders}


def folder_of(root, path):
    """The layer folder a file of the tree belongs to."""
    relative = path.relative_to(root).parts
    if relative[0] == "platform":
        return "platform"
    return relative[1]


def included_folder(root, path, name, levels):
    """The layer folder an include line names, or None for a file outside the layered tree."""
    first = name.split("/", 1)[0]
    if "/" in name and first in levels and first != "platform":
        return first
    for candidate in (path.parent / name, root / "platform" / name):
        if candidate.is_file():
            return folder_of(root, candidate)
    return None


def source_files(root):
    for top in (root / "src", root / "platform"):
        if top.is_dir():
            yield from sorted(p for p in top.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def check(root):
    """Returns the list of problems of the tree under `root`, one line each."""
    levels = layer_of_folder()
    problems = []
    src = root / "src"
    if src.is_dir():
        for folder in sorted(p.name for p in src.iterdir() if p.is_dir()):
            if folder not in levels:
                problems.append(f"src/{folder}/: a folder the layer order does not name (scripts/check_layers.py)")
    for path in source_files(root):
        own = folder_of(root, path)
        if own not in levels:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        where = path.relative_to(root)
        platform_free = (own not in OS_FOLDERS and not D3D11_NAME.match(path.stem)
                         and where.as_posix() not in OS_BRANCHES_KEPT)
        for number, line in enumerate(text.splitlines(), 1):
            if platform_free and WIN32_TEST.match(line):
                problems.append(f"{where}:{number}: tests _WIN32 in a platform-free file (name it *_d3d11 or use a seam)")
            match = INCLUDE.match(line)
            if not match:
                continue
            target = included_folder(root, path, match.group(1), levels)
            if target is None or target == own:
                continue
            if levels[target] > levels[own]:
                kind = "runs up a layer"
            elif levels[target] == levels[own]:
                kind = "runs sideways within a layer"
            else:
                continue
            problems.append(f"{where}:{number}: includes \"{match.group(1)}\": {own} -> {target} {kind}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    problems = check(args.root.resolve())
    for problem in problems:
        print(problem)
    order = " < ".join(", ".join(folders) for folders in LAYERS)
    if problems:
        print(f"layers: {len(problems)} problem(s) with the order {order}")
        return 1
    print(f"layers: every include follows the order {order}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
