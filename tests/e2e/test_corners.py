#!/usr/bin/env python3
"""Corners of the close-down, with the real door: a scheduled event whose EVENT.SYS is
32 KiB and more becomes EVENT.BAT byte for byte (and on a full device both files stay);
after the sysop's disconnect (F8) or lock-out (F2) a caller still on line reads the
logoff file and what the logoff batch file left, while a hang-up sends nothing.

The door runs for node 1 behind socat with its caller on TCP; where the sysop's keys
matter its console is a tmux pane (ZULCONSOLE). The door's clock is pinned at noon by
libfaketime, so the event at 12:00 is due however long the test takes to get there.
Every wait polls for a condition with a deadline."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

from chatlib import (DOOR, Board, TcpCaller, door_environment, free_port, read_or_none,
                     real_caller_prerequisite, wait_for, with_fake_clock)
import e2e_main

NAME = "JOHN DOE"
LOGOFF_TEXT = "Goodbye from the corner board"
RESULT_TEXT = "LOGOFF BATCH RESULT"


def pattern(size):
    return bytes((i * 31 + i // 251) & 0xFF for i in range(size))


class Corners(unittest.TestCase):
    def setUp(self):
        why = real_caller_prerequisite()
        if why:
            self.skipTest(why)
        self.env = door_environment()
        self.tmux_socket = "corners%d" % os.getpid()

    def board(self, node_dir=None):
        """A two-node board; node 1's caller has time enough for the pinned clock."""
        b = Board(2)
        self.addCleanup(b.close)
        b.tool("caller", b.root, "--node", "1", "--user", "2", "--name", NAME,
               "--minutes", "3000")
        b.set_dat_line(1, 52, "COM1")
        return b

    def due_event(self, b):
        # Active, at 12:00, no guard, no cut of the time limit.
        for line, value in ((112, "-1"), (113, "12:00"), (114, "0"), (116, "-1")):
            b.set_dat_line(1, line, value)

    def door_command(self, b, system_dir, capture):
        return " ".join(shlex.quote(p) for p in (DOOR, b.path("quorvil.cnf"), system_dir))

    def door_env(self, capture):
        return with_fake_clock(dict(self.env, ZULFOSSIL1="stdio", ZULDEBUG="ON",
                                    CAPFILE=capture), "@2026-12-23 12:00:00")

    def start_door(self, b, system_dir=None, console=False):
        """The door behind socat, its caller connected; with `console`, its sysop's
        screen is a tmux pane. Returns the caller."""
        system_dir = system_dir or b.path("node1")
        self.capture = os.path.join(b.run_dir, "door.cap")
        port = free_port()
        env = self.door_env(self.capture)
        socat = ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                 "EXEC:%s,nofork" % self.door_command(b, system_dir, self.capture)]
        self.exit_file = os.path.join(b.run_dir, "exit")
        if console:
            settings = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
            inner = "ZULCONSOLE=$(tty) env %s %s; echo $? > %s; exec sleep 3600" % (
                settings, " ".join(shlex.quote(a) for a in socat), shlex.quote(self.exit_file))
            self.tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25",
                      "cd %s && %s" % (shlex.quote(b.root), inner))
            self.addCleanup(lambda: self.tmux("kill-server", check=False))
            self.socat = None
        else:
            self.socat = subprocess.Popen(socat, cwd=b.root, env=env,
                                          stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: self.socat.poll() is None and self.socat.kill())
        caller = TcpCaller(port)
        self.addCleanup(caller.close)
        caller.wait_text("<chatting>")
        return caller

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.tmux_socket, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True).stdout

    def exit_code(self, timeout=60):
        if self.socat is not None:
            wait_for(lambda: self.socat.poll() is not None, "the door to end", timeout)
            return self.socat.returncode
        code = wait_for(lambda: (read_or_none(self.exit_file) or b"").strip(), "the door to end",
                        timeout)
        return int(code)

    # Scheduled events.

    def test_an_event_file_of_32_kib_and_more_becomes_event_bat(self):
        for size in (32767, 32768, 65536, 100000):
            with self.subTest(size=size):
                b = self.board()
                self.due_event(b)
                data = pattern(size)
                with open(b.path("node1", "EVENT.SYS"), "wb") as f:
                    f.write(data)
                with open(b.path("node1", "EVENT.BAT"), "wb") as f:
                    f.write(b"echo the old event\r\n")
                caller = self.start_door(b)
                caller.close()  # a hang-up: the logoff runs, and with it the event
                self.assertEqual(self.exit_code(), 0)
                self.assertEqual(read_or_none(b.path("node1", "EVENT.BAT")), data)
                self.assertIsNone(read_or_none(b.path("node1", "EVENT.SYS")))
                log = b.caller_log(1)
                self.assertTrue(any("Scheduled Event ran at" in line for line in log), log)

    def test_on_a_full_device_both_event_files_stay(self):
        mount_point = tempfile.mkdtemp(prefix="qfull", dir="/tmp")
        self.addCleanup(os.rmdir, mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs",
                                  mount_point], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mounted.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", mount_point])
        b = self.board()
        self.due_event(b)
        # Node 1's system directory on the small device, as the board tool made it.
        node_dir = os.path.join(mount_point, "node1")
        shutil.copytree(b.path("node1"), node_dir)
        data = pattern(100000)
        with open(os.path.join(node_dir, "EVENT.SYS"), "wb") as f:
            f.write(data)
        with open(os.path.join(node_dir, "EVENT.BAT"), "wb") as f:
            f.write(b"echo the old event\r\n")
        # What is left is room for PCBOARD.SYS, not for a copy of the event.
        with open(os.path.join(mount_point, "filler"), "wb") as f:
            f.write(b"\0" * (512 * 1024 - 100000 - 48 * 1024 - 8 * 4096))
        caller = self.start_door(b, system_dir=node_dir)
        caller.close()
        self.assertEqual(self.exit_code(), 0)
        self.assertEqual(read_or_none(os.path.join(node_dir, "EVENT.BAT")),
                         b"echo the old event\r\n")
        self.assertEqual(read_or_none(os.path.join(node_dir, "EVENT.SYS")), data)
        self.assertEqual([n for n in os.listdir(node_dir) if n.endswith("$$$")], [])
        log = b.caller_log(1)
        self.assertTrue(any("Sorry, no disk space for" in line for line in log), log)
        self.assertFalse(any("Scheduled Event ran at" in line for line in log), log)

    # The logoff after the sysop ends the session.

    def logoff_board(self):
        b = self.board()
        with open(b.path("LOGOFF.TXT"), "wb") as f:
            f.write(LOGOFF_TEXT.encode() + b"\r\n")
        b.set_dat_line(1, 47, b.path("LOGOFF.TXT"))
        with open(b.path("node1", "$$LOGOFF.BAT"), "wb") as f:
            f.write(b"echo '%s' > \\$DOOR.RES\n" % RESULT_TEXT.encode())
        return b

    def test_the_sysops_disconnect_and_lock_out_still_show_the_logoff(self):
        for key in ("F8", "F2"):
            with self.subTest(key=key):
                b = self.logoff_board()
                caller = self.start_door(b, console=True)
                self.tmux("send-keys", "-t", "door", key)
                caller.wait_text(LOGOFF_TEXT)
                caller.wait_text(RESULT_TEXT)
                self.assertEqual(self.exit_code(), 0)
                self.tmux("kill-server", check=False)

    def test_a_hang_up_sends_nothing_of_the_logoff(self):
        b = self.logoff_board()
        caller = self.start_door(b)
        caller.close()
        self.assertEqual(self.exit_code(), 0)
        shown = (read_or_none(self.capture) or b"").decode("cp437")
        self.assertNotIn(LOGOFF_TEXT, shown)
        self.assertNotIn(RESULT_TEXT, shown)
        self.assertIsNone(read_or_none(b.path("$DOOR.RES")), "the result was taken up")


if __name__ == "__main__":
    e2e_main.main()
