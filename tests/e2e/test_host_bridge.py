#!/usr/bin/env python3
"""The board tool as the bridge from another host: `pcbboard door BOARD --dropfile PATH`
reads the host's DOOR32.SYS, DOOR.SYS or PCBOARD.SYS, writes what PCBoard writes before it
starts a door, runs the door with the caller's stream and marks the node free after it.

A stand-in door next to a copy of the tool shows what the door is handed (its arguments,
directory, environment and descriptors) and what the board holds while it runs. With the
real door, a small host written here accepts a TCP caller and hands it over as DOOR32.SYS
with the socket's descriptor, or as DOOR.SYS on standard input and output (through socat),
and the caller chats with a LOCAL node in tmux; `pcbboard who` and `pcbboard watch` show
the session from a shell."""

import fcntl
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from chatlib import (BOARD_TOOL, Board, Nodes, TcpCaller, door32, door_environment, free_port,
                     missing_prerequisite, read_or_none, wait_for)
import e2e_main

try:
    import pexpect
except ImportError as e:  # the package python3-pexpect
    pexpect = None
    IMPORT_ERROR = str(e)

USER_SIZE = 400
EXIT_DROP_FILE = 3
IAC, DO, WILL, ECHO, SGA = 255, 253, 251, 1, 3
# What the door sends first on a telnet stream: character mode with its own echo.
OPENING = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA])
CODE_LEFT = 17


def door_sys(port="COM1:", node=1, name="JANE ROE", city="RENO, NV", security=20,
             minutes=45, graphics="GR", page=24, expert="N", user=0, lines=52):
    fields = ["0"] * 52
    fields[0], fields[1], fields[3] = port, "38400", str(node)
    fields[9], fields[10] = name, city
    fields[14], fields[17], fields[18] = str(security), str(minutes * 60), str(minutes)
    fields[19], fields[20], fields[21] = graphics, str(page), expert
    fields[25], fields[35] = str(user), "jr"
    return ("".join("%s\r\n" % f for f in fields[:lines])).encode("cp437")


def user_records(board):
    data = read_or_none(board.path("USERS"))
    return [data[i:i + USER_SIZE] for i in range(0, len(data), USER_SIZE)]


def user_name(record):
    return record[:25].rstrip(b" ").decode("cp437")


# The stand-in door: records what it was handed and what the board held meanwhile, then
# exits with the code in FAKE_DOOR_EXIT.
FAKE_DOOR = r'''
import json, os, shutil, sys
out = os.environ["FAKE_DOOR_OUT"]
fds = sorted(int(n) for n in os.listdir("/proc/self/fd"))
info = {"argv": sys.argv[1:], "cwd": os.getcwd(), "fds": fds,
        "env": {k: v for k, v in os.environ.items() if k.startswith("ZUL")},
        "stdin": sys.stdin.read() if os.environ.get("FAKE_DOOR_READ") else ""}
for name in ("USERNET.XXX", "USERS"):
    shutil.copy(name, os.path.join(out, name))
shutil.copy(os.path.join(sys.argv[2], "PCBOARD.SYS"), os.path.join(out, "PCBOARD.SYS"))
with open(os.path.join(out, "door.json"), "w") as f:
    json.dump(info, f)
sys.exit(int(os.environ.get("FAKE_DOOR_EXIT", "0")))
'''


class BridgeWithStandInDoor(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(BOARD_TOOL):
            self.skipTest("%s is not built" % BOARD_TOOL)
        self.board = Board(2)
        self.addCleanup(self.board.close)
        self.tmp = tempfile.TemporaryDirectory(prefix="qh", dir="/tmp")
        self.addCleanup(self.tmp.cleanup)
        self.bin = os.path.join(self.tmp.name, "bin")
        self.out = os.path.join(self.tmp.name, "out")
        self.host = os.path.join(self.tmp.name, "host")
        for d in (self.bin, self.out, self.host):
            os.makedirs(d)
        shutil.copy(BOARD_TOOL, self.bin)
        door = os.path.join(self.bin, "quorvil")
        with open(door, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, FAKE_DOOR))
        os.chmod(door, 0o755)
        self.env = dict(door_environment(), FAKE_DOOR_OUT=self.out)

    def bridge(self, drop, name="door32.sys", args=(), pass_fds=(), stdin=b"", env=None):
        path = os.path.join(self.host, name)
        if drop is not None:
            with open(path, "wb") as f:
                f.write(drop)
        return subprocess.run([os.path.join(self.bin, "pcbboard"), "door", self.board.root,
                               "--dropfile", path, *args], input=stdin, capture_output=True,
                              pass_fds=pass_fds, env=dict(self.env, **(env or {})), timeout=60)

    def handed(self):
        with open(os.path.join(self.out, "door.json")) as f:
            return json.load(f)

    def seen(self, name):
        return read_or_none(os.path.join(self.out, name))

    def node_while_running(self, node):
        data = self.seen("USERNET.XXX")
        count = struct.unpack_from("<H", data, 2)[0]
        bitmap = (count + 7) // 8
        at = 6 + 2 * bitmap + (node - 1) * 104
        in_use = bool(data[6 + bitmap + (node - 1) // 8] >> ((node - 1) % 8) & 1)
        return in_use, data[at:at + 104]

    def test_a_door32_socket_becomes_the_callers_stream(self):
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        fd = b.fileno()
        run = self.bridge(door32(handle=fd, user=9), pass_fds=[fd], env={"FAKE_DOOR_EXIT": "42"})
        self.assertEqual(run.returncode, 42, run.stderr)
        self.assertEqual(run.stdout, b"", "nothing on the caller's standard output")
        door = self.handed()
        self.assertEqual(door["argv"], [self.board.path("quorvil.cnf"), self.board.path("node1")])
        self.assertEqual(os.path.realpath(door["cwd"]), os.path.realpath(self.board.root))
        self.assertEqual(door["env"].get("ZULFOSSIL1"), "telnet:fd:%d" % fd)
        self.assertIn(fd, door["fds"], "the socket reached the door")

        # While the door ran: the caller a new USERS record (record 9 would leave a gap),
        # PCBOARD.SYS for it, the node in use with the caller's name.
        users = [user_records(self.board)[i] for i in range(5)]
        records = [self.seen("USERS")[i:i + USER_SIZE]
                   for i in range(0, len(self.seen("USERS")), USER_SIZE)]
        self.assertEqual(records[:5], users, "the other records untouched")
        self.assertEqual(len(records), 6)
        self.assertEqual(user_name(records[5]), "JANE ROE")
        self.assertEqual(records[5][107], 20, "security from the drop file")
        sys_file = self.seen("PCBOARD.SYS")
        self.assertEqual(len(sys_file), 144)
        self.assertEqual(sys_file[11:12], b"Y")
        self.assertEqual(struct.unpack_from("<H", sys_file, 23)[0], 6)
        self.assertEqual(sys_file[84:109].rstrip(), b"JANE ROE")
        self.assertEqual(struct.unpack_from("<hh", sys_file, 61), (45, 32767))
        self.assertEqual(struct.unpack_from("<h", sys_file, 109)[0], 45)
        in_use, record = self.node_while_running(1)
        self.assertTrue(in_use)
        self.assertEqual(record[0:1], b"D")
        self.assertEqual(record[4:30].rstrip(b"\0"), b"JANE ROE")

        # After it: the node free again.
        _, records = self.board.usernet()
        self.assertFalse(records[1]["in_use"])
        self.assertEqual(records[1]["raw"], bytes(104))

    def test_each_drop_file_gets_its_transport(self):
        cases = [
            ("DOOR32.SYS comm type 0", door32(comm=0), "DOOR32.SYS", [], ["LOCAL"], {}),
            ("DOOR.SYS COM0:", door_sys(port="COM0:"), "DOOR.SYS", [], ["LOCAL"], {}),
            ("DOOR.SYS 31 lines", door_sys(lines=31), "door.sys", [], [],
             {"ZULFOSSIL1": "stdio"}),
            ("DOOR32.SYS serial", door32(comm=1, node=5), "door32.sys", ["--node", "2"], [],
             {"ZULFOSSIL1": "stdio"}),
            ("UTF-8", door_sys(), "door.sys", ["--charset", "utf-8"], [],
             {"ZULFOSSIL1": "stdio", "ZULCHARSET": "UTF-8"}),
            ("connect-back", door32(comm=0), "door32.sys", ["--connect", "localhost:2323"], [],
             {"ZULFOSSIL1": "tcp:localhost:2323"}),
        ]
        for what, drop, name, args, extra, env in cases:
            with self.subTest(what):
                run = self.bridge(drop, name=name, args=args, stdin=b"typed by the caller",
                                  env={"FAKE_DOOR_READ": "1"})
                self.assertEqual(run.returncode, 0, run.stderr)
                door = self.handed()
                node = "node2" if "--node" in args else "node1"
                self.assertEqual(door["argv"],
                                 [self.board.path("quorvil.cnf"), self.board.path(node)] + extra)
                # The node's hold goes on with the door (a descriptor it inherits).
                held = door["env"].pop("ZULNODEHOLD")
                self.assertIn(int(held), door["fds"])
                self.assertEqual(door["env"], env)
                self.assertEqual(door["stdin"], "typed by the caller")

    def test_the_callers_record_is_found_by_name_and_kept_in_step(self):
        before = user_records(self.board)
        # Record 2 is ALICE WARD: the name decides, whatever number the host gives.
        run = self.bridge(door_sys(name="Alice Ward", city="Reno, NV", security=30, page=40,
                                   expert="Y", user=4), name="DOOR.SYS")
        self.assertEqual(run.returncode, 0, run.stderr)
        after = user_records(self.board)
        self.assertEqual(len(after), len(before))
        alice = after[1]
        self.assertEqual(user_name(alice), "ALICE WARD")
        self.assertEqual(alice[25:49].rstrip(), b"Reno, NV")
        self.assertEqual((alice[107], alice[110], alice[98:99]), (30, 40, b"Y"))
        self.assertEqual(alice[61:87], before[1][61:87], "phones kept")
        self.assertEqual(after[3], before[3], "record 4 untouched")
        self.assertEqual(struct.unpack_from("<H", self.seen("PCBOARD.SYS"), 23)[0], 2)

        # A new caller takes the host's number when it is the next record, and keeps it.
        for user in (6, 3):
            run = self.bridge(door32(comm=1, handle=1, user=user, real="", alias="Night Owl"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(len(user_records(self.board)), 6)
            self.assertEqual(user_name(user_records(self.board)[5]), "NIGHT OWL")
            self.assertEqual(struct.unpack_from("<H", self.seen("PCBOARD.SYS"), 23)[0], 6)

    def test_sessions_starting_at_once_give_new_callers_records_of_their_own(self):
        # The test holds the lock that orders changes to USERS (a byte past its end, the
        # door's kind of lock) while two sessions start; both wait for it, then add one
        # record each.
        users = self.board.path("USERS")
        fd = os.open(users, os.O_RDWR)
        self.addCleanup(os.close, fd)
        lock = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0x7FFFFFF0, 1, 0)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)
        before = read_or_none(users)
        bridges = []
        for k in (1, 2):
            out = os.path.join(self.out, str(k))
            os.makedirs(out)
            path = os.path.join(self.host, "door%d.sys" % k)
            with open(path, "wb") as f:
                f.write(door_sys(node=k, name="NEW CALLER %d" % k))
            bridges.append(subprocess.Popen(
                [os.path.join(self.bin, "pcbboard"), "door", self.board.root, "--dropfile", path],
                env=dict(self.env, FAKE_DOOR_OUT=out), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            self.addCleanup(bridges[-1].stderr.close)
        inode = os.stat(users).st_ino

        def waiting():
            with open("/proc/locks") as f:
                return sum(1 for line in f if line.split()[1] == "->" and
                           line.split()[6].endswith(":%d" % inode))
        wait_for(lambda: waiting() == 2, "both sessions waiting for the lock")
        self.assertEqual(read_or_none(users), before)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                    struct.pack("hhqqi", fcntl.F_UNLCK, os.SEEK_SET, 0x7FFFFFF0, 1, 0))
        for b in bridges:
            self.assertEqual(b.wait(timeout=30), 0, b.stderr.read())
        names = sorted(user_name(r) for r in user_records(self.board)[5:])
        self.assertEqual(names, ["NEW CALLER 1", "NEW CALLER 2"])

    def test_another_hosts_pcboard_sys_is_handed_on(self):
        self.board.caller(1, 3, "BOB KENDALL")
        with open(self.board.path("node1", "PCBOARD.SYS"), "rb") as f:
            theirs = bytearray(f.read()) + b"host's own tail"
        struct.pack_into("<H", theirs, 23, 77)  # their numbering, not this board's
        run = self.bridge(bytes(theirs), name="PCBOARD.SYS", args=["--node", "2"])
        self.assertEqual(run.returncode, 0, run.stderr)
        given = self.seen("PCBOARD.SYS")
        struct.pack_into("<H", theirs, 23, 3)
        self.assertEqual(given, bytes(theirs), "the same bytes, naming record 3")
        env = self.handed()["env"]
        env.pop("ZULNODEHOLD")
        self.assertEqual(env, {"ZULFOSSIL1": "stdio"})

    def test_a_bad_or_missing_drop_file_changes_nothing(self):
        cases = [
            ("missing", None, "door32.sys", [], "cannot read drop file"),
            ("short", door32(lines=5), "door32.sys", [], "has 5 lines, not the 11"),
            ("security", door32(security=300), "door32.sys", [], "line 8: the security level"),
            ("no name", door32(real="", alias=""), "door32.sys", [], "line 6: neither"),
            ("closed socket", door32(handle=987), "door32.sys", [], "descriptor 987 is not open"),
            ("comm type", door32(comm=7), "door32.sys", [], "line 1: the comm type"),
            ("node", door32(node=0), "door32.sys", [], "line 11: the node number"),
            ("DOOR.SYS short", door_sys(lines=30), "DOOR.SYS", [], "30 lines, not the 31 or 52"),
            ("graphics", door_sys(graphics="XX"), "DOOR.SYS", [], "line 20: graphics"),
            ("port", door_sys(port="LPT1:"), "DOOR.SYS", [], "line 1: the comm port"),
            ("control code", door_sys(name="JANE\x1b[2J"), "DOOR.SYS", [], "control character"),
            ("no caller", b" " * 144, "pcboard.sys", ["--node", "1"], "no caller"),
            ("unknown", b"hello\r\n", "drop.txt", [], "cannot tell the kind"),
        ]
        self.board.caller(1, 3, "BOB KENDALL")
        with open(self.board.path("node1", "PCBOARD.SYS"), "rb") as f:
            good_sys = f.read()
        files = ["USERS", "USERNET.XXX", "node1/PCBOARD.SYS", "node2/PCBOARD.SYS"]

        def board_state():
            return {f: hashlib.sha256(read_or_none(self.board.path(f)) or b"").hexdigest()
                    for f in files}

        before = board_state()
        for what, drop, name, args, message in cases:
            with self.subTest(what):
                run = self.bridge(drop, name=name, args=args)
                self.assertEqual(run.returncode, EXIT_DROP_FILE, run.stderr)
                self.assertIn(message, run.stderr.decode())
                self.assertFalse(os.path.exists(os.path.join(self.out, "door.json")))
                self.assertEqual(board_state(), before)
        for connect in ("2323", "localhost:0", "a host:23", ":23"):
            run = self.bridge(door32(), args=["--connect", connect])
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn("--connect", run.stderr.decode())
        run = self.bridge(door32(comm=1, handle=1, node=9))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("node9/PCBOARD.DAT", run.stderr.decode())
        with open(self.board.path("quorvil.cnf"), "rb") as f:
            cnf = f.read()
        with open(self.board.path("quorvil.cnf"), "wb") as f:
            f.write(b"interrupt driven\r\n")
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        for args in ([], ["--connect", "127.0.0.1:23"]):
            run = self.bridge(door32(handle=b.fileno()), args=args, pass_fds=[b.fileno()])
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("a socket caller needs the FOSSIL driver", run.stderr.decode())
        with open(self.board.path("quorvil.cnf"), "wb") as f:
            f.write(cnf)
        self.assertEqual(board_state(), before)
        # No node in the file and none given: the lowest free node (node 1 has a caller).
        run = self.bridge(good_sys, name="PCBOARD.SYS")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.handed()["argv"][1], self.board.path("node2"))


class HostBridge(unittest.TestCase):
    """The real door behind the bridge, its caller on TCP, node 2 a LOCAL sysop in tmux."""

    def setUp(self):
        why = missing_prerequisite()
        if why is None and shutil.which("socat") is None:
            why = "socat is not installed"
        if why:
            self.skipTest(why)
        self.board = Board(3)
        self.addCleanup(self.board.close)
        self.nodes = Nodes(self.board)
        self.addCleanup(self.nodes.close)
        self.env = door_environment()
        self.host_dir = os.path.join(self.board.tmp.name, "host")
        os.makedirs(self.host_dir)
        self.board.caller(2, 3, "BOB KENDALL")
        self.nodes.start(2)

    def drop_file(self, name, data):
        path = os.path.join(self.host_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def watch(self):
        """`pcbboard watch --from-start` on the board, until the test ends."""
        w = subprocess.Popen([BOARD_TOOL, "watch", self.board.root, "--from-start"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(w.stdout.fileno(), False)
        seen = bytearray()

        def text():
            chunk = w.stdout.read()
            if chunk:
                seen.extend(chunk)
            return seen.decode("utf-8", "replace")

        def stop():
            w.terminate()
            self.assertEqual(w.wait(timeout=10), 0, "watch ends cleanly when interrupted")
            w.stdout.close()
            w.stderr.close()
        self.addCleanup(stop)
        return text

    def door32_host(self, connect):
        """The host: accepts the caller that `connect(port)` makes, writes door32.sys with
        the accepted socket's descriptor and starts the bridge on it. The caller and the
        bridge's process."""
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = connect(listener.getsockname()[1])
        conn, _ = listener.accept()
        drop = self.drop_file("door32.sys", door32(handle=conn.fileno(), minutes=30))
        bridge = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop],
                                  pass_fds=[conn.fileno()], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.addCleanup(lambda: bridge.poll() is None and bridge.kill())
        self.addCleanup(bridge.stderr.close)
        conn.close()  # the host's copy: the door holds the caller now
        return caller, bridge

    def records_of(self, node, start):
        return [code for code, n in self.board.chat_records()[start:] if n == node]

    def wait_records(self, node, codes, start):
        return wait_for(lambda: self.records_of(node, start) == codes,
                        "records %r of node %d" % (codes, node),
                        show=lambda: repr(self.records_of(node, start)))

    def chat_both_ways(self, caller, name):
        self.nodes.wait_screen(2, name + " on node 1 Entered Chat")
        caller.wait_text("<chatting>")
        caller.send_all(b"hello from the host \x9c\xc9\xcd\xbb")
        self.nodes.wait_screen(2, "hello from the host £╔═╗")
        self.nodes.type(2, "hi back")
        caller.wait_text("hi back")

    def hang_up(self, close, bridge_done, name):
        """Hangs up; the bridge ends after the door, which has told node 2. Prints the time
        from the hang-up to the bridge's end."""
        t0 = time.monotonic()
        close()
        wait_for(bridge_done, "the bridge to end after the hang-up", 20)
        print("\n  hang-up to the node freed %.0f ms" % ((time.monotonic() - t0) * 1000),
              end=" ", file=sys.stderr)
        self.nodes.wait_screen(2, name + " on node 1 Exited Chat")
        _, records = self.board.usernet()
        self.assertFalse(records[1]["in_use"])
        self.assertEqual(records[1]["raw"], bytes(104), "node 1 free")

    def test_a_door32_host_hands_over_its_telnet_socket(self):
        caller, bridge = self.door32_host(TcpCaller)
        self.addCleanup(caller.close)
        watched = self.watch()
        self.chat_both_ways(caller, "JANE ROE")
        self.assertTrue(caller.received.startswith(OPENING), caller.received[:20])
        # The client agrees; 255 travels as IAC IAC (the chat sends no 255 on), Enter as
        # CR LF or CR NUL is one CR.
        start = len(self.board.chat_records())
        caller.send_all(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA]) + b"x" +
                        bytes([IAC, IAC]) + b"y\r\nw\r\0")
        self.wait_records(1, [ord("x"), ord("y"), 13, ord("w"), 13], start)
        # A name with 255 in it reaches the caller as IAC IAC.
        subprocess.run([BOARD_TOOL, "caller", self.board.root, "--node", "3", "--user", "4",
                        "--name", b"ZO\xffE"], check=True, capture_output=True)
        self.board.write_chat(self.board.chat_records() + [(1, 3)])
        wait_for(lambda: b"ZO\xff\xffE on node 3 Entered Chat" in (caller.pump() or
                                                                 caller.received),
                 "node 3's name with IAC IAC", show=lambda: repr(caller.received[-200:]))

        who = subprocess.run([BOARD_TOOL, "who", self.board.root], capture_output=True,
                             text=True, check=True).stdout
        self.assertRegex(who, r"\n  1 .*JANE ROE\n")
        wait_for(lambda: "hi back" in watched(), "the chat in pcbboard watch", show=watched)
        text = watched()
        self.assertIn("\x1b[0;1;32m\nJANE ROE on node 1 Entered Chat\n", text)
        self.assertRegex(text, "\x1b\\[0;1;32m[^\x1b]*hello from the host £╔═╗",
                         "node 1's text in green")
        self.assertRegex(text, "\x1b\\[0;1;33m[^\x1b]*hi back", "node 2's text in yellow")

        self.hang_up(caller.close, lambda: bridge.poll() is not None, "JANE ROE")
        self.assertEqual(bridge.returncode, 0, bridge.stderr.read())
        wait_for(lambda: "JANE ROE on node 1 Exited Chat" in watched(), "the exit in watch")

    def test_the_telnet_client_through_the_bridge(self):
        if pexpect is None:
            self.skipTest(IMPORT_ERROR)
        if shutil.which("telnet") is None:
            self.skipTest("telnet is not installed")
        for crlf in (False, True):
            with self.subTest(enter="CR LF" if crlf else "CR NUL"):
                home = tempfile.mkdtemp(prefix="qt")
                self.addCleanup(shutil.rmtree, home)
                if crlf:
                    with open(os.path.join(home, ".telnetrc"), "w") as f:
                        f.write("127.0.0.1\n toggle crlf\n")
                env = dict(self.env, HOME=home, TERM="ansi")

                def connect(port):
                    child = pexpect.spawn("telnet", ["-8", "-E", "127.0.0.1", str(port)],
                                          env=env, dimensions=(25, 80))
                    self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
                    return child
                child, bridge = self.door32_host(connect)
                shown = bytearray()

                def pump():
                    while True:
                        try:
                            shown.extend(child.read_nonblocking(65536, timeout=0))
                        except (pexpect.TIMEOUT, pexpect.EOF):
                            return

                wait_for(lambda: pump() or b"<chatting>" in shown, "the chat in telnet",
                         show=lambda: repr(bytes(shown[-300:])))
                self.nodes.wait_screen(2, "JANE ROE on node 1 Entered Chat")
                # Character mode: keys reach the door one by one, shown by its echo once.
                start = len(self.board.chat_records())
                child.send("qwerty")
                self.wait_records(1, [ord(c) for c in "qwerty"], start)
                self.nodes.wait_screen(2, "qwerty")
                child.send("\r")
                child.send(b"z\xff\r")
                self.wait_records(1, [ord(c) for c in "qwerty"] + [13, ord("z"), 13], start)
                wait_for(lambda: pump() or shown.count(b"qwerty") == 1 and b"z" in shown,
                         "the door's echo", show=lambda: repr(bytes(shown[-300:])))
                self.assertEqual(shown.count(b"qwerty"), 1, "no local echo")
                self.hang_up(lambda: child.terminate(force=True),
                             lambda: bridge.poll() is not None, "JANE ROE")
                self.assertEqual(bridge.returncode, 0)

    def test_a_door_sys_host_relays_standard_io(self):
        drop = self.drop_file("DOOR.SYS", door_sys(name="Sam Stone", city="Boise, ID"))
        port = free_port()
        command = " ".join([BOARD_TOOL, "door", self.board.root, "--dropfile", drop])
        host = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                 "EXEC:%s,nofork" % command], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        self.addCleanup(host.stderr.close)
        caller = TcpCaller(port)
        self.addCleanup(caller.close)
        self.chat_both_ways(caller, "SAM STONE")
        self.assertNotIn(bytes([IAC]), caller.received, "a plain stream gets no telnet")
        _, records = self.board.usernet()
        self.assertTrue(records[1]["in_use"])
        self.assertEqual(records[1]["name"], "SAM STONE")
        self.hang_up(caller.close, lambda: host.poll() is not None, "SAM STONE")
        self.assertIn("SAM STONE", [user_name(r) for r in user_records(self.board)])

    def test_a_host_the_door_connects_back_to(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        drop = self.drop_file("door.sys", door_sys(name="Ada Lane"))
        bridge = subprocess.Popen([BOARD_TOOL, "door", self.board.root, "--dropfile", drop,
                                   "--connect", "127.0.0.1:%d" % listener.getsockname()[1]],
                                  env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: bridge.poll() is None and bridge.kill())
        self.addCleanup(bridge.stderr.close)
        listener.settimeout(20)
        conn, _ = listener.accept()
        caller = TcpCaller.__new__(TcpCaller)
        caller.sock, caller.received = conn, b""
        conn.setblocking(False)
        self.addCleanup(caller.close)
        self.chat_both_ways(caller, "ADA LANE")
        self.hang_up(caller.close, lambda: bridge.poll() is not None, "ADA LANE")
        self.assertEqual(bridge.returncode, 0)


if __name__ == "__main__":
    e2e_main.main()
