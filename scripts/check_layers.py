#!/usr/bin/env python3
"""Holds the layering of the player's sources: a folder includes only folders of lower layers.

Reads the #include lines of src/ and platform/ under the given root, "..." and <...> alike, and
prints every include that runs up a layer (or sideways, into another folder of the same layer),
then exits 1; exits 0 when there is none. An include is placed by the file the compiler finds for
it: beside the including file (for "..." only), then in src/ and platform/, the include folders,
with ".." resolved. A name that finds no file is placed where it points: "ops/x.h" in ops,
"../ops/x.h" from the including file's folder; outside src/ and platform/ (a generated header, a
library) it is not checked. A folder of src/ that the order below does not name is an error too,
so a new subsystem is given its place here before it is used.

It also keeps `_WIN32` (and the other names a Windows build defines) out of the platform-free
sources: only platform/, the Direct3D side, named `*_d3d11.*` or `d3d11_*`, and the files of
OS_BRANCHES_KEPT may test it; every other file, in core too, is platform-free. Directives are read
as the compiler reads them: continued lines joined, comments dropped, `%:` for `#`, and every
conditional (`#if`, `#elif`, `#ifdef`, `#ifndef`, `#elifdef`, `#elifndef`).

    check_layers.py [--root DIR]     (default: the repository holding this script)
"""

import argparse
import os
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

# The files besides platform/ and the Direct3D side that test _WIN32, each on purpose; STYLE.md
# ("Kept exceptions") names them with the reason. The core services that talk to the operating
# system, a branch per system; the reflection structures' host stand-ins.
OS_BRANCHES_KEPT = {
    "src/core/filesystem.cpp",
    "src/core/logger.cpp",
    "src/core/logger.h",
    "src/core/path_utils.cpp",
    "src/core/system.cpp",
    "src/core/utils.cpp",
    "src/shader/shader_reflection.h",
}

INCLUDE_FOLDERS = ("src", "platform")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".inl"}
D3D11_NAME = re.compile(r"^(d3d11_.*|.*_d3d11)$")

# What the compiler reads past before it reads a directive: comments, and the literals and numbers
# within which "//", "/*" and quotes are text (a raw string's lines are not lines of the file).
# Newlines are matched too, so that the lines a comment spans can be kept.
TOKEN = re.compile(
    r"""(?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
      | (?P<raw>(?<![\w])(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s"]{0,16})\(.*?\)(?P=delimiter)")
      | (?P<newline>\n)
      | \b\d(?:[eEpP][+-]|'?\w|\.)*
      | "(?:\\.|[^"\\\n])*"?
      | '(?:\\.|[^'\\\n])*'?""",
    re.S | re.X,
)
DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*(\w+)(.*)$")
CONDITIONALS = {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef"}
# The names a Windows build defines (mingw-w64 defines each): testing any of them is testing for
# Windows.
WINDOWS_MACRO = re.compile(r"\b(_WIN32|_WIN64|WIN32|__WIN32|__WIN32__|__MINGW32__|__MINGW64__)\b")
INCLUDE_NAME = re.compile(r'^\s*(?:"([^"]+)"|<([^>]+)>)')


def src_levels():
    return {folder: level for level, folders in enumerate(LAYERS) for folder in folders}


def tree_folder(root, path, levels):
    """The layer folder a path of the tree lies in, or None outside the layered folders."""
    try:
        parts = path.relative_to(root).parts
    except ValueError:
        return None
    if parts[:1] == ("platform",):
        return "platform"
    if len(parts) > 2 and parts[0] == "src" and parts[1] != "platform" and parts[1] in levels:
        return parts[1]
    return None


def included_folder(root, path, name, quoted, levels):
    """The layer folder of the file an include names, or None for one outside the layered tree."""
    beside = [path.parent] if quoted else []
    candidates = [pathlib.Path(os.path.normpath(base / name)) for base in beside + [root / f for f in INCLUDE_FOLDERS]]
    found = next((candidate for candidate in candidates if candidate.is_file()), None)
    if found is None:
        climbs = quoted and pathlib.PurePosixPath(name).parts[:1] == ("..",)
        found = candidates[0] if climbs else pathlib.Path(os.path.normpath(root / "src" / name))
    return tree_folder(root, found, levels)


def spliced(text):
    """The text with each line that ends in a backslash joined to the next, and the number in
    the file of each of its lines."""
    lines, numbers, pending = [], [], None
    for number, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r")
        if pending is None:
            numbers.append(number)
            pending = ""
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        lines.append(pending + line)
        pending = None
    if pending is not None:
        lines.append(pending)
    return "\n".join(lines), numbers


def without_comments(text):
    """The text with comments and raw strings blanked. A comment or raw string that spans lines
    leaves a space, and its line breaks are put after the line it ends on, so that a directive
    goes on past a comment and every line keeps its number."""
    owed = 0

    def blank(match):
        nonlocal owed
        token = match.group(0)
        if match.group("comment") is not None or match.group("raw") is not None:
            owed += token.count("\n")
            return " " if match.group("comment") is not None else '""'
        if match.group("newline") is not None:
            token, owed = "\n" * (owed + 1), 0
        return token

    return TOKEN.sub(blank, text)


def directives(text):
    """(line number, directive name, the rest) of each preprocessor directive of a source."""
    joined, numbers = spliced(text)
    for index, line in enumerate(without_comments(joined).split("\n")):
        match = DIRECTIVE.match(line)
        if match:
            yield numbers[index], match.group(1), match.group(2)


def source_files(root):
    for top in (root / "src", root / "platform"):
        if top.is_dir():
            yield from sorted(p for p in top.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def include_problem(root, path, own, rest, levels):
    """The problem of one #include line, or None when it follows the order."""
    match = INCLUDE_NAME.match(rest)
    if not match:
        return None
    quoted = match.group(1) is not None
    name = match.group(1) if quoted else match.group(2)
    target = included_folder(root, path, name, quoted, levels)
    if target is None or target == own or levels[target] < levels[own]:
        return None
    kind = "runs up a layer" if levels[target] > levels[own] else "runs sideways within a layer"
    written = f'"{name}"' if quoted else f"<{name}>"
    return f"includes {written}: {own} -> {target} {kind}"


def may_test_windows(where, own, path):
    return own == "platform" or D3D11_NAME.match(path.stem) or where in OS_BRANCHES_KEPT


def check(root):
    """Returns the list of problems of the tree under `root`, one line each."""
    levels = src_levels()
    problems = []
    src = root / "src"
    if src.is_dir():
        for folder in sorted(p.name for p in src.iterdir() if p.is_dir()):
            if folder not in levels or folder == "platform":
                problems.append(f"src/{folder}/: a folder the layer order does not name (scripts/check_layers.py)")
    for path in source_files(root):
        own = tree_folder(root, path, levels)
        if own is None:
            continue
        where = path.relative_to(root).as_posix()
        for number, name, rest in directives(path.read_text(encoding="utf-8", errors="replace")):
            if name in CONDITIONALS:
                macro = WINDOWS_MACRO.search(rest)
                if macro and not may_test_windows(where, own, path):
                    problems.append(
                        f"{where}:{number}: tests {macro.group(1)} in a platform-free file (name it *_d3d11 or "
                        "use a seam; the OS branches kept are OS_BRANCHES_KEPT)"
                    )
            elif name == "include":
                problem = include_problem(root, path, own, rest, levels)
                if problem:
                    problems.append(f"{where}:{number}: {problem}")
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
