#!/usr/bin/env python3
"""The chat's bounds against one caller who could fill the board's disk, with the real
programs: doors whose callers are TCP connections that socat hands them as standard
input and output, and LOCAL sysop nodes in tmux.

A 10 MiB flood from one socket caller, QUORVIL.CHT set to start afresh at 1 MiB and the
caller's typing paced: the chat file stays below twice its size, a key typed on a LOCAL
node still reaches the other nodes promptly, the flood's keys arrive whole and in order
on another node, and no faster than the pace.

10,000 keys typed by three socket callers across at least three starts afresh of a
3000-byte QUORVIL.CHT (counted as they happen, by an inotify watch on the board), one of
the doors stopped (SIGSTOP) through one of them: every node shows each other node's keys
exactly once and in order.

Figures measured (the probe's delay, the flood's pace, the largest chat file) are
printed; every wait polls with a deadline."""

import ctypes
import os
import re
import select
import signal
import struct
import subprocess
import time
import unittest

from chatlib import (BOARD_TOOL, DOOR, board_with_nodes, connect_when_listening, door_environment,
                     free_port, real_caller_prerequisite, wait_for)
import e2e_main

MIB = 1024 * 1024
FLOOD_BYTES = 10 * MIB
FLOOD_SIZE = 1 * MIB
# The flood's pace: fast enough for 10 MiB in well under a minute, far below what an
# unpaced caller reaches (tens of MB a second).
FLOOD_PACE = 400000
BURST = 16384
PROBE = b"#"
PROBES = 5

SIZE = 3000
KEYS = {1: 4000, 2: 4000, 3: 2000}
ROUND = 200
SGR = re.compile(rb"\x1b\[([0-9;]*)m")
ANNOUNCEMENT = re.compile(rb"[A-Z ]* on node \d+ (?:Entered|Exited) Chat")


def flood_text(n):
    """n bytes of digits: the numbers from 0 on, written one after another, so that any
    loss, repeat or swap shows."""
    parts, size, i = [], 0, 0
    while size < n:
        s = str(i).encode()
        parts.append(s)
        size += len(s)
        i += 1
    return b"".join(parts)[:n]


def typed_text(node, n):
    """What node `node` types: n keys of letters and digits, unique to the node and
    without blanks (the word wrap turns a blank at the margin into a line end)."""
    letter = b"abc"[node - 1:node]
    out = b""
    i = 0
    while len(out) < n:
        out += letter + str(i).encode()
        i += 1
    return out[:n]


def node_colour(node):
    """The parameters of the colour code that starts another node's text."""
    return b"0;1;3%d" % (1 + node % 7)


def text_by_colour(stream):
    """What a caller's stream shows after the chat began, by the colour it is shown in,
    without line ends and announcements."""
    if b"<chatting>" in stream:
        stream = stream[stream.find(b"<chatting>") + len(b"<chatting>"):]
    shown = {}
    colour = b""
    pos = 0
    for m in SGR.finditer(stream + b"\x1b[m"):
        shown.setdefault(colour, []).append(stream[pos:m.start()])
        colour = m.group(1)
        pos = m.end()
    return {c: ANNOUNCEMENT.sub(b"", b"".join(parts).replace(b"\r", b"").replace(b"\n", b""))
            for c, parts in shown.items()}


class Renames:
    """Counts the chat file's starts afresh: an inotify watch on the board's directory sees
    every rename of QUORVIL.CHT to QUORVIL.CH1, however close together (inotify merges an
    event with the one before it when they are alike and unread, so both halves of the
    rename are watched: they alternate)."""

    IN_MOVED_FROM = 0x40
    IN_MOVED_TO = 0x80
    IN_NONBLOCK = 0o4000

    def __init__(self, directory):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(directory),
                                       self.IN_MOVED_FROM | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.count = 0

    def look(self):
        """The starts afresh so far."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                self.count += bool(mask & self.IN_MOVED_TO) and name == b"QUORVIL.CH1"
                at += 16 + length

    def close(self):
        os.close(self.fd)


class SocketDoor:
    """The door for one node behind socat, its caller connected over TCP. What the door
    sends is kept (all of it, or only a count and a look for the probe)."""

    def __init__(self, board, node, env, keep=True):
        port = free_port()
        command = " ".join([DOOR, board.path("quorvil.cnf"), board.path("node%d" % node)])
        # nofork: socat execs the door, so its process is the door's.
        self.proc = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
             "EXEC:%s,nofork" % command],
            cwd=board.root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.sock = connect_when_listening(port, "node %d's port" % node)
        self.sock.setblocking(False)
        self.keep = keep
        self.received = bytearray()
        self.count = 0
        self.probes_seen = 0
        self.tail = b""

    def pump(self):
        """Takes what the door sent; true when something came."""
        got = False
        while True:
            try:
                data = self.sock.recv(1 << 20)
            except (BlockingIOError, ConnectionResetError):
                return got
            if not data:
                return got
            got = True
            self.count += len(data)
            if self.keep:
                self.received += data
            else:
                self.probes_seen += data.count(PROBE)
                self.tail = (self.tail + data)[-4096:]

    def send(self, data):
        """Sends what the socket takes now; the rest."""
        try:
            return data[self.sock.send(data):]
        except BlockingIOError:
            return data

    def send_all(self, data, others=()):
        while data:
            for door in (self, *others):
                door.pump()
            data = self.send(data)
            if data:
                select.select([self.sock], [self.sock], [], 0.05)

    def close(self):
        self.sock.close()
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ChatBounds(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 3, real_caller_prerequisite)

    def door(self, node, settings, keep=True):
        self.board.caller(node, node + 1, "CALLER %s" % "ONE TWO THREE".split()[node - 1])
        self.board.set_dat_line(node, 52, "COM1")
        env = dict(door_environment(), ZULFOSSIL1="stdio", **settings)
        d = SocketDoor(self.board, node, env, keep)
        self.addCleanup(d.close)
        return d

    def chat_file_id(self):
        try:
            st = os.stat(self.board.path("QUORVIL.CHT"))
            return st.st_ino, st.st_size
        except FileNotFoundError:
            return None, 0

    def test_a_flood_is_paced_and_the_chat_file_stays_bounded(self):
        settings = {"ZULCHATSIZE": str(FLOOD_SIZE), "ZULCHATPACE": str(FLOOD_PACE),
                    "ZULCHATBURST": str(BURST)}
        self.nodes.start(2, env=settings)
        receiver = self.door(3, settings)
        flooder = self.door(1, settings, keep=False)
        callers = (flooder, receiver)

        def pump():
            for c in callers:
                c.pump()
        wait_for(lambda: (pump(), b"on node 1 Entered Chat" in receiver.received)[1],
                 "node 1's entry on node 3")

        flood = flood_text(FLOOD_BYTES)
        end = b"+end+"
        data = flood + end
        largest = 0
        probe_delays = []
        probe_at = None
        reached = {}
        started = time.monotonic()
        deadline = started + 4 * FLOOD_BYTES / FLOOD_PACE + 60
        while data or probe_at is not None or len(probe_delays) < PROBES:
            self.assertLess(time.monotonic(), deadline, "the flood did not get through")
            pump()
            data = flooder.send(data)
            largest = max(largest, self.chat_file_id()[1])
            # A probe key from node 2 at each fifth of the flood: how long until node 1's
            # caller and node 3's see it.
            share = 1 - len(data) / len(flood + end)
            if probe_at is None and len(probe_delays) < PROBES and \
                    share >= (len(probe_delays) + 0.5) / PROBES:
                probe_at = time.monotonic()
                self.nodes.keys(2, "-l", PROBE.decode())
                reached = {}
            if probe_at is not None:
                now = time.monotonic()
                if 1 not in reached and flooder.probes_seen > len(probe_delays):
                    reached[1] = now - probe_at
                if 3 not in reached and receiver.received.count(PROBE) > len(probe_delays):
                    reached[3] = now - probe_at
                if len(reached) == 2:
                    probe_delays.append((reached[1], reached[3]))
                    probe_at = None
                else:
                    self.assertLess(now - probe_at, 10, "a probe key took over 10 s")
            if data:
                select.select([flooder.sock], [flooder.sock], [], 0.01)
            else:
                time.sleep(0.001)
        sent = time.monotonic()

        def ended(stream):
            return end in SGR.sub(b"", stream[-512:]).replace(b"\r\n", b"")
        wait_for(lambda: (pump(), ended(receiver.received) and ended(flooder.tail))[1],
                 "the end of the flood on node 3", timeout=4 * FLOOD_BYTES / FLOOD_PACE + 60,
                 show=lambda: "node 3's caller got %d bytes, node 1's %d" % (
                     len(receiver.received), flooder.count))
        took = time.monotonic() - started
        largest = max(largest, self.chat_file_id()[1])

        print("\nflood of %d bytes: %.1f s, %.0f keys a second (pace %d after a burst of %d); "
              "all sent by the caller after %.1f s" % (len(flood), took, len(flood) / took,
                                                        FLOOD_PACE, BURST, sent - started))
        print("largest QUORVIL.CHT %d bytes (starts afresh at %d); QUORVIL.CH1 %d bytes" % (
            largest, FLOOD_SIZE, os.path.getsize(self.board.path("QUORVIL.CH1"))))
        print("a key typed on node 2 reached node 1 and node 3 after (ms): %s" % ", ".join(
            "%.1f/%.1f" % (1000 * a, 1000 * b) for a, b in probe_delays))

        self.assertLess(largest, 2 * FLOOD_SIZE)
        # No faster than the pace: the burst, then the pace for the time it took (with
        # slack for the door's wall clock against this monotonic one).
        self.assertLessEqual(len(flood), BURST + FLOOD_PACE * (took * 1.001 + 0.05))
        # Whole and in order on node 3, the probes among its keys.
        shown = SGR.sub(b"", bytes(receiver.received)).replace(b"\r\n", b"")
        self.assertEqual(shown.replace(PROBE, b"").count(flood + end), 1,
                         "node 3 shows the flood whole and in order")
        self.assertEqual(shown.count(PROBE), PROBES)

    def test_keys_of_three_nodes_cross_three_starts_afresh_exactly_once(self):
        settings = {"ZULCHATSIZE": str(SIZE)}
        doors = {n: self.door(n, settings) for n in (1, 2, 3)}
        for n, d in doors.items():
            wait_for(lambda: (d.pump(), b"<chatting>" in d.received)[1], "node %d's chat" % n)
        # Each node sees the entries of those that came after it.
        for n, d in doors.items():
            for later in range(n + 1, 4):
                wait_for(lambda: (d.pump(), b"on node %d Entered Chat" % later
                                  in d.received)[1],
                         "node %d's entry on node %d" % (later, n))
        texts = {n: typed_text(n, k) for n, k in KEYS.items()}
        typed = {n: 0 for n in doors}
        renames = Renames(self.board.root)
        self.addCleanup(renames.close)
        # The board tool follows the chat too, from a shell, from the entries on.
        watch = subprocess.Popen([BOARD_TOOL, "watch", self.board.root, "--from-start"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=door_environment())
        self.addCleanup(lambda: (watch.kill(), watch.wait()))
        self.addCleanup(watch.stdout.close)
        os.set_blocking(watch.stdout.fileno(), False)
        watched = bytearray()

        def watch_output():
            try:
                watched.extend(os.read(watch.stdout.fileno(), 1 << 20))
            except BlockingIOError:
                pass
            return bytes(watched)
        wait_for(lambda: b"on node 3 Entered Chat" in watch_output(), "pcbboard watch")

        def type_round(nodes):
            for n in nodes:
                part = texts[n][typed[n]:typed[n] + ROUND]
                typed[n] += len(part)
                doors[n].send_all(part, [d for m, d in doors.items() if m != n])

        def shown_so_far():
            return "; ".join("node %d shows %s" % (m, ", ".join(
                "%d of node %d" % (len(text_by_colour(doors[m].received).get(node_colour(n), b"")),
                                   n) for n in doors if n != m)) for m in doors) + \
                "; typed %r" % typed

        def every_door_pumps(until, what, timeout=60):
            def done():
                for d in doors.values():
                    d.pump()
                return until()
            wait_for(done, what, timeout, show=shown_so_far)

        def shown_everywhere(nodes):
            return all(len(text_by_colour(doors[m].received).get(node_colour(n), b"")) >= typed[n]
                       for n in doors for m in nodes if m != n)

        # Rounds of typing, each shown everywhere before the next (so that every node reads
        # each file to its end before two more start afresh: one older file is kept): all
        # three type; node 3 is stopped while the other two type past a start afresh; then
        # it goes on and all type to the end.
        while typed[3] < KEYS[3] // 2:
            type_round((1, 2, 3))
            every_door_pumps(lambda: shown_everywhere(doors), "a round everywhere")
        os.kill(doors[3].proc.pid, signal.SIGSTOP)
        before_stop = renames.look()
        while renames.look() == before_stop and typed[1] < KEYS[1]:
            type_round((1, 2))
            every_door_pumps(lambda: shown_everywhere((1, 2)), "a round on nodes 1 and 2")
        starts_while_stopped = renames.look() - before_stop
        os.kill(doors[3].proc.pid, signal.SIGCONT)
        while any(typed[n] < KEYS[n] for n in doors):
            type_round([n for n in doors if typed[n] < KEYS[n]])
            every_door_pumps(lambda: shown_everywhere(doors), "a round everywhere")

        def complete():
            return all(len(text_by_colour(doors[m].received).get(node_colour(n), b"")) >=
                       KEYS[n] for n in doors for m in doors if m != n)
        every_door_pumps(complete, "every node's keys on every other node")
        starts = renames.look()
        print("\n%d keys, QUORVIL.CHT started afresh %d times (%d while node 3 was stopped)"
              % (sum(KEYS.values()), starts, starts_while_stopped))
        self.assertGreaterEqual(starts_while_stopped, 1)
        self.assertGreaterEqual(starts, 3)
        for m, d in doors.items():
            shown = text_by_colour(d.received)
            for n in doors:
                if n != m:
                    self.assertEqual(shown.get(node_colour(n)), texts[n],
                                     "node %d's keys on node %d, once and in order" % (n, m))
        self.assertLessEqual(self.chat_file_id()[1], SIZE)
        # pcbboard watch showed every node's keys once and in order, across the files.
        def watch_shows_all():
            shown = text_by_colour(watch_output())
            return all(len(shown.get(node_colour(n), b"")) >= KEYS[n] for n in doors)
        wait_for(watch_shows_all, "every node's keys in pcbboard watch")
        shown = text_by_colour(watch_output())
        for n in doors:
            self.assertEqual(shown.get(node_colour(n)), texts[n],
                             "node %d's keys in pcbboard watch, once and in order" % n)


if __name__ == "__main__":
    e2e_main.main()
