#!/usr/bin/env python3
"""The door started, ended and refused in the ways a host or a sysop can get wrong: a
hang-up passed on while the door is still starting, the end of a session asked by a signal
or by a console terminal that closes, a LOCAL session with no terminal, a wrong node
directory. Each is the real door (behind the board tool's bridge where a host would start
it), driven with real signals and pseudo-terminals.

The deadlines here are safe on a loaded machine and far below what the faults cost (a
second's carrier check, a 15-second pause, a door that never ends); each measured figure is
printed."""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

from chatlib import (BOARD_TOOL, DOOR, Board, ConsolePty, door32, door_environment,
                     read_or_none, wait_for)
import e2e_main

CODE_ENTERED, CODE_LEFT = 1, 17
HOLD_RECORD = 64  # USERNET.HLD: node k's record at (k - 1) x 64, the holder's pid first
# A signal's end of a session is prompt: the close-down alone, without the second's look
# at the carrier that a line that merely went quiet gets.
PROMPT_END_S = 0.5
# A start-up that cannot go on ends at once: no 15-second pause when nobody reads it.
REFUSED_START_S = 1.0


def door_sys(node=1, name="JANE ROE"):
    """A host's 52-line DOOR.SYS for a caller on standard input and output."""
    fields = ["0"] * 52
    fields[0], fields[1], fields[3] = "COM1:", "38400", str(node)
    fields[9], fields[10] = name, "RENO, NV"
    fields[14], fields[17], fields[18] = "20", str(45 * 60), "45"
    fields[19], fields[20], fields[21] = "GR", "24", "N"
    fields[25], fields[35] = "0", "jr"
    return "".join("%s\r\n" % f for f in fields).encode("cp437")


def catches(pid, sig):
    """Whether process `pid` has a handler for `sig` (its SigCgt mask); None once gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    except (FileNotFoundError, ProcessLookupError):
        return None
    return False


def await_catching(pid, sig, timeout=20):
    """Polls without sleeping until process `pid` has a handler for `sig`: the moment it
    does is the start of the delays below, so it is found within microseconds. The time it
    took from now."""
    t0 = time.monotonic()
    while catches(pid, sig) is False:
        if time.monotonic() > t0 + timeout:
            raise AssertionError("process %d never took signal %d" % (pid, sig))
    return time.monotonic() - t0


def spin_until(t):
    """A wait to a moment finer than sleep's: the delays here are fractions of milliseconds."""
    while time.monotonic() < t:
        pass


class HostileStart(unittest.TestCase):
    def setUp(self):
        for program in (DOOR, BOARD_TOOL):
            if not os.path.exists(program):
                self.skipTest("%s is not built" % program)
        self.board = Board(3)
        self.addCleanup(self.board.close)
        self.env = dict(door_environment(), TERM="xterm")
        self.host = os.path.join(self.board.tmp.name, "host")
        os.makedirs(self.host)

    def drop_file(self, name, data):
        path = os.path.join(self.host, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def bridge(self, drop, stdin=subprocess.PIPE):
        # A group of its own, so that a door left behind by a failure goes with it.
        p = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop],
                             env=self.env, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)

        def kill_group():
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        self.addCleanup(kill_group)
        self.addCleanup(p.stderr.close)
        if p.stdin:
            self.addCleanup(p.stdin.close)
        return p

    def node_freed(self, node):
        """Node `node` is free as the bridge leaves it: its record empty, its in-use bit
        clear and nobody in its hold record."""
        _, records = self.board.usernet()
        holds = read_or_none(self.board.path("USERNET.HLD")) or b""
        pid = struct.unpack_from("<I", holds, (node - 1) * HOLD_RECORD)[0] \
            if len(holds) >= node * HOLD_RECORD else 0
        return not records[node]["in_use"] and records[node]["raw"] == bytes(104) and pid == 0

    def entered(self, node, start):
        return (CODE_ENTERED, node) in self.board.chat_records()[start:]

    # ---- a hang-up while the door starts ----

    def test_a_hang_up_while_the_door_starts_still_closes_down(self):
        """SIGHUP to the bridge 0 to 20 ms after it has taken the signals (its handlers in
        place, the node's files written, the door about to start): the door, however far it
        got, closes down as after a hang-up and the node is freed."""
        drop = self.drop_file("DOOR.SYS", door_sys())
        rounds = 100
        outcomes = {}
        longest = 0.0
        for i in range(rounds):
            delay = 0.020 * i / (rounds - 1)
            chat_before = len(self.board.chat_records())
            with self.subTest(round=i, delay_ms="%.2f" % (delay * 1000)):
                p = self.bridge(drop)
                # The caller's line stays open: only the signal can end the session.
                await_catching(p.pid, signal.SIGHUP)
                t0 = time.monotonic()
                spin_until(t0 + delay)
                os.kill(p.pid, signal.SIGHUP)
                try:
                    code = p.wait(timeout=20)
                finally:
                    p.stdin.close()
                longest = max(longest, time.monotonic() - t0)
                stderr = p.stderr.read().decode("utf-8", "replace")
                outcomes[code] = outcomes.get(code, 0) + 1
                self.assertEqual(code, 0, "the door's exit code: %s" % stderr)
                # Close-down after an ended session: the logoff, PCBOARD.SYS written back
                # without the caller, the node given back.
                sys_file = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
                self.assertEqual(sys_file[9:128], b" " * 119, "PCBOARD.SYS of a logged-off caller")
                log = self.board.caller_log(1)
                self.assertRegex(log[-2], r"\(1\) JANE ROE Off Abnormally$", log[-4:])
                self.assertTrue(self.node_freed(1), self.board.usernet()[1][1])
                records = self.board.chat_records()[chat_before:]
                if (CODE_ENTERED, 1) in records:
                    self.assertEqual(records[-1], (CODE_LEFT, 1), "a chat entered is left")
        print("\n  %d rounds, SIGHUP 0-20 ms after the bridge took it: exit codes %r, the "
              "longest round %.0f ms from the signal" % (rounds, outcomes, longest * 1000),
              end=" ", file=sys.stderr)

    def test_ctrl_c_and_quit_passed_on_while_the_door_starts_change_nothing(self):
        """SIGINT and SIGQUIT, which the door ignores, passed on 0 to 10 ms after the
        bridge took them: the door starts its chat all the same, and SIGTERM then ends it."""
        drop = self.drop_file("DOOR.SYS", door_sys())
        for delay_ms in (0, 1, 2, 3, 5, 10):
            with self.subTest(delay_ms=delay_ms):
                start = len(self.board.chat_records())
                p = self.bridge(drop)
                await_catching(p.pid, signal.SIGINT)
                spin_until(time.monotonic() + delay_ms / 1000)
                os.kill(p.pid, signal.SIGINT)
                os.kill(p.pid, signal.SIGQUIT)
                wait_for(lambda: self.entered(1, start) or p.poll() is not None,
                         "node 1 in the chat")
                self.assertIsNone(p.poll(), "the door still runs")
                os.kill(p.pid, signal.SIGTERM)
                self.assertEqual(p.wait(timeout=20), 0)
                self.assertTrue(self.node_freed(1))

    # ---- the end asked by a signal or a closing console ----

    def local_node_on_pty(self, controlling):
        """Node 2 in LOCAL mode with its console on a pty of ours, as its controlling
        terminal or as a terminal it merely has open; returns once it is in the chat."""
        console = ConsolePty()
        self.addCleanup(console.close)
        slave = console.slave

        def take_terminal():
            os.setsid()
            if controlling:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        start = len(self.board.chat_records())
        p = subprocess.Popen([DOOR, self.board.path("quorvil.cnf"), self.board.path("node2"),
                              "LOCAL"], cwd=self.board.root, env=self.env, stdin=slave,
                             stdout=slave, stderr=slave, preexec_fn=take_terminal)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        console.close_slave()
        wait_for(lambda: self.entered(2, start), "node 2 in the chat")
        return p, console

    def test_a_signal_or_a_closed_console_ends_a_node_promptly(self):
        """Each way a session is ended from outside, timed from the act to the process's
        end; the close-down ran (the node left the chat, exit code 0)."""
        cases = [
            ("SIGTERM, LOCAL", True, lambda p, c: os.kill(p.pid, signal.SIGTERM)),
            ("SIGHUP, LOCAL", True, lambda p, c: os.kill(p.pid, signal.SIGHUP)),
            ("controlling terminal closed, LOCAL", True, lambda p, c: c.close()),
            ("other terminal closed, LOCAL", False, lambda p, c: c.close()),
        ]
        figures = []
        for what, controlling, act in cases:
            with self.subTest(what):
                p, console = self.local_node_on_pty(controlling)
                start = len(self.board.chat_records())
                t0 = time.monotonic()
                act(p, console)
                code = p.wait(timeout=20)
                took = time.monotonic() - t0
                figures.append("%s %.0f ms" % (what, took * 1000))
                self.assertEqual(code, 0)
                self.assertIn((CODE_LEFT, 2), self.board.chat_records()[start:])
                self.assertLess(took, PROMPT_END_S, "%.0f ms" % (took * 1000))
                console.close()
        drop = self.drop_file("DOOR.SYS", door_sys())
        bridged = [
            ("SIGTERM, bridged caller", False, signal.SIGTERM),
            ("line closed and SIGHUP, bridged caller", True, signal.SIGHUP),
        ]
        for what, close_line, sig in bridged:
            with self.subTest(what):
                start = len(self.board.chat_records())
                p = self.bridge(drop)
                wait_for(lambda: self.entered(1, start), "node 1 in the chat")
                t0 = time.monotonic()
                if close_line:
                    p.stdin.close()
                os.kill(p.pid, sig)
                code = p.wait(timeout=20)
                took = time.monotonic() - t0
                figures.append("%s %.0f ms" % (what, took * 1000))
                self.assertEqual(code, 0, p.stderr.read())
                self.assertIn((CODE_LEFT, 1), self.board.chat_records()[start:])
                self.assertTrue(self.node_freed(1))
                self.assertLess(took, PROMPT_END_S, "%.0f ms" % (took * 1000))
        print("\n  " + "; ".join(figures), end=" ", file=sys.stderr)

    # ---- start-ups that cannot go on ----

    def run_door(self, *args, env=None):
        if os.path.exists(self.board.path("$door.err")):
            os.unlink(self.board.path("$door.err"))
        t0 = time.monotonic()
        r = subprocess.run([DOOR, self.board.path("quorvil.cnf"), *args], cwd=self.board.root,
                           env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        return r, time.monotonic() - t0

    def door_err(self):
        data = read_or_none(self.board.path("$door.err")) or b""
        return data.decode("cp437").split("\r\n")

    def test_a_start_up_that_cannot_go_on_ends_at_once_and_says_why(self):
        """Headless, with no caller on a line: the fatal error ends the door at once, and
        names what is wrong as it is on this machine."""
        os.makedirs(self.board.path("node4"))
        self.board.caller(3, 2)
        os.unlink(self.board.path("node3", "PCBOARD.DAT"))
        root = self.board.root
        cases = [
            ("no terminal for LOCAL", [self.board.path("node1"), "LOCAL"], {},
             "Error: LOCAL needs a terminal: none on standard input and output, and "
             "ZULCONSOLE is not set", "(1) SYSOP"),
            ("ZULCONSOLE that opens nothing", [self.board.path("node1"), "LOCAL"],
             {"ZULCONSOLE": "/dev/nonexistent-tty"},
             "Error: LOCAL needs a terminal: ZULCONSOLE (/dev/nonexistent-tty) opens none",
             "(1) SYSOP"),
            ("a node directory that is not there", [self.board.path("node9")], {},
             "Error: [9,990] Can't open: %s/NODE9/PCBOARD.SYS" % root, None),
            ("a node directory without PCBOARD.SYS", [self.board.path("node4")], {},
             "Error: [9,990] Can't open: %s/node4/PCBOARD.SYS" % root, None),
            ("a node directory without PCBOARD.DAT", [self.board.path("node3")], {},
             "Error: [108] Can't open: %s/node3/PCBOARD.DAT" % root, None),
        ]
        figures = []
        for what, args, env, message, node in cases:
            with self.subTest(what):
                r, took = self.run_door(*args, env=env)
                figures.append("%s %.0f ms" % (what, took * 1000))
                self.assertEqual(r.returncode, 99, r.stderr)
                self.assertIn(message, r.stderr.decode("cp437"), "told on standard error")
                heading, text = self.door_err()[:2]
                self.assertEqual(text, " " + message)
                # The heading names the node once PCBOARD.DAT has told it, and no macro.
                self.assertNotIn("$", heading)
                if node:
                    self.assertIn(node + " in quorvil 3.44 of 11-11-92", heading)
                else:
                    self.assertRegex(heading, r"^\d\d-\d\d-\d\d \d\d:\d\d [^(]* in quorvil 3\.44")
                self.assertLess(took, REFUSED_START_S, "%.0f ms" % (took * 1000))
        # A host's local caller without a console: the bridge runs the door LOCAL, the
        # door refuses at once, the node is given back.
        with self.subTest("DOOR32.SYS comm type 0 from a host without a console"):
            p = self.bridge(self.drop_file("door32.sys", door32(comm=0)),
                            stdin=subprocess.DEVNULL)
            t0 = time.monotonic()
            code = p.wait(timeout=60)
            took = time.monotonic() - t0
            figures.append("bridged LOCAL without a terminal %.0f ms" % (took * 1000))
            self.assertEqual(code, 99)
            self.assertIn("LOCAL needs a terminal", p.stderr.read().decode("cp437"))
            self.assertTrue(self.node_freed(1))
            self.assertLess(took, REFUSED_START_S)
        print("\n  " + "; ".join(figures), end=" ", file=sys.stderr)

    def test_a_node_past_the_boards_last_says_how_many_it_has(self):
        cases = [
            ("DOOR32.SYS node 9", door32(comm=0, node=9), []),
            ("--node 4", door32(comm=0, node=1), ["--node", "4"]),
        ]
        for what, drop, args in cases:
            with self.subTest(what):
                node = args[1] if args else "9"
                r = subprocess.run([BOARD_TOOL, "door", self.board.root, "--dropfile",
                                    self.drop_file("door32.sys", drop), *args],
                                   env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("pcbboard: node %s is past the last node of %s: it has 3 nodes "
                              "(node1 to node3), and there is no %s" % (
                                  node, self.board.root,
                                  self.board.path("node" + node, "PCBOARD.DAT")),
                              r.stderr.decode())


if __name__ == "__main__":
    e2e_main.main()
