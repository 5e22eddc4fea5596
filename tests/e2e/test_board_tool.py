"""The board tool as a sysop or a test uses it: a board is made, a caller is written as
PCBoard writes one before it starts a door, a node's status is set, and every file kind is
shown. The written files are checked byte by byte at the offsets the door reads."""

import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import e2e_main

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
TOOL = os.path.join(BUILD_DIR, "pcbboard")


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60)


def ok(*args):
    r = tool(*args)
    if r.returncode != 0:
        raise AssertionError(f"pcbboard {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def usernet_record(data, node):
    version, count, size = struct.unpack_from("<HHH", data, 0)
    b = count // 8 + (1 if count % 8 else 0)
    offset = 6 + 2 * b + (node - 1) * size
    in_use = bool(data[6 + b + (node - 1) // 8] >> ((node - 1) % 8) & 1)
    return data[offset:offset + size], in_use


class BoardTool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qb", dir="/tmp")
        self.board = os.path.join(self.tmp.name, "b")
        ok("make", self.board, "--nodes", "12", "--sysop", "Pat Lowell", "--board", "Test BBS")

    def tearDown(self):
        self.tmp.cleanup()

    def test_made_board(self):
        for k in (1, 12):
            lines = read(os.path.join(self.board, f"node{k}", "PCBOARD.DAT")).split(b"\r\n")
            self.assertEqual(len(lines), 120)  # 119 lines, each ended by CR LF
            self.assertEqual(lines[119], b"")
            line = [None] + [x.decode() for x in lines[:119]]
            self.assertEqual(line[1][20:22], "14")
            self.assertEqual(line[2], "Pat Lowell")
            self.assertEqual(line[5], "-1")
            self.assertEqual(line[29], os.path.join(self.board, "USERS"))
            self.assertEqual(line[30], os.path.join(self.board, "CALLER"))
            self.assertEqual(line[41], os.path.join(self.board, "USERNET.DAT"))
            self.assertEqual(line[52], "COM1")
            self.assertEqual(line[89], "10")
            self.assertEqual(line[90], "-1")
            self.assertEqual(line[91], str(k))
            self.assertEqual(line[94], "Test BBS")
            self.assertEqual((line[110], line[111]), ("37", "0"))
            self.assertTrue(os.path.exists(os.path.join(self.board, f"CALLER{k}")))

        users = read(os.path.join(self.board, "USERS"))
        self.assertEqual(len(users) % 400, 0)
        self.assertGreaterEqual(len(users) // 400, 3)
        sysop = users[:400]
        self.assertEqual(sysop[0:25].rstrip(), b"PAT LOWELL")  # --sysop names record 1
        self.assertEqual(sysop[107], 110)
        self.assertEqual(sysop[110], 23)
        caller = users[400:800]
        self.assertEqual(caller[107], 10)
        self.assertTrue(caller[87:93].isdigit())  # date last on, YYMMDD

        usernet = read(os.path.join(self.board, "USERNET.XXX"))
        self.assertEqual(struct.unpack_from("<HHH", usernet, 0), (145, 20, 104))
        self.assertEqual(len(usernet), 6 + 2 * 3 + 20 * 104)
        self.assertEqual(usernet[6:], bytes(len(usernet) - 6))

        self.assertEqual(read(os.path.join(self.board, "quorvil.cnf")).splitlines()[0], b"FOSSIL")
        self.assertEqual(read(os.path.join(self.board, "QUORVIL.CHT")), b"")

    def test_caller_and_status(self):
        ok("caller", self.board, "--node", "11", "--user", "2", "--graphics", "N",
           "--minutes", "45", "--speed", "2400")
        sys_file = read(os.path.join(self.board, "node11", "PCBOARD.SYS"))
        self.assertEqual(len(sys_file), 144)
        self.assertEqual(sys_file[0:2], b"-1")
        self.assertEqual(sys_file[11:12], b"N")
        self.assertEqual(sys_file[18:23], b"2400 ")
        self.assertEqual(struct.unpack_from("<H", sys_file, 23)[0], 2)
        self.assertEqual(sys_file[25:40], b"ALICE".ljust(15))
        self.assertEqual(struct.unpack_from("<h", sys_file, 61)[0], 45)
        self.assertEqual(sys_file[84:109], b"ALICE WARD".ljust(25))
        minute = struct.unpack_from("<h", sys_file, 52)[0]
        hh, mm = sys_file[56:61].decode().split(":")
        self.assertEqual(int(hh) * 60 + int(mm), minute)

        usernet = read(os.path.join(self.board, "USERNET.XXX"))
        rec, in_use = usernet_record(usernet, 11)
        self.assertTrue(in_use)
        self.assertEqual(rec[0:1], b"D")
        self.assertEqual(rec[4:30], b"ALICE WARD".ljust(26, b"\0"))
        self.assertEqual(rec[30:55], b"DENVER, CO".ljust(25, b"\0"))
        self.assertEqual(usernet_record(usernet, 10), (bytes(104), False))  # neighbours untouched
        self.assertEqual(usernet_record(usernet, 12), (bytes(104), False))

        ok("status", self.board, "--node", "11", "--letter", "A", "--partner", "3")
        rec, in_use = usernet_record(read(os.path.join(self.board, "USERNET.XXX")), 11)
        self.assertEqual((rec[0:1], struct.unpack_from("<H", rec, 2)[0], in_use), (b"A", 3, True))
        self.assertEqual(rec[4:14], b"ALICE WARD")  # the caller stays

        # A space clears the record but leaves the node in use; no letter clears the bit too.
        ok("status", self.board, "--node", "11", "--letter", " ")
        self.assertEqual(usernet_record(read(os.path.join(self.board, "USERNET.XXX")), 11),
                         (b" " + bytes(103), True))
        ok("status", self.board, "--node", "11", "--letter", "")
        self.assertEqual(usernet_record(read(os.path.join(self.board, "USERNET.XXX")), 11),
                         (bytes(104), False))

    def test_name_option(self):
        ok("caller", self.board, "--node", "1", "--user", "1", "--name", "Pat Lowell")
        sys_file = read(os.path.join(self.board, "node1", "PCBOARD.SYS"))
        self.assertEqual(sys_file[84:109], b"Pat Lowell".ljust(25))
        self.assertEqual(sys_file[25:40], b"Pat".ljust(15))
        self.assertEqual(sys_file[11:12], b"Y")  # graphics by default

    def test_show_each_kind(self):
        ok("caller", self.board, "--node", "2", "--user", "3")
        with open(os.path.join(self.board, "QUORVIL.CHT"), "ab") as f:
            f.write(bytes([1, 2, ord("H"), 2, ord("i"), 2, 17, 2, ord("x")]))
        cases = [
            ("node2/PCBOARD.SYS", None, ["user record number     3", "BOB KENDALL"]),
            ("USERS", None, ["record 1: \"PAT LOWELL\"", "security 110", "page length 23"]),
            ("USERNET.XXX", None, ["version 145, 20 nodes, record size 104",
                                   "node   2: in use, status 'D' Running a DOOR",
                                   "\"AUSTIN, TX\"", "19 empty node records"]),
            ("QUORVIL.CHT", None, ["       0  node   2  code   1  entered",
                                   "       2  node   2  code  72  'H'",
                                   "       6  node   2  code  17  left",
                                   "one byte of a record still being written"]),
            ("node2/PCBOARD.DAT", None, ["node_number", "\"2\"", "version check: passes",
                                         os.path.join(self.board, "USERNET.XXX"),
                                         os.path.join(self.board, "CALLER2")]),
            ("USERS", "users", ["record 3: \"BOB KENDALL\""]),
        ]
        for name, kind, wanted in cases:
            with self.subTest(name=name):
                args = ["show", os.path.join(self.board, name)] + (["--kind", kind] if kind else [])
                out = ok(*args)
                for w in wanted:
                    self.assertIn(w, out)

    def test_bad_usage_and_failures(self):
        usage = [
            [],
            ["frobnicate"],
            ["make", self.board],                      # --nodes missing
            ["make", self.board, "--nodes", "0"],
            ["make", self.board, "--nodes", "256"],
            ["make", self.board, "--nodes", "2x"],
            ["make", self.board, "--nodes", "2", "--colour", "red"],
            ["caller", self.board, "--node", "1"],     # --user missing
            ["caller", self.board, "--node", "1", "--user", "1", "--graphics", "maybe"],
            ["caller", self.board, "--node", "1", "--user", "1", "--speed", "115200"],
            ["status", self.board, "--node", "1", "--letter", "AB"],
            ["show", os.path.join(self.board, "mystery.bin")],
            ["show", os.path.join(self.board, "USERS"), "--kind", "pictures"],
        ]
        for args in usage:
            with self.subTest(args=args):
                r = tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("usage:", r.stderr)
        failing = [
            ["caller", self.board, "--node", "1", "--user", "99"],  # no such record
            ["caller", self.board, "--node", "13", "--user", "1"],  # no such node directory
            ["show", os.path.join(self.board, "node1", "PCBOARD.SYS")],  # not written yet
        ]
        for args in failing:
            with self.subTest(args=args):
                r = tool(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.startswith("pcbboard: "))

    def test_who_and_watch(self):
        ok("caller", self.board, "--node", "1", "--user", "2")
        ok("caller", self.board, "--node", "7", "--user", "3")
        ok("caller", self.board, "--node", "6", "--user", "4")
        ok("status", self.board, "--node", "6", "--letter", "A")
        ok("caller", self.board, "--node", "8", "--user", "5", "--name", "EVE\x1b[2J")
        who = ok("who", self.board)
        self.assertIn("  EVE [2J - TOLEDO, OH\n", who, "a control code shown as a blank")
        self.assertNotIn("\x1b", who)
        self.assertRegex(who, r"\n  1  Running a DOOR {12}\d min  ALICE WARD - DENVER, CO\n")
        self.assertRegex(who, r"\n  6 \*Available for Chat +\d+ min  CAROL NUNEZ - PORTLAND, OR\n")
        self.assertLess(who.index("  6 *"), who.index("  7  "), "in node order")

        chat = os.path.join(self.board, "QUORVIL.CHT")
        records = [(1, 1), (ord("a"), 1), (ord("b"), 1), (8, 1), (12, 1), (ord("c"), 1),
                   (1, 6), (ord("x"), 6), (1, 7), (0xC9, 7), (13, 7), (17, 1)]
        with open(chat, "wb") as f:
            f.write(bytes(b for r in records for b in r) + b"q")  # a record being written
        watch = subprocess.Popen([TOOL, "watch", self.board, "--from-start"],
                                 stdout=subprocess.PIPE)
        self.addCleanup(lambda: watch.poll() is None and watch.kill())
        os.set_blocking(watch.stdout.fileno(), False)
        seen = bytearray()

        def shown(text):
            deadline = time.monotonic() + 20
            while text.encode() not in seen and time.monotonic() < deadline:
                seen.extend(watch.stdout.read() or b"")
                time.sleep(0.02)
            return seen.decode()

        green, red, default = "\x1b[0;1;32m", "\x1b[0;1;31m", "\x1b[0m"
        expected = (green + "\nALICE WARD on node 1 Entered Chat\nab\b \bc" +
                    default + "\nCAROL NUNEZ on node 6 Entered Chat\nx" +
                    red + "\nBOB KENDALL on node 7 Entered Chat\n\u2554\n" +
                    green + "\nALICE WARD on node 1 Exited Chat\n")
        self.assertEqual(shown("Exited Chat\n"), expected)
        with open(chat, "ab") as f:
            f.write(b"\x01z\x01y\x01")  # the torn record completed, and two more
        self.assertEqual(shown("qzy"), expected + "qzy")
        watch.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait(timeout=10), 0)
        seen.extend(watch.stdout.read() or b"")
        self.assertEqual(seen.decode(), expected + "qzy" + default + "\n")
        watch.stdout.close()

    def test_only_a_directory_too_long_for_the_door_warns(self):
        # The door keeps paths of up to 250 characters; its longest joined name is the
        # node directory and "$$LOGOFF.BAT".
        for length, warns in ((250 - len("/node1/$$LOGOFF.BAT"), False),
                              (251 - len("/node1/$$LOGOFF.BAT"), True)):
            with self.subTest(length=length):
                deep = self.tmp.name + "/"
                deep += "/".join(["d" * 30] * 8)
                deep = deep[:length]
                r = tool("make", deep, "--nodes", "1")
                self.assertEqual(r.returncode, 0)
                self.assertEqual("warning:" in r.stderr, warns, r.stderr)


if __name__ == "__main__":
    e2e_main.main()
