"""The layer check over a tiny tree: it passes as the tree is, and each include planted against the
order (up a layer, sideways within one, out of a folder the order does not name), and a _WIN32
test in a platform-free file, fails it."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE.parent.parent / "scripts" / "check_layers.py"
TREE = HERE / "data" / "layer_tree"


def run_checker(root):
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root)], capture_output=True, text=True)


class layer_check_test(unittest.TestCase):
    def test_the_tree_as_it_is_passes(self):
        # Same-folder, bare-name platform, "audio/" platform and generated (unfound) includes;
        # _WIN32 tested in core and on the Direct3D side.
        result = run_checker(TREE)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("every include follows the order", result.stdout)

    def test_a_planted_include_against_the_order_fails(self):
        cases = [
            # (file, line planted, the problem reported)
            ("src/core/value.h", '#include "ops/op.h"',
             'src/core/value.h:8: includes "ops/op.h": core -> ops runs up a layer'),
            ("platform/task_queue.h", '#include "core/value.h"',
             'platform/task_queue.h:4: includes "core/value.h": platform -> core runs up a layer'),
            ("src/anim/curve.h", '#include "sound/fft.h"',
             'src/anim/curve.h:1: includes "sound/fft.h": anim -> sound runs sideways within a layer'),
            ("src/widgets/panel.h", '#include "core/value.h"',
             "src/widgets/: a folder the layer order does not name"),
            ("src/ops/op.h", "#ifdef _WIN32",
             "src/ops/op.h:9: tests _WIN32 in a platform-free file"),
        ]
        for file, line, problem in cases:
            with self.subTest(file=file), tempfile.TemporaryDirectory() as temp:
                root = pathlib.Path(temp) / "tree"
                shutil.copytree(TREE, root)
                target = root / file
                target.parent.mkdir(parents=True, exist_ok=True)
                with target.open("a") as out:
                    out.write(line + "\n")
                result = run_checker(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(problem, result.stdout)
                self.assertIn("1 problem(s) with the order", result.stdout)


if __name__ == "__main__":
    unittest.main()
