"""Runs started at the same moment each get an X display of their own: several shells call
start_display (scripts/env.sh) together, and each must end up with the server it started still
running, on a number no other shell has, answering on that number."""

import pathlib
import shutil
import socket
import subprocess
import unittest

ENV_SH = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "env.sh"

# Each shell starts its display, says which one and whether the server it started lives, and holds
# it until its input closes.
RUN = r"""
source "$1"
start_display || exit 1
state=dead
kill -0 "$zemo_xvfb_pid" 2>/dev/null && state=alive
echo "$DISPLAY $state"
read -r _
stop_display
"""

SHELLS = 8
ROUNDS = 3


def start_shells():
    env = {"PATH": "/usr/bin:/bin", "ZEMO_FORCE_XVFB": "1", "HOME": "/tmp"}
    return [
        subprocess.Popen(["bash", "-c", RUN, "run", str(ENV_SH)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
        for _ in range(SHELLS)
    ]


def answers(display):
    """Whether an X server listens on the display's socket."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        try:
            client.connect(f"/tmp/.X11-unix/X{display.lstrip(':')}")
            return True
        except OSError:
            return False


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class start_display_test(unittest.TestCase):
    def test_shells_started_together_each_get_a_server_of_their_own(self):
        for _ in range(ROUNDS):
            shells = start_shells()
            try:
                lines = [shell.stdout.readline().split() for shell in shells]
                self.assertTrue(all(len(line) == 2 for line in lines), f"a shell did not start its display: {lines}")
                displays = [display for display, _ in lines]
                self.assertEqual(len(set(displays)), SHELLS, f"displays shared: {sorted(displays)}")
                for display, state in lines:
                    self.assertEqual(state, "alive", f"the server a shell started for {display} is gone")
                    self.assertTrue(answers(display), f"nothing answers on {display}")
            finally:
                for shell in shells:
                    shell.communicate("\n", timeout=30)
            for display in displays:
                self.assertFalse(answers(display), f"{display} still answers once its shell stopped it")


if __name__ == "__main__":
    unittest.main()
