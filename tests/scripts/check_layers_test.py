"""The layer check over a tiny tree: it passes as the tree is and with lines planted that follow the
order; each include planted against the order (up a layer, sideways within one, out of a folder the
order does not name), in every way the compiler reads it, and each test for Windows in a
platform-free file, in every form the compiler reads the same, fails it. The files it lets keep an
OS branch are the ones STYLE.md names."""

import pathlib
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parent.parent
CHECKER = REPOSITORY / "scripts" / "check_layers.py"
TREE = HERE / "data" / "layer_tree"


def run_checker(root):
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root)], capture_output=True, text=True)


def run_planted(file, text):
    """The check over a copy of the tiny tree with `text` appended to `file`."""
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp) / "tree"
        shutil.copytree(TREE, root)
        target = root / file
        target.parent.mkdir(parents=True, exist_ok=True)
        with target.open("a") as out:
            out.write(text + "\n")
        return run_checker(root)


class layer_check_test(unittest.TestCase):
    def test_the_tree_and_lines_that_follow_the_order_pass(self):
        # The tree: same-folder, bare-name platform, "audio/" platform and generated (unfound)
        # includes; _WIN32 tested on the Direct3D side and in a core file that keeps an OS branch.
        cases = [
            # (file, lines planted; None plants nothing)
            ("src/ops/op.h", None),
            ("src/ops/op.h", '#include "../core/value_cache.h"'),
            ("src/ops/op.h", "#include <audio/mixer.h>\n#include <vector>"),
            ("src/ops/op.h", "#if FAST\n#endif  // _WIN32"),
            ("src/ops/op.h", '/* Once the engine is in:\n#ifdef _WIN32\n#include "engine/loop.h"\n#endif\n*/'),
            ("src/ops/op.h", 'const char* kept = R"(\n#ifdef _WIN32\n#include "engine/loop.h"\n)";'),
            ("src/ops/op.h", 'long big = 1\'000\'000; /* a note\n#include "engine/loop.h"\n*/'),
            ("src/ops/op.h", '// A note that goes on \\\n#include "engine/loop.h"'),
        ]
        for file, text in cases:
            with self.subTest(file=file, text=text):
                result = run_checker(TREE) if text is None else run_planted(file, text)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("every include follows the order", result.stdout)

    def test_a_planted_include_against_the_order_fails(self):
        cases = [
            # (file, lines planted, the problem reported)
            ("src/core/value.h", '#include "ops/op.h"',
             'src/core/value.h:8: includes "ops/op.h": core -> ops runs up a layer'),
            ("src/core/value.h", '#include "../ops/op.h"',
             'src/core/value.h:8: includes "../ops/op.h": core -> ops runs up a layer'),
            ("src/core/value.h", '#include "../engine/loop.h"',
             'src/core/value.h:8: includes "../engine/loop.h": core -> engine runs up a layer'),
            ("src/core/value.h", "#include <ops/op.h>",
             "src/core/value.h:8: includes <ops/op.h>: core -> ops runs up a layer"),
            ("src/core/value.h", "#  include <engine/loop.h>",
             "src/core/value.h:8: includes <engine/loop.h>: core -> engine runs up a layer"),
            ("src/core/value.h", 'const char* glob = "src/*.h";\n#include "ops/op.h"\nconst char* end = "*/";',
             'src/core/value.h:9: includes "ops/op.h": core -> ops runs up a layer'),
            ("platform/task_queue.h", '#include "core/value.h"',
             'platform/task_queue.h:4: includes "core/value.h": platform -> core runs up a layer'),
            ("platform/task_queue.h", '#include "../src/core/value.h"',
             'platform/task_queue.h:4: includes "../src/core/value.h": platform -> core runs up a layer'),
            ("src/anim/curve.h", '#include "sound/fft.h"',
             'src/anim/curve.h:1: includes "sound/fft.h": anim -> sound runs sideways within a layer'),
            ("src/anim/curve.h", '#include "../sound/fft.h"',
             'src/anim/curve.h:1: includes "../sound/fft.h": anim -> sound runs sideways within a layer'),
            ("src/widgets/panel.h", '#include "core/value.h"',
             "src/widgets/: a folder the layer order does not name"),
        ]
        self.assert_each_fails(cases)

    def test_a_planted_test_for_windows_in_a_platform_free_file_fails(self):
        # src/core/value.h is a core file that STYLE.md does not let keep an OS branch.
        problem = "tests _WIN32 in a platform-free file"
        cases = [
            ("src/ops/op.h", "#ifdef _WIN32", f"src/ops/op.h:9: {problem}"),
            ("src/core/value.h", "#ifdef _WIN32", f"src/core/value.h:8: {problem}"),
            ("src/core/value.h", "#if defined(_WIN32)", f"src/core/value.h:8: {problem}"),
            ("src/core/value.h", "#if defined _WIN32", f"src/core/value.h:8: {problem}"),
            ("src/core/value.h", "#ifndef _WIN32", f"src/core/value.h:8: {problem}"),
            ("src/core/value.h", "#if !defined(_WIN32)", f"src/core/value.h:8: {problem}"),
            ("src/core/value.h", "#if FAST\n#elif defined(_WIN32)\n#endif", f"src/core/value.h:9: {problem}"),
            ("src/ops/op.h", "#if FAST\n#elifdef _WIN32\n#endif", f"src/ops/op.h:10: {problem}"),
            ("src/ops/op.h", "#if FAST\n#elifndef _WIN32\n#endif", f"src/ops/op.h:10: {problem}"),
            ("src/ops/op.h", "#if FAST || \\\n    defined(_WIN32)\n#endif", f"src/ops/op.h:9: {problem}"),
            ("src/ops/op.h", "#if FAST /* or on\n   Windows */ || defined(_WIN32)\n#endif", f"src/ops/op.h:9: {problem}"),
            ("src/ops/op.h", "%:ifdef _WIN32\n%:endif", f"src/ops/op.h:9: {problem}"),
            ("src/ops/op.h", "#ifdef __MINGW32__\n#endif", "src/ops/op.h:9: tests __MINGW32__ in a platform-free file"),
        ]
        self.assert_each_fails(cases)

    def test_style_names_every_file_that_keeps_an_os_branch(self):
        # The check holds the list; STYLE.md's "Kept exceptions" gives each file its reason.
        kept_by_check = runpy.run_path(str(CHECKER), run_name="check_layers")["OS_BRANCHES_KEPT"]
        style = (REPOSITORY / "STYLE.md").read_text(encoding="utf-8")
        kept = style.split("Kept exceptions", 1)[1].split("\n## ", 1)[0]
        named = set(re.findall(r"`([^`]+)`", kept))
        for path in sorted(kept_by_check):
            with self.subTest(path=path):
                self.assertIn(path.removeprefix("src/"), named)

    def assert_each_fails(self, cases):
        for file, text, problem in cases:
            with self.subTest(file=file, text=text):
                result = run_planted(file, text)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(problem, result.stdout)
                self.assertIn("1 problem(s) with the order", result.stdout)


if __name__ == "__main__":
    unittest.main()
