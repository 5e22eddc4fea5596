#!/usr/bin/env python3
"""The chat door with a real remote caller: node 1 runs in door mode as PCBoard starts it,
its caller on a pseudo-terminal (pexpect) whose screen is an ANSI terminal (pyte, fed the
door's code page 437); node 2 runs in LOCAL mode in tmux. The caller reaches the door
through the FOSSIL stand-in on standard input and output (ZULFOSSIL1=stdio), or through
the door's own UART driver on the pseudo-terminal's device (ZULCOM1). PCBOARD.DAT's line
52 names COM1, as the board tool writes it.

Hanging up is closing the pseudo-terminal. Every wait polls for a condition with a
deadline."""

import os
import signal
import subprocess
import unittest

from chatlib import DOOR, Board, Nodes, missing_prerequisite, read_or_none, wait_for
import e2e_main

try:
    import pexpect
    import pyte
except ImportError as e:  # the packages python3-pexpect and python3-pyte
    pexpect = pyte = None
    IMPORT_ERROR = str(e)

NAME = "JOHN DOE"
BANNER = "Quorvil Chat Door 1.0\u03b11 (11/16/92)"
RETURNING = "Returning to system.  Please wait..."


class Caller:
    """The caller's terminal: 80x25, fed what the door sends on `fd`."""

    def __init__(self, fd):
        self.fd = fd
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.received = b""
        self.eof = False

    def pump(self):
        """Takes what has arrived, without waiting."""
        import select
        while not self.eof and select.select([self.fd], [], [], 0)[0]:
            try:
                data = os.read(self.fd, 4096)
            except OSError:  # EIO: the door closed its end
                data = b""
            if not data:
                self.eof = True
                break
            self.received += data
            self.stream.feed(data.decode("cp437"))

    def text(self):
        self.pump()
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait_screen(self, text, timeout=20):
        return wait_for(lambda: text in self.text(), "%r on the caller's screen" % text,
                        timeout, show=self.text)

    def type(self, text):
        os.write(self.fd, text.encode("cp437"))


class RemoteCaller(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite() or (None if pexpect else IMPORT_ERROR)
        if why:
            self.skipTest(why)
        self.board = Board(2)
        self.addCleanup(self.board.close)
        self.board.caller(1, 2, NAME)
        self.board.set_dat_line(1, 52, "COM1")
        self.sys_before = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
        self.nodes = Nodes(self.board)
        self.addCleanup(self.nodes.close)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZUL", "CAPFILE", "TMUX", "NOCD"))}

    def door_args(self):
        return [self.board.path("quorvil.cnf"), self.board.path("node1")]

    def start_fossil_caller(self):
        """The caller on the door's standard input and output."""
        env = dict(self.env, ZULFOSSIL1="stdio", TERM="xterm")
        child = pexpect.spawn(DOOR, self.door_args(), cwd=self.board.root, env=env,
                              dimensions=(25, 80))
        self.addCleanup(self.end_child, child)
        self.child = child
        return Caller(child.child_fd)

    def end_child(self, child):
        if child.isalive():
            child.kill(signal.SIGKILL)
        child.ptyproc.fileobj.close()
        child.closed = True

    def hang_up_and_wait(self, caller):
        """Closes the caller's end of the line; the door's exit code."""
        self.child.ptyproc.fileobj.close()
        wait_for(lambda: not self.child.isalive(), "the door to end", 30)
        return self.child.exitstatus

    def start_node2(self):
        self.board.caller(2, 3, "BOB KENDALL")
        self.nodes.start(2)

    def assert_blank_user(self):
        after = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
        self.assertEqual(len(after), len(self.sys_before))
        self.assertEqual(after[9:128], b" " * 119, "offsets 9 to 127 blank: no user")

    def test_caller_chats_with_a_local_node_then_hangs_up(self):
        self.start_node2()
        caller = self.start_fossil_caller()
        caller.wait_screen(BANNER)
        caller.wait_screen("<chatting>")
        self.nodes.wait_screen(2, NAME + " on node 1 Entered Chat")

        chat_before = len(self.board.chat_bytes())
        caller.type("hello node two")
        caller.wait_screen("hello node two")  # the door's echo
        wait_for(lambda: b"h\x01e\x01l\x01l\x01o" in self.board.chat_bytes()[chat_before:],
                 "the caller's keys in QUORVIL.CHT")
        self.nodes.wait_screen(2, "hello node two")

        self.nodes.type(2, "hi john")
        caller.wait_screen("hi john")

        self.assertEqual(self.hang_up_and_wait(caller), 0)
        log = self.board.caller_log(1)
        self.assertIn("      Carrier Lost ...", log)
        self.assertTrue(any(line.endswith(NAME + " Off Abnormally") for line in log), log)
        self.assertEqual(log[-1], "*" * 62)
        self.assert_blank_user()
        self.nodes.wait_screen(2, NAME + " on node 1 Exited Chat")
        self.nodes.keys(2, "C-q")
        self.assertEqual(self.nodes.exit_code(2), 0)

    def test_control_q_returns_to_the_board_with_the_user_kept(self):
        caller = self.start_fossil_caller()
        caller.wait_screen("<chatting>")
        caller.type("\x11")
        caller.wait_screen(RETURNING)
        self.assertNotIn("Carrier Lost", caller.text())
        wait_for(lambda: not self.child.isalive(), "the door to end")
        self.child.wait()
        self.assertEqual(self.child.exitstatus, 0)
        after = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
        # The minutes left (offset 109) are the one user field a normal return rewrites.
        masked = lambda b: b[:109] + b[111:]
        self.assertEqual(masked(after), masked(self.sys_before))
        # The logon entry `pcbboard caller` wrote, as PCBoard does; nothing after it.
        log = self.board.caller_log(1)
        self.assertEqual(len(log), 1, "a normal return in door mode logs no logoff")
        self.assertIn(NAME, log[0])

    def test_uart_driver_on_the_caller_device(self):
        with open(self.board.path("uart.cnf"), "wb") as f:
            f.write(b"interrupt driven\r\n")
        master, slave = os.openpty()
        env = dict(self.env, ZULCOM1=os.ttyname(slave))
        door = subprocess.Popen([DOOR, self.board.path("uart.cnf"), self.board.path("node1")],
                                cwd=self.board.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Held open to the end: with no slave descriptor at all, the master reads EIO
        # until the door has opened the device. Closing the master still hangs up.
        self.addCleanup(os.close, slave)
        self.addCleanup(lambda: door.poll() is None and door.kill())
        caller = Caller(master)
        caller.wait_screen(BANNER)
        caller.wait_screen("<chatting>")
        caller.type("via the uart")
        caller.wait_screen("via the uart")
        wait_for(lambda: b"u\x01a\x01r\x01t" in self.board.chat_bytes(),
                 "the caller's keys in QUORVIL.CHT")
        os.close(master)
        self.assertEqual(door.wait(timeout=30), 0, door.stderr.read())
        door.stderr.close()
        log = self.board.caller_log(1)
        self.assertIn("      Carrier Lost ...", log)
        self.assert_blank_user()


if __name__ == "__main__":
    e2e_main.main()
