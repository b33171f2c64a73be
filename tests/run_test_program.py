#!/usr/bin/env python3
"""Runs one test program and gives CTest its verdict: passed only when the program exits with code
0 AND the last non-empty line of its standard output is the pass line of this very run.

An exit code alone is not enough: under Wine a program that dies mid-run can end with code 0 (a
stack overflow that Wine cannot raise in the thread ends it so). A pass line found anywhere is not
enough either: a copy of the program that one of its tests starts prints a pass line of its own
into the output they share. So each run hands the program a token of its own (the environment
variable below); the test main (tests/test_main.cpp) takes it out of its environment at once, so
that no child of the program inherits it, and prints it in its pass line only when every test
passed.

The program's standard output is streamed through as it comes (ctest --output-on-failure shows
it), its standard error goes where the runner's goes. A program counted failed gets one last line
saying why.

    run_test_program.py --pass-line TEXT [--probe REASON] -- COMMAND [ARG...]

COMMAND is the program, after the emulator that runs it in the Windows build (scripts/wine-run.sh).

--probe REASON: the program is a probe of this verdict, made to fail for REASON (one of REASONS),
and registered with CTest's WILL_FAIL, which turns the runner's exit code 1 into the test's pass.
A probe counted failed for another reason probes nothing; the runner then exits 0 so that its test
fails too.
"""

import argparse
import os
import secrets
import subprocess
import sys
import traceback

TOKEN_VARIABLE = "ZEMO_TEST_RUN_TOKEN"

# Why a program is counted failed.
REASONS = ("exit-code", "no-pass-line", "foreign-pass-line", "pass-line-not-last")


def pass_line_of(text, token):
    """The pass line of the run with `token`: as the test main prints it."""
    return f"{text} (run {token})"


def verdict(exit_code, lines, text, token):
    """The reasons, each with what it says, why a run is counted failed (none: it passed).

    `lines` is the program's standard output, line by line, line ends included or not."""
    own = pass_line_of(text, token)
    written = [line.rstrip("\r\n") for line in lines]
    written = [line for line in written if line.strip()]
    last = written[-1] if written else None
    reasons = []
    if exit_code < 0:
        reasons.append(("exit-code", f"killed by signal {-exit_code}"))
    elif exit_code != 0:
        reasons.append(("exit-code", f"exit code {exit_code}"))
    if last == own:
        return reasons
    if own in written:
        reasons.append(("pass-line-not-last", f"its pass line is not its last line: {last!r} came after it"))
    elif last is not None and last.startswith(text):
        reasons.append(("foreign-pass-line", f"its last line is a pass line of another run (a child's?): {last!r}"))
    else:
        shown = "it printed nothing" if last is None else f"its last line is {last!r}"
        said = f"no pass line of this run: a test failed or it did not run to its end ({shown})"
        reasons.append(("no-pass-line", said))
    return reasons


def run(command, token):
    """Runs `command` with the token, streaming its standard output through; returns its exit code
    and its output's lines (as text)."""
    env = dict(os.environ)
    env[TOKEN_VARIABLE] = token
    lines = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, env=env) as process:
        for raw in process.stdout:
            sys.stdout.buffer.write(raw)
            sys.stdout.buffer.flush()
            lines.append(raw.decode("utf-8", errors="replace"))
    return process.returncode, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pass-line", required=True)
    parser.add_argument("--probe", choices=REASONS)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    try:
        token = secrets.token_hex(16)
        exit_code, lines = run(args.command, token)
        reasons = verdict(exit_code, lines, args.pass_line, token)
    except Exception:
        # The program did not start, or the runner broke: no verdict, which a probe must not pass on.
        traceback.print_exc()
        return 0 if args.probe else 1
    said = "; ".join(text for _, text in reasons)
    if args.probe is None:
        if not reasons:
            return 0
        print(f"zemo: counted failed: {said}", flush=True)
        return 1
    if args.probe in (reason for reason, _ in reasons):
        print(f"zemo: the probe is counted failed, as it must be: {said}", flush=True)
        return 1
    why = f"counted failed only because {said}" if reasons else "counted passed"
    print(f"zemo: the probe must be counted failed for {args.probe}, but was {why}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
