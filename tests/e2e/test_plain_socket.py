#!/usr/bin/env python3
"""A host that hands the door a plain socket (a caller it took over ssh, rlogin or raw TCP)
in DOOR32.SYS comm type 2, and says so with `pcbboard door --socket plain`: the caller
receives the door's text and nothing else (no telnet negotiation, a 255 in a name as one
byte), and the caller's 255 is data, not the start of a telnet command."""

import os
import socket
import subprocess
import unittest

from chatlib import BOARD_TOOL, TcpCaller, board_with_nodes, door32, door_environment, wait_for
import e2e_main

EXIT_USAGE = 2
IAC = 255


class PlainSocket(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 3)
        self.board.caller(2, 3, "BOB KENDALL")
        self.nodes.start(2)

    def records_of(self, node, start):
        return [code for code, n in self.board.chat_records()[start:] if n == node]

    def test_the_caller_gets_only_the_doors_text_and_sends_255_as_data(self):
        r = subprocess.run([BOARD_TOOL, "door", self.board.root, "--dropfile", "/nonexistent",
                            "--socket", "raw"], capture_output=True, text=True)
        self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
        self.assertIn("--socket must be telnet or plain", r.stderr)

        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = TcpCaller(listener.getsockname()[1])
        self.addCleanup(caller.close)
        conn, _ = listener.accept()
        drop = os.path.join(self.board.tmp.name, "door32.sys")
        with open(drop, "wb") as f:
            f.write(door32(handle=conn.fileno()))
        bridge = subprocess.Popen(
            [BOARD_TOOL, "door", self.board.root, "--dropfile", drop, "--socket", "plain"],
            pass_fds=[conn.fileno()], env=door_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: bridge.poll() is None and bridge.kill())
        self.addCleanup(bridge.stderr.close)
        conn.close()

        caller.wait_text("<chatting>")
        self.nodes.wait_screen(2, "JANE ROE on node 1 Entered Chat")
        self.assertTrue(caller.received.startswith(b"\x1b["), caller.received[:20])
        self.assertNotIn(bytes([IAC]), caller.received, "no telnet on a plain stream")

        # On telnet, IAC WILL 'b' would be a command and IAC IAC one 255; here each byte is
        # a key of its own. (The chat takes no 255 from anyone: it is the kit's "no key".)
        start = len(self.board.chat_records())
        caller.send_all(b"a" + bytes([IAC, 251]) + b"b" + bytes([IAC, IAC]) + b"c")
        wait_for(lambda: ord("c") in self.records_of(1, start), "the keys in the chat file",
                 show=lambda: repr(self.records_of(1, start)))
        typed = self.records_of(1, start)
        self.assertEqual([k for k in typed if k != IAC], [ord("a"), 251, ord("b"), ord("c")])
        self.nodes.wait_screen(2, "a√bc")

        # A 255 in the door's own text goes out as it is.
        subprocess.run([BOARD_TOOL, "caller", self.board.root, "--node", "3", "--user", "4",
                        "--name", b"ZO\xffE"], check=True, capture_output=True)
        self.board.write_chat(self.board.chat_records() + [(1, 3)])
        caller.wait_text("E on node 3 Entered Chat")
        self.assertIn(b"ZO\xffE on node 3 Entered Chat", caller.received)
        self.assertEqual(caller.received.count(bytes([IAC])), 1)

        caller.close()
        self.assertEqual(bridge.wait(timeout=30), 0, bridge.stderr.read())


if __name__ == "__main__":
    e2e_main.main()
