"""The verdict on a test program (tests/run_test_program.py): passed only on exit code 0 with the
run's own pass line last, and each other ending counted failed for its reason; a probe's test
passes only when the probe is counted failed for the reason it is made for. The probes of
tests/verdict/ hold the same with real test programs in both builds."""

import pathlib
import runpy
import subprocess
import sys
import unittest

RUNNER = pathlib.Path(__file__).resolve().parent.parent / "run_test_program.py"
runner = runpy.run_path(str(RUNNER))
TEXT = "zemo: the test program ran to its end and passed"
TOKEN = "0123abcd"
OWN = f"{TEXT} (run {TOKEN})"


class run_test_program_test(unittest.TestCase):
    def test_each_ending_of_a_program_gets_its_verdict(self):
        cases = [
            ("own pass line last", 0, ["[  PASSED  ] 3 tests.\n", OWN + "\n"], []),
            ("Windows line ends and blank lines after it", 0, ["x\r\n", OWN + "\r\n", "\r\n", "\n"], []),
            ("no line end after it", 0, ["x\n", OWN], []),
            ("a failing exit code", 3, [OWN + "\n"], ["exit-code"]),
            ("killed by a signal", -11, [OWN + "\n"], ["exit-code"]),
            ("died mid-run with code 0", 0, ["[ RUN      ] a.b\n"], ["no-pass-line"]),
            ("printed nothing", 0, [], ["no-pass-line"]),
            ("failed with code 1", 1, ["[  FAILED  ] a.b\n"], ["exit-code", "no-pass-line"]),
            ("a child's bare pass line last", 0, ["x\n", TEXT + "\n"], ["foreign-pass-line"]),
            ("another run's pass line last", 0, [f"{TEXT} (run ffff)\n"], ["foreign-pass-line"]),
            ("its own pass line with a line after it", 0, [OWN + "\n", "more\n"], ["pass-line-not-last"]),
            ("its own pass line with more on its line", 0, [OWN + " \n"], ["foreign-pass-line"]),
        ]
        for name, exit_code, lines, expected in cases:
            with self.subTest(name):
                reasons = runner["verdict"](exit_code, lines, TEXT, TOKEN)
                self.assertEqual([reason for reason, _ in reasons], expected)

    def test_the_runner_hands_over_a_token_and_a_probe_passes_only_on_its_reason(self):
        # A stand-in program that prints its pass line from the token it is given, then ends with
        # the exit code given.
        program = (
            "import os, sys; print('out'); "
            f"print('{TEXT} (run ' + os.environ['ZEMO_TEST_RUN_TOKEN'] + ')'); sys.exit(int(sys.argv[1]))"
        )
        cases = [
            ("a passing program", [], 0, 0),
            ("a failing exit code", [], 2, 1),
            ("a probe counted failed for its reason", ["--probe", "exit-code"], 2, 1),
            ("a probe counted failed for another reason", ["--probe", "no-pass-line"], 2, 0),
            ("a probe counted passed", ["--probe", "exit-code"], 0, 0),
        ]
        for name, probe, exit_code, expected in cases:
            with self.subTest(name):
                command = [sys.executable, str(RUNNER), "--pass-line", TEXT, *probe, "--"]
                command += [sys.executable, "-c", program, str(exit_code)]
                ran = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(ran.returncode, expected, ran.stdout + ran.stderr)
                self.assertTrue(ran.stdout.startswith("out\n"), ran.stdout)

    def test_a_program_that_does_not_start_is_counted_failed_and_proves_no_probe(self):
        for probe, expected in (([], 1), (["--probe", "exit-code"], 0)):
            with self.subTest(probe=probe):
                command = [sys.executable, str(RUNNER), "--pass-line", TEXT, *probe, "--", "/nonexistent/program"]
                ran = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(ran.returncode, expected, ran.stdout + ran.stderr)


if __name__ == "__main__":
    unittest.main()
