#!/usr/bin/env python3
"""The IRC relay's latency through a local ngircd, beside the server's own.

Two boards, each with `pcbboard relay` in one channel of one ngircd. A run appends a
caller's line to board A's chat file as the door appends it (one record per key, Enter
last) and times, from the append of Enter, until the relay's line stands whole in board
B's chat file (an inotify watch on that file wakes the bench). Beside it, the same server's
relay time between two plain clients: from a PRIVMSG sent by one until the other has read
it. Prints the median of each with its spread (lowest to highest) and their ratio.

Runs are 2.2 s apart, as the relay paces its lines: five at once, then one every 2 s.

Then a flood: a plain client sends a thousand lines to the channel at once, and keys
appended to board A's chat file as node 1's are timed until the door on node 2 (in tmux)
shows them, beside the same keys without a flood. tmux is read every few milliseconds, so
these figures are coarser than the first.

    bench/irc_bench.py [--build build] [--runs 7]
"""

import argparse
import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

IN_MODIFY = 0x2
libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """inotify on one file: wait() returns once it was written."""

    def __init__(self, path):
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def wait(self, timeout):
        select.select([self.fd], [], [], timeout)
        self.drain()


def relay_text(data, node):
    """The text of the relay node's records in a chat file's bytes."""
    return bytes(data[i] for i in range(0, len(data) - 1, 2) if data[i + 1] == node)


def spread(values):
    return "%.3f ms (%.3f-%.3f)" % (statistics.median(values) * 1e3, min(values) * 1e3,
                                    max(values) * 1e3)


def key_times(board, chat, client, Nodes):
    """Times of keys from node 1 (appended as the door appends them) until the door on
    node 2 shows them: (without a flood, just after a flood of a thousand lines)."""
    board.caller(2, 4)
    nodes = Nodes(board)
    try:
        nodes.start(2)

        def one(key):
            with open(chat, "ab", buffering=0) as f:
                start = time.perf_counter()
                f.write(bytes([ord(key), 1]))
            while key not in nodes.screen_text(2):
                if time.perf_counter() - start > 10:
                    sys.exit("irc_bench: node 2 never showed a key")
                time.sleep(0.001)
            return time.perf_counter() - start

        # Keys that nothing else puts on node 2's screen, each shown once.
        quiet = [one(k) for k in "~^`|\\"]
        client.send(b"".join(b"PRIVMSG #bench :flood %d\r\n" % i for i in range(1000)))
        flooded = [one(k) for k in "{}[]$"]
        return quiet, flooded
    finally:
        nodes.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    os.environ["BUILD_DIR"] = os.path.abspath(args.build)
    from chatlib import BOARD_TOOL, Board, Nodes  # noqa: E402 (needs BUILD_DIR)
    from irclib import IrcClient, IrcServer, missing_server  # noqa: E402

    why = missing_server() or (None if os.path.exists(BOARD_TOOL) else BOARD_TOOL + " is not built")
    if why:
        sys.exit("irc_bench: " + why)
    server = IrcServer()
    server.start()
    boards = [Board(2), Board(2)]
    relays = []
    try:
        for board, nick in zip(boards, ("benchA", "benchB")):
            relays.append(subprocess.Popen(
                [BOARD_TOOL, "relay", board.root, "--irc", "irc://127.0.0.1:%d/bench" % server.port,
                 "--nick", nick, "--node", "10", "--log", os.path.join(board.tmp.name, "relay.log")],
                stdin=subprocess.DEVNULL))
        board_a, board_b = boards
        board_a.caller(1, 2)  # ALICE WARD types on node 1 of board A
        x = IrcClient(server.port, "plainx", channel="#bench")
        y = IrcClient(server.port, "plainy", channel="#bench")
        x.wait(lambda: {"benchA", "benchB", "plainy"} <= x.names(), "the relays in #bench")

        chat_a = board_a.path("QUORVIL.CHT")
        chat_b = board_b.path("QUORVIL.CHT")
        watch = Watch(chat_b)
        relay_runs, plain_runs = [], []
        for run in range(args.runs + 1):  # the first run warms up and is not counted
            time.sleep(2.2)
            text = "bench line %d" % run
            with open(chat_a, "ab", buffering=0) as f:
                f.write(bytes(b for ch in text.encode("cp437") for b in (ch, 1)))
                time.sleep(0.05)  # Enter comes after the keys, as a caller types it
                watch.drain()
                start = time.perf_counter()
                f.write(bytes([13, 1]))
            want = ("<benchA> <ALICE WARD> %s\r" % text).encode("cp437")
            deadline = start + 10
            with open(chat_b, "rb") as f:
                while want not in relay_text(f.read(), 10):
                    if time.perf_counter() > deadline:
                        sys.exit("irc_bench: the line never reached board B")
                    watch.wait(0.5)
                    f.seek(0)
            elapsed = time.perf_counter() - start
            if run:
                relay_runs.append(elapsed)

            y.pump()
            seen = len(y.lines)
            start = time.perf_counter()
            x.say("plain line %d" % run)
            while not any(c == "PRIVMSG" and a[-1] == "plain line %d" % run
                          for _, c, a in y.lines[seen:]):
                select.select([y.sock], [], [], 1)
                y.pump()
            elapsed = time.perf_counter() - start
            if run:
                plain_runs.append(elapsed)

        print("IRC latency through a local ngircd, %d runs each: median (lowest-highest)"
              % args.runs)
        print("  plain client -> ngircd -> plain client:           %s" % spread(plain_runs))
        print("  Enter on board A -> line in board B's chat file:  %s" % spread(relay_runs))
        print("  relay / plain, medians: %.2f (goal: within 1.5)" %
              (statistics.median(relay_runs) / statistics.median(plain_runs)))

        if shutil.which("tmux"):
            quiet, flooded = key_times(board_a, chat_a, x, Nodes)
            print("A key from node 1 to the door on node 2 of board A, %d keys: median "
                  "(lowest-highest)" % len(quiet))
            print("  without a flood:                                  %s" % spread(quiet))
            print("  just after 1000 lines from IRC at once:           %s" % spread(flooded))
        x.close()
        y.close()
    finally:
        for p in relays:
            p.terminate()
            p.wait(20)
        for b in boards:
            b.close()
        server.close()


if __name__ == "__main__":
    main()
