#!/usr/bin/env python3
"""The ways a Linux host hands the door its caller, with the real door and real TCP: a
socket inherited as a descriptor (ZULFOSSIL1=fd:N), the same as a telnet stream
(telnet:fd:N) with a raw client and with the real telnet client in character mode, a
socket the door connects back to (tcp:HOST:PORT), and a UTF-8 caller chatting with a
CP437 caller (ZULCHARSET=UTF-8), each screen rendered by pyte. The test plays the host:
it accepts the caller's connection and starts the door with the socket open.

Every wait polls for a condition with a deadline."""

import codecs
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from chatlib import DOOR, Board, door_environment, missing_prerequisite, read_or_none, wait_for
import e2e_main

try:
    import pexpect
    import pyte
except ImportError as e:  # the packages python3-pexpect and python3-pyte
    pexpect = pyte = None
    IMPORT_ERROR = str(e)

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241
ECHO, SGA, NAWS, LINEMODE = 1, 3, 31, 34
OPENING = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA])
CODE_LEFT = 17


class Screen:
    """A caller's terminal, 80x25, fed the door's bytes in the caller's character set."""

    def __init__(self, charset):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(charset)()

    def feed(self, data):
        self.stream.feed(self.decoder.decode(data))

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)


class SocketCaller:
    """The caller's end of a TCP connection: what came, raw and on its screen."""

    def __init__(self, sock, charset="cp437"):
        self.sock = sock
        self.sock.setblocking(False)
        self.received = b""
        self.screen = Screen(charset)
        self.closed = False

    def pump(self):
        while not self.closed and select.select([self.sock], [], [], 0)[0]:
            try:
                data = self.sock.recv(65536)
            except ConnectionResetError:
                data = b""
            if not data:
                self.closed = True
                return
            self.received += data
            self.screen.feed(data)

    def wait_bytes(self, data, timeout=20):
        return wait_for(lambda: self.pump() or data in self.received, "%r from the door" % data,
                        timeout, show=lambda: repr(self.received[-300:]))

    def wait_screen(self, text, timeout=20):
        return wait_for(lambda: self.pump() or text in self.screen.text(),
                        "%r on the caller's screen" % text, timeout,
                        show=self.screen.text)

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    return s


class Transports(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite() or (None if pexpect else IMPORT_ERROR)
        if why:
            self.skipTest(why)
        self.board = Board(2)
        self.addCleanup(self.board.close)
        self.env = door_environment()
        self.doors = {}

    def caller_on(self, node, name):
        self.board.caller(node, node + 1, name)
        self.board.set_dat_line(node, 52, "COM1")

    def start_door(self, node, stream, pass_fds=(), env=None):
        door = subprocess.Popen([DOOR, self.board.path("quorvil.cnf"),
                                 self.board.path("node%d" % node)],
                                cwd=self.board.root, pass_fds=pass_fds,
                                env=dict(self.env, ZULFOSSIL1=stream, **(env or {})),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.doors[node] = door
        self.addCleanup(self.stop_door, door)
        return door

    def stop_door(self, door):
        if door.poll() is None:
            door.kill()
        door.wait()
        door.stderr.close()

    def hand_over(self, node, prefix="", charset="cp437", env=None):
        """A caller connects to the host; the door starts on the accepted socket."""
        host = listener()
        self.addCleanup(host.close)
        client = socket.create_connection(host.getsockname())
        accepted, _ = host.accept()
        self.start_door(node, "%sfd:%d" % (prefix, accepted.fileno()), (accepted.fileno(),),
                        env)
        accepted.close()  # the door has it now
        caller = SocketCaller(client, charset)
        self.addCleanup(caller.close)
        return caller

    def records_of(self, node, start=0):
        return [code for code, n in self.board.chat_records()[start:] if n == node]

    def wait_records(self, node, codes, start=0):
        return wait_for(lambda: self.records_of(node, start)[-len(codes):] == codes,
                        "records %r of node %d" % (codes, node),
                        show=lambda: self.records_of(node, start))

    def name_with_255(self, name):
        """A caller's name holds byte 255 (CP437's no-break space) where it has a blank,
        in every file of the board that has it."""
        for directory, _, files in os.walk(self.board.root):
            for f in files:
                path = os.path.join(directory, f)
                data = read_or_none(path)
                if name.encode() in data:
                    with open(path, "wb") as out:
                        out.write(data.replace(name.encode(),
                                               name.replace(" ", "\xff").encode("latin-1")))

    def assert_hang_up_seen(self, node, caller):
        """Hangs up; the door appends the departure and ends. Prints how long after the
        hang-up the departure came (the door confirms a lost carrier for a second)."""
        start = len(self.board.chat_records())
        t0 = time.monotonic()
        caller.close()
        wait_for(lambda: CODE_LEFT in self.records_of(node, start), "the departure")
        seen = time.monotonic() - t0
        self.assertEqual(self.doors[node].wait(timeout=30), 0)
        print("\n  node %d: hang-up to departure %.0f ms" % (node, seen * 1000), end=" ")

    # An inherited socket.

    def test_a_plain_socket_is_passed_byte_for_byte(self):
        self.caller_on(1, "JOHN DOE")
        self.caller_on(2, "BOB KENDALL")
        self.name_with_255("BOB KENDALL")
        caller = self.hand_over(1)
        caller.wait_bytes(b"<chatting>")
        self.assertFalse(caller.received.startswith(bytes([IAC])), "no telnet on a plain stream")
        start = len(self.board.chat_records())
        bob = self.hand_over(2)
        bob.wait_bytes(b"<chatting>")
        caller.wait_bytes(b"BOB\xffKENDALL on node 2")
        bob.send(b"hi\r")
        self.wait_records(2, [ord("h"), ord("i"), 13], start)
        caller.wait_screen("hi")
        self.assert_hang_up_seen(1, caller)
        self.assert_hang_up_seen(2, bob)

    # Telnet on the socket, with a client written here.

    def test_telnet_with_a_raw_client(self):
        self.caller_on(1, "JOHN DOE")
        self.caller_on(2, "BOB KENDALL")
        self.name_with_255("BOB KENDALL")
        caller = self.hand_over(1, "telnet:")
        caller.wait_bytes(b"<chatting>")
        self.assertTrue(caller.received.startswith(OPENING), caller.received[:20])
        # Agreement, an offer the door refuses, a subnegotiation and commands between keys.
        start = len(self.board.chat_records())
        caller.send(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA, IAC, WILL, NAWS,
                           IAC, WILL, LINEMODE]))
        caller.send(b"a" + bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, IAC, NOP]) + b"b" +
                    bytes([IAC, IAC]) + b"c\r\n" + b"d\r\0" + b"e\r")
        caller.send(b"\nf\r")  # the partner of a CR in the next packet
        self.wait_records(1, [ord(c) for c in "ab"] + [ord("c"), 13, ord("d"), 13, ord("e"), 13,
                                                       ord("f"), 13], start)
        caller.wait_bytes(bytes([IAC, DONT, NAWS, IAC, DONT, LINEMODE]))
        answers = caller.received[len(OPENING):]
        self.assertEqual(answers.count(bytes([IAC])) - 2 * answers.count(bytes([IAC, IAC])), 2,
                         "one answer for each refused offer, none for the agreements")
        # 255 in a name the door shows goes out as IAC IAC.
        bob = self.hand_over(2)
        bob.wait_bytes(b"<chatting>")
        caller.wait_bytes(b"BOB\xff\xffKENDALL on node 2")
        self.assert_hang_up_seen(1, caller)
        self.assert_hang_up_seen(2, bob)

    # Telnet with the real client, in a pseudo-terminal of its own.

    def telnet_client(self, port, crlf):
        """`telnet` connected to the host's port, 8-bit and without an escape key; with
        crlf, Enter is sent as CR LF (~/.telnetrc), otherwise as CR NUL."""
        home = tempfile.mkdtemp(prefix="qt")
        self.addCleanup(shutil.rmtree, home)
        if crlf:
            with open(os.path.join(home, ".telnetrc"), "w") as f:
                f.write("127.0.0.1\n toggle crlf\n")
        env = dict(self.env, HOME=home, TERM="ansi")
        child = pexpect.spawn("telnet", ["-8", "-E", "127.0.0.1", str(port)], env=env,
                              dimensions=(25, 80))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return child

    def run_telnet_client(self, crlf):
        if shutil.which("telnet") is None:
            self.skipTest("telnet is not installed")
        self.caller_on(1, "JOHN DOE")
        host = listener()
        self.addCleanup(host.close)
        child = self.telnet_client(host.getsockname()[1], crlf)
        accepted, _ = host.accept()
        self.start_door(1, "telnet:fd:%d" % accepted.fileno(), (accepted.fileno(),))
        accepted.close()
        screen = Screen("cp437")
        raw = bytearray()

        def pump():
            while True:
                try:
                    data = child.read_nonblocking(65536, timeout=0)
                except (pexpect.TIMEOUT, pexpect.EOF):
                    return
                raw.extend(data)
                screen.feed(data)

        def wait_screen(text):
            wait_for(lambda: pump() or text in screen.text(), "%r on telnet's screen" % text,
                     show=screen.text)

        wait_screen("<chatting>")
        # Character mode: each key reaches the door without Enter, shown by the door's
        # echo only.
        start = len(self.board.chat_records())
        child.send("qwerty")
        self.wait_records(1, [ord(c) for c in "qwerty"], start)
        wait_screen("qwerty")
        self.assertEqual(screen.text().count("qwerty"), 1, screen.text())
        child.send("\r")
        child.send("z\r")
        self.wait_records(1, [ord(c) for c in "qwerty"] + [13, ord("z"), 13], start)
        # A byte 255 typed travels as IAC IAC and is the door's 255, which the chat
        # does not send on; the keys around it are whole.
        child.send(b"x\xffy")
        self.wait_records(1, [13, ord("z"), 13, ord("x"), ord("y")], start)
        self.assertEqual(self.records_of(1, start).count(13), 2, "each Enter one CR")
        # The caller hangs up: the door sees the socket end.
        t0 = time.monotonic()
        child.terminate(force=True)
        wait_for(lambda: CODE_LEFT in self.records_of(1, start), "the departure")
        print("\n  telnet hang-up to departure %.0f ms" % ((time.monotonic() - t0) * 1000),
              end=" ")
        self.assertEqual(self.doors[1].wait(timeout=30), 0)

    def test_the_telnet_client_sending_cr_nul(self):
        self.run_telnet_client(crlf=False)

    def test_the_telnet_client_sending_cr_lf(self):
        self.run_telnet_client(crlf=True)

    # A socket the door connects back to.

    def test_a_connect_back_socket(self):
        self.caller_on(1, "JOHN DOE")
        host = listener()
        self.addCleanup(host.close)
        self.start_door(1, "telnet:tcp:127.0.0.1:%d" % host.getsockname()[1])
        host.settimeout(20)
        accepted, _ = host.accept()
        caller = SocketCaller(accepted)
        self.addCleanup(caller.close)
        caller.wait_bytes(b"<chatting>")
        self.assertTrue(caller.received.startswith(OPENING))
        start = len(self.board.chat_records())
        caller.send(b"ok\r\n")
        self.wait_records(1, [ord("o"), ord("k"), 13], start)
        self.assert_hang_up_seen(1, caller)

    def test_a_connect_back_socket_nobody_listens_on(self):
        self.caller_on(1, "JOHN DOE")
        host = listener()
        port = host.getsockname()[1]
        host.close()
        door = self.start_door(1, "tcp:127.0.0.1:%d" % port)
        self.assertEqual(door.wait(timeout=30), 99)
        err = (read_or_none(self.board.path("$door.err")) or b"").decode("cp437")
        self.assertIn("FOSSIL driver not present! COM channel: 1 (ZULFOSSIL1=tcp:127.0.0.1:%d:"
                      " cannot connect: Connection refused)" % port, err)
        self.assertIn("cannot connect", door.stderr.read().decode("cp437"),
                      "told on standard error too, with no screen of its own")

    # Character sets.

    def test_a_utf8_caller_and_a_cp437_caller_chat(self):
        self.caller_on(1, "JOHN DOE")
        self.caller_on(2, "BOB KENDALL")
        utf8 = self.hand_over(1, charset="utf-8", env={"ZULCHARSET": "UTF-8"})
        utf8.wait_screen("<chatting>")
        self.assertIn("Quorvil Chat Door 1.0\u03b11", utf8.screen.text(),
                      "the door's own CP437 text as UTF-8")
        cp437 = self.hand_over(2, charset="cp437")
        cp437.wait_screen("<chatting>")
        # UTF-8 typed, one character cut between two packets; a character CP437 lacks
        # is dropped.
        start = len(self.board.chat_records())
        typed = "Caf\u00e9 \u2554\u2550\u2557 \u2500\u20ac".encode("utf-8")
        utf8.send(typed[:4])
        time.sleep(0.05)
        utf8.send(typed[4:] + b"\r")
        self.wait_records(1, list("Café ╔═╗ ─".encode("cp437")) + [13], start)
        cp437.wait_screen("Café ╔═╗ ─")
        cp437.send("Gar\u00e7on \u2502\u2591\u2592\u2593\u2502 \u00bd\r".encode("cp437"))
        utf8.wait_screen("Garçon │░▒▓│ ½")
        self.assertEqual(utf8.screen.text().count("\ufffd"), 0, "valid UTF-8 only")
        self.assertIn(b"Gar\xc3\xa7on \xe2\x94\x82\xe2\x96\x91", utf8.received)
        self.assert_hang_up_seen(1, utf8)
        self.assert_hang_up_seen(2, cp437)


if __name__ == "__main__":
    e2e_main.main()
