#!/usr/bin/env python3
"""A board deep in a Linux file tree: its node directories' paths are 120 characters long.
Node 1 runs in door mode as PCBoard starts it (PCBOARD.SYS, PCBOARD.DAT, the USERS file,
the node status file and the caller log all named by those long paths), its caller on a
pseudo-terminal; node 2 runs in LOCAL mode in tmux. A system directory longer than the door
keeps ends the door with a message instead of a cut name."""

import os
import subprocess
import unittest

import e2e_main
from chatlib import DOOR, Board, Nodes, missing_prerequisite, read_or_none, wait_for
import test_remote_caller
from test_remote_caller import BANNER, NAME, Caller, pexpect

NODE_DIR_LENGTH = 120
PATH_MAX = 250  # the longest path the door keeps


class LongPaths(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite() or (None if pexpect else test_remote_caller.IMPORT_ERROR)
        if why:
            self.skipTest(why)
        self.board = Board(2, root_length=NODE_DIR_LENGTH - len("/node1"))
        self.addCleanup(self.board.close)
        self.assertEqual(len(self.board.path("node1")), NODE_DIR_LENGTH)
        self.board.caller(1, 2, NAME)
        self.board.caller(2, 3, "BOB KENDALL")
        self.board.set_dat_line(1, 52, "COM1")
        self.nodes = Nodes(self.board)
        self.addCleanup(self.nodes.close)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZUL", "CAPFILE", "TMUX", "NOCD"))}

    def test_door_and_local_node_chat_on_a_board_with_long_paths(self):
        self.nodes.start(2)
        child = pexpect.spawn(DOOR, [self.board.path("quorvil.cnf"), self.board.path("node1")],
                              cwd=self.board.root, env=dict(self.env, TERM="xterm"),
                              dimensions=(25, 80))
        self.addCleanup(lambda: child.isalive() and child.kill(9))
        caller = Caller(child.child_fd)
        caller.wait_screen(BANNER)
        caller.wait_screen("<chatting>")
        self.nodes.wait_screen(2, NAME + " on node 1 Entered Chat")
        _, records = self.board.usernet()
        self.assertEqual(records[1]["name"], NAME, "the node record found by its long path")

        caller.type("from the deep board")
        self.nodes.wait_screen(2, "from the deep board")
        self.nodes.type(2, "heard you")
        caller.wait_screen("heard you")

        child.ptyproc.fileobj.close()
        wait_for(lambda: not child.isalive(), "the door to end", 30)
        self.assertEqual(child.exitstatus, 0)
        log = self.board.caller_log(1)
        self.assertIn("      Carrier Lost ...", log)
        sys_after = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
        self.assertEqual(sys_after[9:128], b" " * 119, "PCBOARD.SYS written back: no user")
        self.assertFalse(os.path.exists(os.path.join(self.board.root, "$door.err")))
        self.nodes.wait_screen(2, NAME + " on node 1 Exited Chat")
        self.nodes.keys(2, "C-q")
        self.assertEqual(self.nodes.exit_code(2), 0)

    def test_a_system_directory_too_long_to_keep_ends_the_door_clearly(self):
        too_long = self.board.path("node1") + "/" + "x" * (PATH_MAX - NODE_DIR_LENGTH)
        self.assertGreater(len(too_long), PATH_MAX)
        door = subprocess.run([DOOR, self.board.path("quorvil.cnf"), too_long],
                              cwd=self.board.root, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertEqual(door.returncode, 99, door)
        err = read_or_none(os.path.join(self.board.root, "$door.err")) or b""
        self.assertIn(b"Error: Path longer than 250 characters: " + too_long[:60].encode(), err)


if __name__ == "__main__":
    e2e_main.main()
