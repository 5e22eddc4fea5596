#!/usr/bin/env python3
"""Measures what the sysop's terminal costs: the door's nodes run in LOCAL mode, each on
a pseudo-terminal of its own (80x25, TERM as given), and a reader drains every master.

- A plain display file (ZULDUMP, shown when the sysop ends the session with F8): the bytes the door
  wrote to its terminal from the key until it ended, and the time, against `cat` of the
  same file onto a pseudo-terminal of the same kind.
- Chat text from another node: keys typed on node 1, the bytes node 2's terminal got
  per key until it showed the last one.

Prints figures; asserts nothing. Usage: measure_terminal.py [--kib 200] [--keys 400]
[--term xterm-256color]; BUILD_DIR names the build (default build)."""

import argparse
import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chatlib import DOOR, Board  # noqa: E402

ROWS, COLS = 25, 80


class Terminal:
    """A pseudo-terminal whose master is read into `data` by `pump`."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        os.set_blocking(self.master, False)
        self.data = bytearray()

    def pump(self, timeout=0.0):
        ready, _, _ = select.select([self.master], [], [], timeout)
        while ready:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.data += chunk
            ready, _, _ = select.select([self.master], [], [], 0)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def start_node(board, node, term, env_term):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZUL", "TMUX"))}
    env["TERM"] = env_term
    return subprocess.Popen([DOOR, board.path("quorvil.cnf"), board.path("node%d" % node),
                             "LOCAL"], stdin=term.slave, stdout=term.slave, stderr=term.slave,
                            cwd=board.root, env=env, start_new_session=True)


def pump_until(terms, condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        for t in terms:
            t.pump(0.002)


def sample_file(path, kib):
    """Plain text of about `kib` KiB in lines of 20 to 78 characters, CR LF ended."""
    words = ("the quick brown fox jumps over a lazy dog while sysops chat on "
             "every node of the board until the morning").split()
    lines, size, i = [], 0, 0
    while size < kib * 1024:
        n = 20 + (i * 37) % 59
        line = ""
        while len(line) < n:
            line += words[(i + len(line)) % len(words)] + " "
        line = line[:n].rstrip()
        lines.append(line)
        size += len(line) + 2
        i += 1
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")
    return os.path.getsize(path)


def measure_cat(path):
    t = Terminal()
    try:
        start = time.monotonic()
        p = subprocess.Popen(["cat", path], stdout=t.slave)
        while p.poll() is None:
            t.pump(0.002)
        t.pump(0.05)
        return time.monotonic() - start, len(t.data)
    finally:
        t.close()


def measure_display(kib, env_term):
    board = Board(2)
    t = Terminal()
    try:
        size = sample_file(board.path("ZULDUMP"), kib)
        p = start_node(board, 1, t, env_term)
        pump_until([t], lambda: b"chatting" in t.data, "node 1 to chat")
        t.pump(0.2)
        before = len(t.data)
        start = time.monotonic()
        os.write(t.master, b"\033[19~")  # F8: the sysop ends the session
        # The first page ends in a More prompt: non-stop for the rest.
        pump_until([t], lambda: b"More:" in t.data[before:], "the More prompt")
        os.write(t.master, b"NS\r")
        pump_until([t], lambda: p.poll() is not None, "node 1 to end")
        elapsed = time.monotonic() - start
        t.pump(0.05)
        return size, len(t.data) - before, elapsed
    finally:
        t.close()
        board.close()


def measure_chat(keys, env_term):
    board = Board(2)
    terms = [Terminal(), Terminal()]
    procs = []
    try:
        procs.append(start_node(board, 1, terms[0], env_term))
        pump_until(terms, lambda: b"chatting" in terms[0].data, "node 1 to chat")
        procs.append(start_node(board, 2, terms[1], env_term))
        pump_until(terms, lambda: b"chatting" in terms[1].data, "node 2 to chat")
        pump_until(terms, lambda: len(board.chat_records()) >= 2, "both to enter")
        for t in terms:
            t.pump(0.3)
        text = "".join("the quick brown fox %d " % i for i in range(keys))[:keys]
        before = len(terms[1].data)
        typed = 0
        # Paced typing, a few keys at a time, as fast as the chat file takes them.
        for i in range(0, len(text), 8):
            part = text[i:i + 8].encode()
            records = len(board.chat_records())
            os.write(terms[0].master, part)
            typed += len(part)
            pump_until(terms, lambda: len(board.chat_records()) >= records + len(part),
                       "keys in the chat file")
        want = text[-12:]
        screen = pyte.Screen(COLS, ROWS)
        stream = pyte.ByteStream(screen)
        fed = [0]

        def shown():
            stream.feed(bytes(terms[1].data[fed[0]:]))
            fed[0] = len(terms[1].data)
            return any(want in line for line in screen.display)
        pump_until(terms, shown, "the last keys on node 2")
        for t in terms:
            t.pump(0.3)
        return typed, len(terms[1].data) - before
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
        for p in procs:
            p.wait(timeout=20)
        for t in terms:
            t.close()
        board.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kib", type=int, default=200)
    ap.add_argument("--keys", type=int, default=400)
    ap.add_argument("--term", default="xterm-256color")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    cat_times, door_times = [], []
    for _ in range(a.runs):
        size, door_bytes, door_time = measure_display(a.kib, a.term)
        door_times.append(door_time)
        tmp = Board(1)
        path = tmp.path("ZULDUMP")
        sample_file(path, a.kib)
        cat_time, cat_bytes = measure_cat(path)
        tmp.close()
        cat_times.append(cat_time)
    door_time, cat_time = min(door_times), min(cat_times)
    print("display file %d bytes (TERM=%s): door wrote %d bytes (%.2f x), %.1f ms; "
          "cat %.1f ms (%.2f x cat), best of %d" %
          (size, a.term, door_bytes, door_bytes / size, door_time * 1e3, cat_time * 1e3,
           door_time / cat_time, a.runs))
    typed, got = measure_chat(a.keys, a.term)
    print("chat: %d keys typed on node 1, node 2's terminal got %d bytes (%.2f per key)" %
          (typed, got, got / typed))


if __name__ == "__main__":
    main()
