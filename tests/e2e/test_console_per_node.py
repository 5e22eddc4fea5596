#!/usr/bin/env python3
"""One console terminal per node. A host starts every node with the same environment, so
two nodes can be given one ZULCONSOLE: the first takes the terminal and draws on it, the
second runs without a screen and says so once (standard error and its debug log), and the
console shows the first node's screen whole, its status line included, with the sysop's
keys going to that node alone. Each node's caller sits in a tmux pane of its own; the
console is a third pane."""

import os
import shlex
import subprocess
import unittest

from chatlib import DOOR, ROWS, board_with_nodes, read_or_none, wait_for
import e2e_main

NOTE = "is another node's: this node runs without a screen"


class OneConsoleTwoNodes(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 2)
        self.board.caller(1, 2)  # ALICE WARD
        self.board.caller(2, 3)  # BOB KENDALL
        tty_file = os.path.join(self.board.run_dir, "console")
        self.nodes.tmux("new-session", "-d", "-s", "con", "-x", "80", "-y", str(ROWS),
                        "tty > %s; exec sleep 3600" % shlex.quote(tty_file))
        self.console = wait_for(lambda: (read_or_none(tty_file) or b"").strip().decode(),
                                "the console's terminal name")

    def run_file(self, kind, node):
        return self.nodes.run_file(kind, node)

    def start(self, node):
        """The door on `node` with its caller on the pane's standard input and output, the
        shared console, a debug log and its standard error in files."""
        b = self.board
        door = "echo $$ > %s; ZULCONSOLE=%s ZULDEBUG=ON CAPFILE=%s exec %s %s %s 2>%s" % (
            shlex.quote(self.run_file("pid", node)), shlex.quote(self.console),
            shlex.quote(self.run_file("cap", node)), shlex.quote(DOOR),
            shlex.quote(b.path("quorvil.cnf")), shlex.quote(b.path("node%d" % node)),
            shlex.quote(self.run_file("err", node)))
        self.nodes.tmux("new-session", "-d", "-s", "n%d" % node, "-x", "80", "-y", str(ROWS),
                        "cd %s && sh -c %s; echo $? > %s; exec sleep 3600" % (
                            shlex.quote(b.root), shlex.quote(door),
                            shlex.quote(self.run_file("exit", node))))
        self.nodes.started.add(node)
        self.nodes.wait_screen(node, "<chatting>")

    def console_rows(self):
        return self.nodes.tmux("capture-pane", "-p", "-t", "=con:").split("\n")[:ROWS]

    def console_text(self):
        return "\n".join(self.console_rows())

    def wait_console(self, text):
        return wait_for(lambda: text in self.console_text(), "%r on the console" % text,
                        show=self.console_text)

    def err(self, node):
        return (read_or_none(self.run_file("err", node)) or b"").decode("cp437")

    def test_the_first_node_keeps_the_console(self):
        self.start(1)
        self.wait_console("1 (9600) ALICE WARD - DENVER, CO")
        self.start(2)
        wait_for(lambda: NOTE in self.err(2), "node 2's note", show=lambda: self.err(2))
        self.assertEqual(self.err(2).count(NOTE), 1)
        self.assertIn("The console %s %s" % (self.console, NOTE), self.err(2))
        self.assertNotIn(NOTE, self.err(1))
        cap = (read_or_none(self.run_file("cap", 2)) or b"").decode("cp437")
        self.assertEqual(cap.count(NOTE), 1, cap)

        self.wait_console("BOB KENDALL on node 2 Entered Chat")
        self.nodes.type(2, "hello from two")
        self.wait_console("hello from two")
        # The sysop's keys at the console are node 1's.
        start = len(self.board.chat_records())
        self.nodes.tmux("send-keys", "-t", "=con:", "-l", "zq")
        wait_for(lambda: len(self.board.chat_records()) >= start + 2, "the sysop's keys")
        self.assertEqual(self.board.chat_records()[start:], [(ord("z"), 1), (ord("q"), 1)])
        self.nodes.wait_screen(2, "zq")

        rows = self.console_rows()
        self.assertTrue(rows[ROWS - 2].startswith("1 (9600) ALICE WARD - DENVER, CO"), rows)
        text = self.console_text()
        for once in ("BOB KENDALL on node 2 Entered Chat", "hello from two", "zq",
                     "Quorvil Chat Door"):
            self.assertEqual(text.count(once), 1, text)
        self.assertNotIn("BOB KENDALL - AUSTIN", text, "node 2's status line")

    def test_a_local_node_whose_console_is_taken_says_so(self):
        # LOCAL needs a screen: given the console another node holds, it ends at once and
        # names the console, rather than leaving the sysop guessing why there is none.
        self.start(1)
        self.wait_console("1 (9600) ALICE WARD - DENVER, CO")
        env = dict(self.nodes.env, ZULCONSOLE=self.console)
        local = subprocess.run([DOOR, self.board.path("quorvil.cnf"), self.board.path("node2"),
                                "LOCAL"], cwd=self.board.root, env=env, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=10)
        self.assertEqual(local.returncode, 99)
        err = (read_or_none(self.board.path("$door.err")) or b"").decode("cp437")
        self.assertIn("the console %s is another node's" % self.console, err)


if __name__ == "__main__":
    e2e_main.main()
