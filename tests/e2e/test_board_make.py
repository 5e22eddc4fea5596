#!/usr/bin/env python3
"""`pcbboard make` on a directory that holds a board: refused whole unless asked to grow,
and growing adds nodes while the board's users, chat, caller logs and configuration stay
byte for byte, the node status file keeping every record and in-use bit where its wider
layout puts them. The new nodes chat with the old ones. A board made with a sysop's name
gives that name to user record 1, which the status line shows. `pcbboard caller` says so
when it replaces a node's PCBOARD.SYS."""

import os
import shlex
import struct
import subprocess
import unittest

from chatlib import (BOARD_TOOL, DOOR, ROWS, Board, Nodes, board_with_nodes, missing_prerequisite,
                     read_or_none, wait_for)
import e2e_main

EXIT_FAILURE = 1
EXIT_USAGE = 2
EXIT_NODE_IN_USE = 3
RECORD = 104


def tool(*args):
    return subprocess.run([BOARD_TOOL, *args], capture_output=True, text=True, timeout=60)


def tree(root):
    """Every file below root: relative path -> (bytes, mode)."""
    files = {}
    for where, _, names in os.walk(root):
        for name in names:
            path = os.path.join(where, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mode)
    return files


def bitmap_size(count):
    return (count + 7) // 8


def usernet_layout(data):
    """(count, first bitmap's bits, in-use bits, records) of a node status file."""
    count = struct.unpack_from("<H", data, 2)[0]
    b = bitmap_size(count)

    def bits(at):
        return [bool(data[at + (k - 1) // 8] >> ((k - 1) % 8) & 1) for k in range(1, count + 1)]
    records = [data[6 + 2 * b + (k - 1) * RECORD:6 + 2 * b + k * RECORD]
               for k in range(1, count + 1)]
    return count, bits(6), bits(6 + b), records


class MakeOnABoard(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(BOARD_TOOL):
            self.skipTest("%s is not built" % BOARD_TOOL)
        self.board = Board(4)
        self.addCleanup(self.board.close)
        # A board in use: a host's caller added to USERS, chat in the file, a caller on
        # node 2 in its caller log and node status record, the door's configuration edited.
        with open(self.board.path("USERS"), "ab") as f:
            f.write(b"HOST CALLER".ljust(400, b" "))
        self.board.write_chat([(1, 2), (ord("h"), 2), (ord("i"), 2)])
        self.board.caller(2, 6, "HOST CALLER")
        self.board.status(3, "A")
        with open(self.board.path("CALLER2"), "ab") as f:
            f.write(b"01-02-27 (15:20) (2) HOST CALLER".ljust(62) + b"\r\n")
        with open(self.board.path("quorvil.cnf"), "ab") as f:
            f.write(b"a second line of the sysop's\r\n")

    def test_make_again_is_refused_and_changes_nothing(self):
        cases = [
            ("the same nodes", ["--nodes", "4"], EXIT_FAILURE, "holds a board already"),
            ("more nodes", ["--nodes", "8"], EXIT_FAILURE, "holds a board already"),
            ("with a sysop", ["--nodes", "2", "--sysop", "NEW SYSOP"], EXIT_FAILURE,
             "holds a board already"),
            ("shrinking", ["--nodes", "3", "--grow"], EXIT_FAILURE, "not shrunk"),
            ("grow with a sysop", ["--nodes", "8", "--grow", "--sysop", "X"], EXIT_USAGE,
             "--grow keeps"),
        ]
        before = tree(self.board.root)
        for what, args, code, message in cases:
            with self.subTest(what):
                r = tool("make", self.board.root, *args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(tree(self.board.root), before)
        # Part of a board is a board too; a directory without one is not grown.
        os.makedirs(self.board.path("other"))
        with open(self.board.path("other", "QUORVIL.CHT"), "wb") as f:
            f.write(b"\x01\x05")
        for args, message in ((["--nodes", "2"], "QUORVIL.CHT"),
                              (["--nodes", "2", "--grow"], "holds no board to grow")):
            r = tool("make", self.board.path("other"), *args)
            self.assertEqual(r.returncode, EXIT_FAILURE, r.stderr)
            self.assertIn(message, r.stderr)
            self.assertEqual(os.listdir(self.board.path("other")), ["QUORVIL.CHT"])

    def test_a_caller_written_over_another_says_so(self):
        for node, says in ((1, False), (2, True)):
            out = self.board.tool("caller", self.board.root, "--node", str(node), "--user", "3")
            self.assertEqual("its PCBOARD.SYS replaced" in out, says, out)

    def test_growing_keeps_the_board_and_lays_out_the_node_status_file(self):
        kept = (["USERS", "QUORVIL.CHT", "quorvil.cnf", "DLPATH.LST", "node2/PCBOARD.SYS"] +
                ["CALLER%d" % k for k in range(1, 5)] +
                ["node%d/PCBOARD.DAT" % k for k in range(1, 5)])
        before = {name: read_or_none(self.board.path(name)) for name in kept}
        # A bit of the first bitmap too, which the door does not use: it is kept as well.
        with open(self.board.path("USERNET.XXX"), "r+b") as f:
            f.seek(6)
            f.write(b"\x09")
        template = self.board.dat_lines(1)
        # 4 to 8 fits the file's 10 nodes: it stays as it is. 8 to 12 needs 20, and a third
        # byte in each bitmap; 12 to 100 needs 13 bytes.
        for nodes, count in ((8, 10), (12, 20), (100, 100)):
            with self.subTest(nodes=nodes):
                usernet = read_or_none(self.board.path("USERNET.XXX"))
                old_count, old_first, old_in_use, old_records = usernet_layout(usernet)
                r = tool("make", self.board.root, "--nodes", str(nodes), "--grow")
                self.assertEqual(r.returncode, 0, r.stderr)
                for name in kept:
                    self.assertEqual(read_or_none(self.board.path(name)), before[name], name)
                grown = read_or_none(self.board.path("USERNET.XXX"))
                if count == old_count:
                    self.assertEqual(grown, usernet)
                new_count, first, in_use, records = usernet_layout(grown)
                self.assertEqual(new_count, count)
                self.assertEqual(len(grown), 6 + 2 * bitmap_size(count) + count * RECORD)
                self.assertEqual(first[:old_count], old_first)
                self.assertEqual(in_use[:old_count], old_in_use)
                self.assertEqual(records[:old_count], old_records)
                self.assertEqual(records[old_count:], [bytes(RECORD)] * (count - old_count))
                self.assertFalse(any(first[old_count:]) or any(in_use[old_count:]))
                for k in range(5, nodes + 1):
                    lines = self.board.dat_lines(k)
                    self.assertEqual(lines[90], str(k))
                    self.assertEqual(lines[:90] + lines[91:], template[:90] + template[91:])
                    self.assertEqual(read_or_none(self.board.path("CALLER%d" % k)), b"")
        _, records = self.board.usernet()
        self.assertEqual((records[2]["name"], records[2]["in_use"]), ("HOST CALLER", True))
        self.assertEqual((chr(records[3]["status"]), records[3]["in_use"]), ("A", True))
        self.assertEqual(records[1]["raw"], bytes(RECORD))


class GrowingWhileNodesRun(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 4)

    def test_new_nodes_chat_with_the_old(self):
        self.nodes.start(2)
        r = tool("make", self.board.root, "--nodes", "8", "--grow")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.nodes.start(8)
        self.nodes.wait_screen(2, "on node 8 Entered Chat")
        self.nodes.type(8, "from the new node")
        self.nodes.wait_screen(2, "from the new node")
        self.nodes.type(2, "and back")
        self.nodes.wait_screen(8, "and back")
        # A wider node status file would move the records under the running doors.
        before = tree(self.board.root)
        r = tool("make", self.board.root, "--nodes", "12", "--grow")
        self.assertEqual(r.returncode, EXIT_NODE_IN_USE, r.stderr)
        self.assertIn("while a session runs; nothing was changed", r.stderr)
        after = tree(self.board.root)
        self.assertEqual(after.get("USERNET.XXX"), before.get("USERNET.XXX"))
        self.assertFalse(os.path.exists(self.board.path("node9")))


class SysopName(unittest.TestCase):
    def test_the_sysop_names_user_record_1(self):
        why = missing_prerequisite()
        if why:
            self.skipTest(why)
        board = Board(1)
        self.addCleanup(board.close)
        root = board.root + "2"
        r = tool("make", root, "--nodes", "2", "--sysop", "Pat Lowell")
        self.assertEqual(r.returncode, 0, r.stderr)
        board.root = root
        self.assertEqual(board.dat_line(1, 2), "Pat Lowell")
        with open(board.path("USERS"), "rb") as f:
            self.assertEqual(f.read(25), b"PAT LOWELL".ljust(25))
        for name in ("", "  ", "N" * 26):
            r = tool("make", board.root + "3", "--nodes", "1", "--sysop", name)
            self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
            self.assertFalse(os.path.exists(board.root + "3"))

        # The sysop at the console, as PCBoard starts a door for a local login: record 1's
        # name is the caller's, on the status line.
        board.tool("caller", board.root, "--node", "1", "--user", "1", "--speed", "Local")
        nodes = Nodes(board)
        self.addCleanup(nodes.close)
        door = "cd %s && ZULCONSOLE=$(tty) exec %s %s %s" % (
            shlex.quote(board.root), shlex.quote(DOOR), shlex.quote(board.path("quorvil.cnf")),
            shlex.quote(board.path("node1")))
        nodes.tmux("new-session", "-d", "-s", "n1", "-x", "80", "-y", str(ROWS),
                   "sh -c %s; echo $? > %s; exec sleep 3600" % (
                       shlex.quote(door), shlex.quote(nodes.run_file("exit", 1))))
        nodes.started.add(1)

        def status_line():
            return nodes.tmux("capture-pane", "-p", "-t", nodes.target(1)).split("\n")[ROWS - 2]
        wait_for(lambda: "PAT LOWELL - CHICAGO, IL" in status_line(), "the sysop's name",
                 show=status_line)
        nodes.wait_screen(1, "PAT LOWELL on node 1 Entered Chat")
        nodes.keys(1, "C-q")
        self.assertEqual(nodes.exit_code(1), 0)


if __name__ == "__main__":
    e2e_main.main()
