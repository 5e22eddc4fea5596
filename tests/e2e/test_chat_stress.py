#!/usr/bin/env python3
"""Many nodes appending to one chat exchange file at the same instant, through the door's
own append (chat_append_stress), while one more node follows the file with the door's
own reader. Afterwards the file holds exactly two bytes per record appended, after the
bytes it held before; every node's records stand in the order it wrote them, none lost,
none doubled; and the reader saw the same."""

import os
import subprocess
import tempfile
import unittest
import e2e_main

BUILD_DIR = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
PROGRAM = os.path.join(BUILD_DIR, "chat_append_stress")

APPENDERS = 8
RECORDS_EACH = 5000
OLD_NODE = 250  # the node of the records that an earlier chat left


def sequence_code(i):
    return 1 + i % 255


def old_records(n):
    return bytes(b for i in range(n) for b in (sequence_code(i), OLD_NODE))


def check_sequences(data):
    """Per node, its records counted; raises on the first record out of its sequence."""
    seen = {}
    for at in range(0, len(data) - 1, 2):
        code, node = data[at], data[at + 1]
        i = seen.get(node, 0)
        if code != sequence_code(i):
            raise AssertionError("record at offset %d: node %d code %d, expected %d (its "
                                 "record number %d)" % (at, node, code, sequence_code(i), i))
        seen[node] = i + 1
    return seen


class ConcurrentAppends(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PROGRAM):
            raise unittest.SkipTest("%s is not built" % PROGRAM)

    def run_nodes(self, before):
        """Starts the appenders and the reader on a file holding `before`, releases them
        together, and returns (file contents, the reader's output lines)."""
        with tempfile.TemporaryDirectory(prefix="qs", dir="/tmp") as tmp:
            chat = os.path.join(tmp, "QUORVIL.CHT")
            stop = os.path.join(tmp, "STOP")
            with open(chat, "wb") as f:
                f.write(before)
            procs = []
            try:
                for node in range(1, APPENDERS + 1):
                    procs.append(subprocess.Popen(
                        [PROGRAM, "append", chat, str(node), str(RECORDS_EACH)],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
                reader = subprocess.Popen([PROGRAM, "read", chat, stop], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True)
                procs.append(reader)
                for p in procs:
                    self.assertEqual(p.stdout.readline().strip(), "ready")
                for p in procs:
                    p.stdin.write("go\n")
                    p.stdin.flush()
                for node, p in enumerate(procs[:-1], start=1):
                    out, _ = p.communicate(timeout=240)
                    self.assertEqual(p.returncode, 0, out)
                    self.assertEqual(out.strip(), "appended %d %d" % (node, RECORDS_EACH))
                with open(stop, "wb"):
                    pass
                out, _ = reader.communicate(timeout=240)
                reader_lines = out.strip().split("\n")
                self.assertEqual(reader.returncode, 0, out)
            finally:
                for p in procs:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
            with open(chat, "rb") as f:
                return f.read(), reader_lines

    def test_every_record_lands_whole_and_in_order(self):
        old = old_records(300)
        cases = [
            ("an empty file", b"", b""),
            ("a file from an earlier chat", old, old),
            # A record torn by a node that died mid-append: the next append takes its
            # place, so every record stays on an even offset.
            ("a file ending in a torn record", old + b"\x07", old),
        ]
        total = APPENDERS * RECORDS_EACH
        for what, before, kept in cases:
            with self.subTest(what):
                data, reader_lines = self.run_nodes(before)
                self.assertEqual(len(data), len(kept) + 2 * total)
                self.assertEqual(data[:len(kept)], kept, "earlier records changed")
                new = data[len(kept):]
                counts = check_sequences(new)
                self.assertEqual(counts, {n: RECORDS_EACH for n in range(1, APPENDERS + 1)})
                # The nodes did append at the same time: their records interleave.
                switches = sum(1 for at in range(2, len(new), 2) if new[at + 1] != new[at - 1])
                self.assertGreater(switches, APPENDERS - 1,
                                   "the appenders ran one after the other, not at once")

                expected = ["read %d" % (len(kept) // 2 + total)]
                if kept:
                    expected.append("node %d: %d" % (OLD_NODE, len(kept) // 2))
                expected[1:1] = ["node %d: %d" % (n, RECORDS_EACH)
                                 for n in range(1, APPENDERS + 1)]
                self.assertEqual(reader_lines, expected)


if __name__ == "__main__":
    e2e_main.main()
