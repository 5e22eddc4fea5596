#!/usr/bin/env python3
"""The PC screen on a real terminal: platform_screen_demo runs in a tmux pane.

What the program's screen holds is what `tmux capture-pane -p` shows (code
page 437 box characters included); keys sent with `tmux send-keys` arrive as
the right PC keys; and the pane's terminal mode (`stty -a`) is the same after
the program ends as before, whether it ended normally, on SIGTERM or on SIGSEGV.
"""
import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
import e2e_main

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
PROGRAM = os.path.join(BUILD_DIR, "platform_screen_demo")
SOCKET = "quorvil-scr-%d" % os.getpid()
PANE = "demo"


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args],
                          check=True, capture_output=True, text=True).stdout


def capture():
    return tmux("capture-pane", "-p", "-t", PANE)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for %s; the pane shows:\n%s" % (what, capture()))


class TerminalInTmux(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("tmux") is None:
            raise unittest.SkipTest("tmux is not installed")
        if not os.path.exists(PROGRAM):
            raise unittest.SkipTest("%s is not built" % PROGRAM)
        cls.dir = tempfile.mkdtemp(prefix="quorvil-scr-")
        # A plain shell in an 80x24 pane; TERM is tmux's own.
        tmux("new-session", "-d", "-s", PANE, "-x", "80", "-y", "24",
             "env -u ZULCONSOLE PS1='$ ' sh")
        wait_for(lambda: "$" in capture(), "the shell prompt")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, run):
        """Starts the program in the pane between two `stty -a`; returns its pid."""
        for name in ("log", "dump", "pid", "status", "before", "after"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        q = {n: shlex.quote(self.path(n)) for n in ("log", "dump", "pid", "status", "before", "after")}
        command = ("clear; stty -a > {before}; sh -c 'echo $$ > {pid}; exec {prog} {log} {dump}'; "
                   "echo $? > {status}; stty -a > {after}").format(prog=shlex.quote(PROGRAM), **q)
        tmux("send-keys", "-t", PANE, "-l", command)
        tmux("send-keys", "-t", PANE, "Enter")
        wait_for(lambda: "READY" in read(self.path("dump")), "the program's first screen (%s)" % run)
        return int(wait_for(lambda: read(self.path("pid")).strip(), "the pid"))

    def finish(self):
        """Waits for the end; the exit code. The mode after equals the mode before."""
        status = wait_for(lambda: read(self.path("after")) and read(self.path("status")).strip(),
                          "the program's end")
        self.assertEqual(read(self.path("before")), read(self.path("after")))
        self.assertIn("icanon", read(self.path("after")))
        self.assertEqual(tmux("display", "-p", "-t", PANE, "#{alternate_on}").strip(), "0")
        return int(status)

    def assert_pane_shows_screen(self):
        def same():
            screen = read(self.path("dump")).split("\n")[:24]
            pane = capture().split("\n")[:24]
            return [l.rstrip() for l in screen] == [l.rstrip() for l in pane]
        wait_for(same, "the pane to show the program's screen")

    def test_screen_keys_and_restore_on_quit(self):
        self.start("quit")
        self.assert_pane_shows_screen()
        pane = capture()
        self.assertIn("╔════════╗", pane)
        self.assertIn("║ ☺ é░▒▓█ ║", pane)
        self.assertIn("╚════════╝", pane)
        self.assertIn("ROWS=24", pane)
        self.assertIn("status line two", pane.split("\n")[23])

        keys = [("F1", "KEY 00 3B"), ("F10", "KEY 00 44"), ("S-F3", "KEY 00 56"),
                ("M-x", "KEY 00 2D"), ("Up", "KEY 00 48"), ("Home", "KEY 00 47"),
                ("PPage", "KEY 00 49"), ("a", "KEY 61"), ("Enter", "KEY 0D"),
                ("BSpace", "KEY 08")]
        for key, _ in keys:
            tmux("send-keys", "-t", PANE, key)
        want = [line for _, line in keys]
        wait_for(lambda: read(self.path("log")).split("\n")[:len(want)] == want,
                 "the keys in the log")
        # A lone ESC is a key of its own once nothing follows it.
        tmux("send-keys", "-t", PANE, "Escape")
        wait_for(lambda: "KEY 1B" in read(self.path("log")), "ESC in the log")
        self.assertEqual(read(self.path("log")).split("\n")[:len(want) + 1], want + ["KEY 1B"])
        self.assert_pane_shows_screen()
        self.assertIn("KEY 00 44", capture())

        tmux("send-keys", "-t", PANE, "q")
        self.assertEqual(self.finish(), 0)

    def test_restore_after_sigterm(self):
        pid = self.start("SIGTERM")
        os.kill(pid, 15)
        self.assertEqual(self.finish(), 0)
        self.assertIn("HANGUP", read(self.path("log")))

    def test_restore_after_sigsegv(self):
        pid = self.start("SIGSEGV")
        os.kill(pid, 11)
        self.assertEqual(self.finish(), 99)
        self.assertIn("FATAL 11", read(self.path("log")))


if __name__ == "__main__":
    e2e_main.main()
