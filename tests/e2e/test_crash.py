#!/usr/bin/env python3
"""Crashes: two nodes chat, node 2's caller idle and node 1's typing a steady stream (each
key once the door has answered the last), and node 1's door is killed with SIGKILL at a
random moment, while chatting or while closing down after Control-Q or a hang-up; many
times, from one seeded random generator (QUORVIL_CRASH_SEED, printed). Both doors are
the real quorvil on socket pairs, their clocks at noon of one day (libfaketime), so what
a completed session leaves is the same each time.

After each kill: QUORVIL.CHT holds whole records, at most a torn last one, with those of
before the run first; PCBOARD.SYS, the USERS file and USERNET.XXX are each as before the
run or as a completed session of that ending leaves them. Then the next start of the
door, with PCBOARD.SYS as PCBoard writes it, enters the chat and leaves cleanly, and its
first append repairs a torn record. Node 2 chats on through all of it and leaves cleanly
at the end. Every run starts from the same files (the chat file only grows).

Every wait polls for a condition with a deadline."""

import os
import random
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from chatlib import DOOR, read_or_none, wait_for
from test_faults import NAME, PinnedBoard, leftovers, missing_prerequisite, pinned_env
import e2e_main

RUNS = 40
SEED = int(os.environ.get("QUORVIL_CRASH_SEED", "1992"))
LETTERS = b"abcdefghijklmnopqrstuvwxyz"
# Noon, the clock at its own speed: no run lasts long enough to pass 12:01.
CLOCK = "@2026-12-23 12:00:00"
SHARED = {"PCBOARD.SYS": ("node1", "PCBOARD.SYS"), "USERS": ("USERS",),
          "USERNET.XXX": ("USERNET.XXX",)}
DEADLINE = 30


class Door:
    """A door for `node` in door mode, its caller on a socket pair."""

    def __init__(self, board, node):
        self.caller, door_end = socket.socketpair()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [DOOR, board.path("quorvil.cnf"), board.path("node%d" % node)], cwd=board.root,
            env=pinned_env({"ZULFOSSIL1": "stdio", "FAKETIME": CLOCK}), stdin=door_end,
            stdout=door_end, stderr=self.err)
        door_end.close()
        # Readable once the door has ended.
        self.ended = os.pidfd_open(self.proc.pid)
        self.received = b""
        self.hung_up = False  # the caller closed the line
        self.silent = False  # the door closed it

    def pump(self, wait=0.0):
        """Takes what the door sent, waiting at most `wait` seconds for the first of it;
        True when something came."""
        if self.hung_up or self.silent:
            return False
        if not select.select([self.caller], [], [], wait)[0]:
            return False
        try:
            data = self.caller.recv(65536)
        except ConnectionResetError:
            data = b""
        self.received += data
        self.silent = not data
        return bool(data)

    def drain(self):
        while self.pump():
            pass

    def wait_text(self, text, timeout=DEADLINE):
        def arrived():
            self.pump(0.01)
            return text in self.received
        wait_for(arrived, "%r from the door" % text, timeout,
                 show=lambda: self.received[-300:].decode("cp437") + self.stderr())

    def run_until(self, moment):
        """Takes what the door sends until `moment` (time.monotonic) or its end; True
        when it has ended."""
        while time.monotonic() < moment:
            line = [] if self.hung_up or self.silent else [self.caller]
            ready = select.select([self.ended] + line, [], [],
                                  max(0.0, moment - time.monotonic()))[0]
            if self.ended in ready:
                return True
            if ready:
                self.pump()
        return False

    def type_key(self, key):
        """Sends one key, then waits until the door has answered it."""
        self.caller.sendall(bytes([key]))
        deadline = time.monotonic() + DEADLINE
        while not self.pump(0.05):
            if self.proc.poll() is not None or self.silent or time.monotonic() > deadline:
                raise AssertionError("the door did not answer a key" + self.stderr())

    def hang_up(self):
        self.caller.close()
        self.hung_up = True

    def wait_exit(self, timeout=DEADLINE):
        if not self.run_until(time.monotonic() + timeout):
            raise AssertionError("the door did not end within %d s%s" % (timeout,
                                                                       self.stderr()))
        # Ended, though a sanitizer's threads may still be going away.
        return self.proc.wait(timeout)

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("cp437")

    def close(self):
        if self.err.closed:
            return
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.hung_up:
            self.hang_up()
        self.err.close()
        os.close(self.ended)


class Crashes(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite()
        if why:
            self.skipTest(why)
        self.board = PinnedBoard(2)
        self.addCleanup(self.board.close)
        self.board.caller(1, 2, NAME)
        self.board.caller(2, 3, "BOB KENDALL")

    def files(self):
        return {name: read_or_none(self.board.path(*parts)) for name, parts in SHARED.items()}

    def put_files(self, files, names=SHARED):
        """Writes the files back in place (node 2 keeps its handles on the shared ones)."""
        for name in names:
            path = self.board.path(*SHARED[name])
            if read_or_none(path) != files[name]:
                with open(path, "r+b") as f:
                    f.write(files[name])
                    f.truncate()

    def start_node1(self):
        door = Door(self.board, 1)
        self.addCleanup(door.close)
        door.wait_text(b"<chatting>")
        return door

    def end(self, door, ending):
        if ending == "quit":
            door.caller.sendall(b"\x11")
        else:
            door.hang_up()

    def completed(self, start):
        """What a whole session of each ending leaves, and how long its close-down takes."""
        after, closing = {}, {}
        for ending in ("quit", "hang-up"):
            self.put_files(start)
            door = self.start_node1()
            for key in LETTERS[:5]:
                door.type_key(key)
            t0 = time.monotonic()
            self.end(door, ending)
            self.assertEqual(door.wait_exit(), 0, door.stderr())
            closing[ending] = time.monotonic() - t0
            after[ending] = self.files()
        self.assertNotEqual(after["hang-up"]["USERS"], start["USERS"], "the logoff wrote")
        return after, closing

    def assert_chat(self, before, got, may_tear):
        """Whole records after those of `before` (a torn one of them may have been
        replaced), node 1's letters and entries, at most a torn last one."""
        keep = len(before) & ~1
        self.assertEqual(got[:keep], before[:keep], "records of before the run")
        new = got[keep:]
        if len(before) % 2:
            self.assertEqual(new[:2], b"\x01\x01", "the entry took the torn record's place")
        whole = len(new) & ~1
        for i in range(0, whole, 2):
            self.assertEqual(new[i + 1], 1, "a record of node 1: %r" % new[i:i + 2])
            self.assertTrue(new[i] in LETTERS or new[i] in (1, 17), new[i:i + 2])
        if not may_tear:
            self.assertEqual(len(new) % 2, 0, "no torn record")

    def test_killed_doors_leave_whole_files_and_the_next_start_works(self):
        t0 = time.monotonic()
        node2 = Door(self.board, 2)
        self.addCleanup(node2.close)
        node2.wait_text(b"<chatting>")
        start = self.files()
        after, closing = self.completed(start)
        rng = random.Random(SEED)
        outcomes = {}
        torn = planted = temporaries = 0
        for run in range(RUNS):
            phase = rng.choice(("chatting", "closing"))
            ending = rng.choice(("quit", "hang-up")) if phase == "closing" else None
            keys = rng.randint(1, 120)
            tear = rng.random() < 0.2
            with self.subTest(run=run, phase=phase, ending=ending, keys=keys, torn=tear):
                self.put_files(start)
                if tear and len(self.board.chat_bytes()) % 2 == 0:
                    # A torn last record, as a writer that died in its append leaves it
                    # (a kill cannot tear the door's own one-call append here): the
                    # door's first append takes its place.
                    with open(self.board.path("QUORVIL.CHT"), "ab") as f:
                        f.write(b"q")
                    planted += 1
                chat_before = self.board.chat_bytes()
                door = self.start_node1()
                for i in range(keys):
                    door.type_key(LETTERS[i % len(LETTERS)])
                if phase == "closing":
                    self.end(door, ending)
                    moment = rng.uniform(0, 1.2 * closing[ending])
                else:
                    moment = rng.uniform(0, 0.003)
                # The kill comes at a random moment: that is the test, not a wait.
                if not door.run_until(time.monotonic() + moment):
                    door.proc.send_signal(signal.SIGKILL)
                code = door.wait_exit()
                door.close()
                outcome = "killed" if code == -signal.SIGKILL else "ended %d" % code
                outcomes[(phase, outcome)] = outcomes.get((phase, outcome), 0) + 1
                if code != -signal.SIGKILL:
                    self.assertEqual(code, 0, "a door that ended before the kill ended well")
                got = self.files()
                for name in SHARED:
                    allowed = [start[name]] + ([after[ending][name]] if ending else [])
                    self.assertIn(got[name], allowed,
                                  "%s as before or as after a whole session" % name)
                chat = self.board.chat_bytes()
                self.assert_chat(chat_before, chat, may_tear=True)
                torn += len(chat) % 2
                left = leftovers(self.board)
                temporaries += len(left)
                # A killed copy's file stays until that copy runs again; a killed
                # replace's is the next replace's to take away.
                for name in left:
                    if name.endswith(".$$$"):
                        os.unlink(self.board.path("node1", name))

                # The next start, with the PCBOARD.SYS that PCBoard writes for it.
                self.put_files(start, names=("PCBOARD.SYS",))
                shared_before = self.files()
                door = self.start_node1()
                door.type_key(ord("z"))
                self.end(door, "quit")
                self.assertEqual(door.wait_exit(), 0, door.stderr())
                door.close()
                expected = dict(shared_before, **{"PCBOARD.SYS": after["quit"]["PCBOARD.SYS"]})
                self.assertEqual(self.files(), expected, "a whole session after the kill")
                self.assertEqual(leftovers(self.board), [], "the next replace took the old away")
                self.assert_chat(chat, self.board.chat_bytes(), may_tear=False)
                node2.drain()

        self.assertIsNone(node2.proc.poll(), "node 2 chats on")
        node2.wait_text(b"JOHN DOE on node 1 Exited Chat")
        self.assertIn(b"abcdefghij", node2.received, "node 1's typing reached node 2")
        node2.caller.sendall(b"\x11")
        self.assertEqual(node2.wait_exit(), 0, node2.stderr())
        print("\nseed %d, %d runs in %.0f s: %s; torn records left by a kill %d, put there "
              "before a run %d (all repaired); temporary files left by a kill (each replace's "
              "taken away by the next) "
              "%d; close-down took %s" % (
                  SEED, RUNS, time.monotonic() - t0,
                  ", ".join("%s %s %d" % (p, o, n) for (p, o), n in sorted(outcomes.items())),
                  torn, planted, temporaries,
                  ", ".join("%s %.0f ms" % (e, 1000 * s) for e, s in closing.items())))


if __name__ == "__main__":
    e2e_main.main()
