#!/usr/bin/env python3
"""Who holds each node on a board that no PCBoard keeps: a session holds its node while it
lives, a second session for a busy node is refused and changes nothing, the node of a
session that was killed is taken over by the next one, and a board run the PCBoard way
(nobody holding) keeps the in-use bit as the truth. Around it the bridge's own checks
against a careless or hostile host: a drop file that names the sysop, handles that are not
the caller's socket, drop files that are not files, and a full disk.

The host is a stand-in written here: it accepts a TCP caller, writes DOOR32.SYS with the
accepted socket's descriptor and runs `pcbboard door`; node 2 is the sysop's LOCAL console
in tmux, which shows the chat and the who list."""

import hashlib
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from chatlib import (BOARD_TOOL, Board, Nodes, TcpCaller, board_with_nodes, door32, door_environment,
                     read_or_none, wait_for)
import e2e_main

EXIT_REFUSED = 3
USER_SIZE = 400


def board_state(board, names):
    return {n: hashlib.sha256(read_or_none(board.path(n)) or b"").hexdigest() for n in names}


def who(board):
    return subprocess.run([BOARD_TOOL, "who", board.root], capture_output=True, text=True,
                          check=True).stdout


class Host:
    """A host stand-in for one board: each call accepts a caller and starts a bridge."""

    def __init__(self, test, board):
        self.test, self.board = test, board
        self.dir = os.path.join(board.tmp.name, "host")
        os.makedirs(self.dir, exist_ok=True)
        self.count = 0

    def drop(self, data, name="door32.sys"):
        self.count += 1
        path = os.path.join(self.dir, "%d-%s" % (self.count, name))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def session(self, node, real, own_group=False):
        listener = socket.socket()
        self.test.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = TcpCaller(listener.getsockname()[1])
        self.test.addCleanup(caller.close)
        conn, _ = listener.accept()
        drop = self.drop(door32(handle=conn.fileno(), real=real, node=node))
        bridge = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop],
                                  pass_fds=[conn.fileno()], env=door_environment(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, start_new_session=own_group)
        self.test.addCleanup(lambda: bridge.poll() is None and bridge.kill())
        self.test.addCleanup(bridge.stderr.close)
        conn.close()
        return caller, bridge


class NodeHolds(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 3)
        self.host = Host(self, self.board)
        self.board.caller(2, 3, "BOB KENDALL")
        self.nodes.start(2)

    def who_on_console(self):
        self.nodes.keys(2, "C-w")
        return self.nodes.wait_screen(2, "= Node available for CHAT request.")

    def test_a_busy_node_is_refused_and_a_gone_sessions_node_is_taken_over(self):
        # The previous caller of node 1 left three hours ago: the idle time counts from
        # this caller's logon, not from the last write of the caller log.
        with open(self.board.path("CALLER1"), "ab"):
            pass
        old = time.time() - 3 * 3600
        os.utime(self.board.path("CALLER1"), (old, old))
        caller, bridge = self.host.session(1, "Jane Roe")
        self.nodes.wait_screen(2, "JANE ROE on node 1 Entered Chat")
        caller.wait_text("<chatting>")
        self.assertRegex(self.board.caller_log(1)[-1],
                         r"^\d\d-\d\d-\d\d \(\d\d:\d\d\) \(1\) JANE ROE")
        caller.send_all(b"typed just now")
        self.nodes.wait_screen(2, "typed just now")
        self.assertRegex(who(self.board), r"\n  1 +Running a DOOR +0 min +JANE ROE")
        self.who_on_console()
        self.nodes.wait_screen(2, lambda s: any(
            line.startswith("  1") and "0 min" in line and "JANE ROE" in line
            for line in s.split("\n")))

        # A second session for node 1 is refused at once and changes no file.
        names = ["USERS", "USERNET.XXX", "node1/PCBOARD.SYS", "CALLER1"]
        before = board_state(self.board, names)
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        second = subprocess.run(
            [BOARD_TOOL, "door", self.board.root, "--dropfile",
             self.host.drop(door32(handle=b.fileno(), real="Mallory", node=1))],
            pass_fds=[b.fileno()], capture_output=True, text=True, timeout=10,
            env=door_environment())
        self.assertEqual(second.returncode, EXIT_REFUSED, second.stderr)
        self.assertRegex(second.stderr, r"node 1 is in use by JANE ROE since "
                                        r"\d\d-\d\d-\d\d \d\d:\d\d")
        self.assertEqual(board_state(self.board, names), before)
        by_hand = subprocess.run([BOARD_TOOL, "caller", self.board.root, "--node", "1",
                                  "--user", "4"], capture_output=True, text=True)
        self.assertEqual(by_hand.returncode, EXIT_REFUSED, by_hand.stderr)
        self.assertEqual(board_state(self.board, names), before)
        caller.send_all(b" still here")
        self.nodes.wait_screen(2, "still here")
        self.assertIn("JANE ROE", who(self.board))

        # The bridge killed alone: the door it started still holds the node.
        bridge.kill()
        bridge.wait()
        again = subprocess.run(
            [BOARD_TOOL, "door", self.board.root, "--dropfile",
             self.host.drop(door32(handle=b.fileno(), real="Mallory", node=1))],
            pass_fds=[b.fileno()], capture_output=True, text=True, timeout=10,
            env=door_environment())
        self.assertEqual(again.returncode, EXIT_REFUSED, again.stderr)
        # The caller leaves; nobody marks node 1 free, yet its session is gone.
        caller.close()
        self.nodes.wait_screen(2, "JANE ROE on node 1 Exited Chat")
        wait_for(lambda: "JANE ROE" not in who(self.board), "node 1 free in pcbboard who",
                 show=lambda: who(self.board))
        _, records = self.board.usernet()
        self.assertTrue(records[1]["in_use"], "the ghost is still marked in use")

        # The next caller takes it over; the log says so.
        caller, bridge = self.host.session(1, "Carol Hill", own_group=True)
        self.nodes.wait_screen(2, "CAROL HILL on node 1 Entered Chat")
        self.assertTrue(any("taken over" in line for line in self.board.caller_log(1)),
                        self.board.caller_log(1))
        self.assertIn("CAROL HILL", who(self.board))
        # Killed with its process group, the door too: gone at once, taken over again.
        os.killpg(bridge.pid, signal.SIGKILL)
        bridge.wait()
        wait_for(lambda: "CAROL HILL" not in who(self.board), "node 1 free after SIGKILL",
                 show=lambda: who(self.board))
        caller, bridge = self.host.session(1, "Dan Fox")
        self.nodes.wait_screen(2, "DAN FOX on node 1 Entered Chat")
        self.who_on_console()
        self.nodes.wait_screen(2, lambda s: "DAN FOX" in s and "CAROL HILL" not in
                               s[s.rfind("Node         Status"):])

    def test_a_board_run_the_pcboard_way_keeps_its_nodes_in_use(self):
        # Node 3 as PCBoard leaves it while its caller is in a door: in use, nobody holding.
        self.board.caller(3, 4, "EVE MOORE")
        self.assertIn("EVE MOORE", who(self.board))
        # The lowest free node passes over nodes 2 and 3.
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        drop = self.host.drop(door32(handle=b.fileno(), real="Fay Lee", node=3))
        bridge = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop,
                                   "--node", "auto"], pass_fds=[b.fileno()],
                                  env=door_environment(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.addCleanup(lambda: bridge.poll() is None and (bridge.kill(), bridge.wait()))
        self.addCleanup(bridge.stderr.close)
        b.close()
        self.nodes.wait_screen(2, "FAY LEE on node 1 Entered Chat")
        self.assertIn("EVE MOORE", who(self.board))

    def test_the_local_sysop_enters_by_name(self):
        board = Board(2)
        self.addCleanup(board.close)
        # A board made with a sysop's name gives it to user record 1 (the sysop's).
        subprocess.run([BOARD_TOOL, "make", board.root + "2", "--nodes", "2", "--sysop",
                        "PAT LOWELL"], check=True, capture_output=True)
        root = board.root + "2"
        with open(os.path.join(root, "USERS"), "rb") as f:
            self.assertEqual(f.read(25).rstrip(b" "), b"PAT LOWELL")
        nodes = Nodes(board)
        self.addCleanup(nodes.close)
        board.root = root
        host = Host(self, board)
        caller, bridge = host.session(2, "Jane Roe")
        caller.wait_text("<chatting>")
        nodes.tmux("new-session", "-d", "-s", "n1", "-x", "80", "-y", "25",
                   "cd %s && sh -c 'echo $$ > %s; exec %s local %s --node 1'; echo $? > %s; "
                   "exec sleep 3600" % (root, nodes.run_file("pid", 1), BOARD_TOOL, root,
                                        nodes.run_file("exit", 1)))
        nodes.started.add(1)
        nodes.wait_screen(1, "<chatting>")
        caller.wait_text("PAT LOWELL on node 1 Entered Chat")
        caller.send_all(b"\x17")
        wait_for(lambda: "PAT LOWELL" in caller.text()[caller.text().rfind("Node  "):],
                 "the sysop in the caller's who list", show=lambda: caller.text()[-1500:])
        nodes.keys(1, "C-q")
        wait_for(lambda: not board.usernet()[1][1]["in_use"], "node 1 freed after the sysop")


class HostileHost(unittest.TestCase):
    """What a careless or hostile host hands the bridge: each refused at once, nothing
    changed."""

    def setUp(self):
        if not os.path.exists(BOARD_TOOL):
            self.skipTest("%s is not built" % BOARD_TOOL)
        self.board = Board(2)
        self.addCleanup(self.board.close)
        self.host = Host(self, self.board)
        self.names = ["USERS", "USERNET.XXX", "node1/PCBOARD.SYS", "node2/PCBOARD.SYS",
                      "CALLER1", "QUORVIL.CHT"]
        self.env = dict(door_environment(), PATH="/nonexistent")  # no door to run

    def bridge(self, drop, pass_fds=(), stdin=subprocess.DEVNULL, timeout=10):
        return subprocess.run([BOARD_TOOL, "door", self.board.root, "--dropfile", drop],
                              pass_fds=pass_fds, stdin=stdin, capture_output=True, text=True,
                              timeout=timeout, env=self.env)

    def test_handles_and_drop_files_that_are_not_what_they_claim(self):
        log = os.open(os.path.join(self.board.tmp.name, "host.log"), os.O_RDWR | os.O_CREAT)
        self.addCleanup(os.close, log)
        fifo = os.path.join(self.host.dir, "fifo-door32.sys")
        os.mkfifo(fifo)
        directory = os.path.join(self.host.dir, "door32.sys")
        os.makedirs(directory)
        closed = os.open("/dev/null", os.O_RDONLY)
        os.close(closed)
        cases = [
            ("a regular file as the handle", self.host.drop(door32(handle=log)), [log],
             "is not a socket"),
            ("a closed descriptor", self.host.drop(door32(handle=closed)), [],
             "is not open"),
            ("standard error", self.host.drop(door32(handle=2)), [], "descriptor 2 is not"),
            ("standard input, a socket, not the host's stream",
             self.host.drop(door32(handle=0)), [], "standard descriptor"),
            ("a FIFO as the drop file", fifo, [], "is not a regular file"),
            ("a directory as the drop file", directory, [], "is not a regular file"),
        ]
        before = board_state(self.board, self.names)
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        for what, drop, fds, message in cases:
            with self.subTest(what):
                t0 = time.monotonic()
                run = self.bridge(drop, pass_fds=fds,
                                  stdin=b.fileno() if "standard input" in what else None)
                self.assertLess(time.monotonic() - t0, 1.0)
                self.assertEqual(run.returncode, EXIT_REFUSED, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(board_state(self.board, self.names), before)
        self.assertEqual(os.fstat(log).st_size, 0, "nothing written to the host's log")

    def test_the_socket_on_standard_input_and_output_is_the_callers(self):
        # inetd's and systemd's way: the connection is descriptors 0 and 1, and the guide's
        # script names descriptor 0 in the DOOR32.SYS it writes.
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        drop = self.host.drop(door32(handle=0, real="GUEST"))
        bridge = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop,
                                   "--node", "auto"], stdin=b, stdout=b,
                                  stderr=subprocess.PIPE, env=self.env)
        self.addCleanup(bridge.stderr.close)
        b.close()
        a.settimeout(10)
        got = b""
        while b"<chatting>" not in got:
            chunk = a.recv(4096)
            self.assertTrue(chunk, "the door hung up: %r" % got)
            got += chunk
        self.assertEqual(got[:3], bytes([255, 251, 1]), "telnet, as comm type 2 says")
        a.close()
        self.assertEqual(bridge.wait(timeout=20), 0, bridge.stderr.read())
        self.assertFalse(self.board.usernet()[1][1]["in_use"])

    def test_a_drop_file_cannot_take_the_sysops_or_a_stronger_record(self):
        users = self.board.path("USERS")
        with open(users, "rb") as f:
            records = f.read()
        sysop, alice = records[:USER_SIZE], records[USER_SIZE:2 * USER_SIZE]
        for real, note in (("Sysop", "the sysop's"), (alice[:25].decode().strip(),
                                                      "of security")):
            a, b = socket.socketpair()
            a.close()  # the caller hangs up at once: the door ends as soon as it starts
            self.addCleanup(b.close)
            run = self.bridge(self.host.drop(door32(handle=b.fileno(), real=real,
                                                    security=5)), pass_fds=[b.fileno()])
            self.assertIn(note, run.stderr)
            self.assertIn("new record", run.stderr)
        with open(users, "rb") as f:
            after = f.read()
        self.assertEqual(after[:USER_SIZE], sysop)
        self.assertEqual(after[USER_SIZE:2 * USER_SIZE], alice)
        self.assertEqual(len(after), len(records) + 2 * USER_SIZE)

    def test_a_full_disk_leaves_every_board_file_as_it_was(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mount = tempfile.mkdtemp(prefix="qfull", dir="/tmp")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        board = os.path.join(mount, "b")
        subprocess.run([BOARD_TOOL, "make", board, "--nodes", "2"], check=True,
                       capture_output=True)
        self.board.root = board
        before = board_state(self.board, self.names)
        # Fill the disk to the last block.
        filler = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        try:
            while os.write(filler, b"\0") > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        drop = os.path.join(self.board.tmp.name, "door32.sys")
        with open(drop, "wb") as f:
            f.write(door32(handle=b.fileno(), real="New Caller"))
        run = self.bridge(drop, pass_fds=[b.fileno()])
        self.assertNotEqual(run.returncode, 0, run.stderr)
        self.assertIn("cannot write", run.stderr)
        self.assertEqual(board_state(self.board, self.names), before)
        self.assertEqual([n for n in os.listdir(os.path.join(board, "node1"))
                          if n.startswith("PCBOARD.SYS")], [])


if __name__ == "__main__":
    e2e_main.main()
