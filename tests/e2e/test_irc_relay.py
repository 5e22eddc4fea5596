#!/usr/bin/env python3
"""`pcbboard relay` between boards and a real IRC server (ngircd): two boards, each with
the real door on a node in tmux and a relay in one channel, and a plain IRC client there.
A line typed on one board reaches the other board and the channel, and the channel's
lines reach both boards, "é £ ╔" both ways; the relay shows in the who list with the
channel's user count and gives its node back when it stops. Also: the server stopped and
started again mid-chat, two linked servers, a thousand lines from IRC at once, TLS with
a test CA, a server password from a secrets file, and a hostile server."""

import base64
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

from chatlib import BOARD_TOOL, Board, Nodes, missing_prerequisite, wait_for
from irclib import CHANNEL, OPENSSL, IrcClient, IrcServer, make_test_ca, missing_server
import e2e_main

RELAY_NODE = 10  # the highest free node of a board made with two nodes
ACCENTS = "\u00e9 \u00a3 \u2554"  # é £ ╔


def relay_lines(board, node=RELAY_NODE):
    """The lines the relay's node wrote into the board's chat, as CP437 text decoded."""
    lines, line = [], bytearray()
    for code, n in board.chat_records():
        if n != node or code in (1, 17):
            continue
        if code == 13:
            lines.append(line.decode("cp437"))
            line = bytearray()
        else:
            line.append(code)
    return lines


class RelayTest(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite() or missing_server()
        if why:
            self.skipTest(why)
        self.relays = []

    def server(self, **kw):
        s = IrcServer(**kw)
        self.addCleanup(s.close)
        s.start()
        return s

    def board(self, caller=None):
        """A board of two nodes; with `caller` (a USERS record) the door runs on node 1."""
        b = Board(2)
        self.addCleanup(b.close)
        nodes = Nodes(b)
        self.addCleanup(nodes.close)
        if caller:
            b.caller(1, caller)
            nodes.start(1)
        return b, nodes

    def relay(self, board, port, nick, *extra, url=None, wait=True):
        log = os.path.join(board.tmp.name, "relay-%s.log" % nick)
        url = url or "irc://127.0.0.1:%d/%s" % (port, CHANNEL.lstrip("#"))
        p = subprocess.Popen([BOARD_TOOL, "relay", board.root, "--irc", url, "--nick", nick,
                              "--log", log, *extra],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        p.log = log
        self.relays.append(p)
        self.addCleanup(self.stop_relay, p)
        if wait:
            self.wait_log(p, "IRC: in %s" % CHANNEL)
        return p

    def stop_relay(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        p.stdout.close()

    def log_of(self, p):
        try:
            with open(p.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, p, text, timeout=30):
        def seen():
            if p.poll() is not None:
                raise AssertionError("relay ended (%s):\n%s" % (p.returncode, self.log_of(p)))
            return text in self.log_of(p)
        return wait_for(seen, "%r in the relay's log" % text, timeout,
                        show=lambda: self.log_of(p)[-3000:])

    def client(self, port, nick="carol"):
        c = IrcClient(port, nick)
        self.addCleanup(c.close)
        return c

    def who_line(self, board, node=RELAY_NODE):
        for line in board.tool("who", board.root).splitlines():
            if line[:4].strip() == str(node):
                return line
        return None


class RelayBetweenBoards(RelayTest):
    def test_two_boards_and_a_client_chat_both_ways(self):
        irc = self.server()
        a, nodes_a = self.board(caller=2)  # ALICE WARD
        b, nodes_b = self.board(caller=3)  # BOB KENDALL
        carol = self.client(irc.port)
        relay_a = self.relay(a, irc.port, "boardA")
        self.relay(b, irc.port, "boardB")
        for nodes in (nodes_a, nodes_b):
            nodes.wait_screen(1, "#bbs via IRC on node %d Entered Chat" % RELAY_NODE)
        carol.wait(lambda: {"boardA", "boardB"} <= carol.names(), "both relays in the channel")

        # The who list: the relay's node, named for the channel, counting the others there.
        wait_for(lambda: "IRC #bbs: 2 users" in (self.who_line(a) or ""),
                 "carol and boardB counted on board A", show=lambda: str(self.who_line(a)))
        self.assertIn("#bbs via IRC", self.who_line(a))

        # Board A to board B and the channel: the line as it stood at Enter.
        nodes_a.type(1, "secret")
        nodes_a.press(1, *["BSpace"] * 6)
        nodes_a.type(1, "hello " + ACCENTS)
        nodes_a.press(1, "Enter")
        carol.wait_message("<ALICE WARD> hello " + ACCENTS, sender="boardA")
        nodes_b.wait_screen(1, "<boardA> <ALICE WARD> hello " + ACCENTS)
        self.assertFalse(any("secret" in m for m in carol.messages()), carol.messages())

        # The channel to both boards, formatting taken out.
        carol.say("from \x02irc\x02 \x0304" + ACCENTS + "\x03")
        carol.send("PRIVMSG %s :\x01ACTION waves\x01" % CHANNEL)
        for nodes in (nodes_a, nodes_b):
            nodes.wait_screen(1, "<carol> from irc " + ACCENTS)
            nodes.wait_screen(1, "* carol waves")
        # Board B back to board A.
        nodes_b.type(1, "hi alice")
        nodes_b.press(1, "Enter")
        nodes_a.wait_screen(1, "<boardB> <BOB KENDALL> hi alice")
        # The relays never echo their own lines back into their own chat.
        self.assertFalse(any("<boardA>" in line for line in relay_lines(a)), relay_lines(a))

        # A node a live session holds is refused, naming who holds it.
        second = subprocess.run([BOARD_TOOL, "relay", a.root, "--irc",
                                 "irc://127.0.0.1:%d/bbs" % irc.port, "--node", str(RELAY_NODE)],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 3, second.stderr)
        self.assertIn("in use by #bbs via IRC since", second.stderr)

        # The count follows the channel; a stopped relay leaves the chat and frees its node.
        carol.close()
        wait_for(lambda: "IRC #bbs: 1 user" in (self.who_line(a) or ""), "carol gone from the count",
                 show=lambda: str(self.who_line(a)))
        nodes_a.wait_screen(1, "* carol quit IRC")
        self.stop_relay(relay_a)
        self.assertEqual(relay_a.returncode, 0, self.log_of(relay_a))
        nodes_a.wait_screen(1, "#bbs via IRC on node %d Exited Chat" % RELAY_NODE)
        _, records = a.usernet()
        self.assertFalse(records[RELAY_NODE]["in_use"])
        self.assertEqual(records[RELAY_NODE]["raw"], bytes(104))
        nodes_b.wait_screen(1, "* boardA quit IRC")

    def test_two_linked_servers_carry_the_chat(self):
        one = IrcServer(name="irc1.test")
        two = IrcServer(name="irc2.test")
        one.peers = [("irc2.test", two.server_port, True)]
        two.peers = [("irc1.test", one.server_port, False)]
        for s in (two, one):
            self.addCleanup(s.close)
            s.start()
        a, nodes_a = self.board(caller=2)
        b, nodes_b = self.board(caller=3)
        self.relay(a, one.port, "boardA")
        self.relay(b, two.port, "boardB")
        watcher = self.client(one.port, "watcher")
        watcher.wait(lambda: "boardB" in watcher.names(), "boardB on the other server", timeout=60)
        nodes_a.type(1, "over the link " + ACCENTS)
        nodes_a.press(1, "Enter")
        nodes_b.wait_screen(1, "<boardA> <ALICE WARD> over the link " + ACCENTS)
        nodes_b.type(1, "and back")
        nodes_b.press(1, "Enter")
        nodes_a.wait_screen(1, "<boardB> <BOB KENDALL> and back")


class RelayThroughAnOutage(RelayTest):
    def test_the_server_stopped_and_started_again(self):
        irc = self.server()
        a, nodes_a = self.board(caller=2)
        b, nodes_b = self.board(caller=3)
        relay_a = self.relay(a, irc.port, "boardA", "--timeout", "2", "--queue", "3")
        relay_b = self.relay(b, irc.port, "boardB", "--timeout", "2")
        carol = self.client(irc.port)
        carol.wait(lambda: {"boardA", "boardB"} <= carol.names(), "both relays in the channel")

        irc.stop()
        for nodes in (nodes_a, nodes_b):
            nodes.wait_screen(1, "(IRC link down; lines typed now are sent when it is back)")
        for k in range(1, 6):
            nodes_a.type(1, "during %d" % k)
            nodes_a.press(1, "Enter")
        # The server comes back just after a failed attempt, so the client is in the
        # channel before board A's relay tries again and sees what it sends late.
        log_length = len(self.log_of(relay_a))

        def long_wait():
            waits = re.findall(r"connecting again in (\d+) s", self.log_of(relay_a)[log_length:])
            return waits and int(waits[-1]) >= 2
        wait_for(long_wait, "a wait of 2 s or more by board A's relay", timeout=60)
        irc.start()
        carol = self.client(irc.port, "carol2")
        nodes_a.wait_screen(1, "(IRC link back; 3 lines sent late, 2 lost)", timeout=90)
        self.wait_log(relay_b, "IRC: in #bbs", timeout=90)
        carol.wait(lambda: {"boardA", "boardB"} <= carol.names(), "both relays back", timeout=90)
        for k in (1, 2, 3):
            carol.wait_message("<ALICE WARD> during %d" % k, sender="boardA")
        self.assertEqual([m for m in carol.messages("boardA") if "during" in m],
                         ["<ALICE WARD> during %d" % k for k in (1, 2, 3)])
        # Everything typed after the link is back arrives.
        for k in range(1, 4):
            nodes_a.type(1, "after %d" % k)
            nodes_a.press(1, "Enter")
        for k in range(1, 4):
            carol.wait_message("<ALICE WARD> after %d" % k, sender="boardA")
            nodes_b.wait_screen(1, "<boardA> <ALICE WARD> after %d" % k)
        nodes_b.type(1, "b after")
        nodes_b.press(1, "Enter")
        nodes_a.wait_screen(1, "<boardB> <BOB KENDALL> b after")


class RelayUnderAFlood(RelayTest):
    def test_a_thousand_lines_at_once(self):
        irc = self.server()
        a, nodes = self.board(caller=2)
        a.caller(2, 4)
        nodes.start(2)
        self.relay(a, irc.port, "boardA", "--flood", "5")
        carol = self.client(irc.port)
        carol.send(b"".join(b"PRIVMSG #bbs :flood %d\r\n" % i for i in range(1000)))
        # While the relay takes the flood, a key typed on node 1 reaches node 2 at once
        # (one key, which no line of the relay's can cut in two on node 2's screen).
        nodes.type(1, "~")
        nodes.wait_screen(2, "~", timeout=10)

        def counted():
            lines = relay_lines(a)
            shown = [l for l in lines if l.startswith("<carol> flood ")]
            skipped = sum(int(l[1:].split()[0]) for l in lines if l.endswith(" skipped)"))
            return (shown, skipped) if len(shown) + skipped == 1000 else None
        shown, skipped = wait_for(counted, "every flood line shown or counted", timeout=30,
                                  show=lambda: "\n".join(relay_lines(a)[-10:]))
        self.assertLessEqual(len(shown), 15, "about 5 a second")
        self.assertGreater(skipped, 900)
        nodes.wait_screen(1, "lines skipped)")
        nodes.type(2, "and back")
        nodes.wait_screen(1, "and back", timeout=10)


@unittest.skipIf(OPENSSL is None, "openssl is not installed")
class RelaySecured(RelayTest):
    def test_tls_checks_the_certificate_and_the_host_name(self):
        tmp = tempfile.TemporaryDirectory(prefix="qt", dir="/tmp")
        self.addCleanup(tmp.cleanup)
        ca, cert, key = make_test_ca(tmp.name, "localhost")
        irc = self.server(tls=(cert, key))
        a, _ = self.board()
        url = "ircs://localhost:%d/bbs" % irc.tls_port
        trusted = self.relay(a, None, "boardA", "--ca-file", ca, url=url)
        carol = self.client(irc.port)
        carol.wait(lambda: "boardA" in carol.names(), "the relay over TLS")
        self.stop_relay(trusted)
        # The system's store does not know the test CA; the address is not the name the
        # certificate was made for.
        cases = [("no CA file", url, []),
                 ("another host name", "ircs://127.0.0.1:%d/bbs" % irc.tls_port, ["--ca-file", ca])]
        for what, bad_url, extra in cases:
            with self.subTest(what):
                p = self.relay(a, None, "bad", *extra, url=bad_url, wait=False)
                self.wait_log(p, "is not accepted")
                self.assertNotIn("bad", carol.names())
                self.stop_relay(p)

    def test_the_server_password_comes_from_the_secrets_file(self):
        irc = self.server(password="s3cret-pw")
        a, _ = self.board()
        secrets = os.path.join(a.tmp.name, "relay.secrets")
        with open(secrets, "w") as f:
            f.write("# the relay's secrets\nserver_password = s3cret-pw\n")
        os.chmod(secrets, 0o600)
        p = self.relay(a, irc.port, "boardA", "--secrets", secrets)
        with open("/proc/%d/cmdline" % p.pid, "rb") as f:
            self.assertNotIn(b"s3cret-pw", f.read())
        self.assertNotIn("s3cret-pw", self.log_of(p))
        with open(secrets, "w") as f:
            f.write("server_password = wrong\n")
        refused = self.relay(a, irc.port, "boardB", "--secrets", secrets, "--timeout", "2",
                             wait=False)
        self.wait_log(refused, "connecting again")
        self.assertNotIn("IRC: in", self.log_of(refused))
        self.assertNotIn("wrong", self.log_of(refused))


class HostileServer:
    """A server that misbehaves once per connection, in the order of `scripts`: each a
    function of the accepted socket. What the relay sent is kept per connection."""

    def __init__(self, scripts):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.scripts = scripts
        self.received = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for script in self.scripts:
            conn, _ = self.listener.accept()
            conn.settimeout(30)
            self.received.append(b"")
            try:
                script(self, conn)
            except OSError:
                pass
            conn.close()
        self.done.set()

    def read_more(self, conn):
        data = conn.recv(4096)
        if not data:
            raise OSError("closed")
        self.received[-1] += data

    def read_until(self, conn, text):
        while text not in self.received[-1]:
            self.read_more(conn)

    def close(self):
        self.listener.close()


def silent(server, conn):
    """Takes the registration and answers nothing, until the relay gives up."""
    try:
        server.read_until(conn, b"never sent")
    except OSError:
        pass


def welcome(server, conn):
    server.read_until(conn, b"USER")
    conn.sendall(b":evil.test 001 boardA :hi\r\n")
    server.read_until(conn, b"JOIN")
    conn.sendall(b":boardA!~q@h JOIN :#bbs\r\n:evil.test 353 boardA = #bbs :boardA x\r\n"
                 b":evil.test 366 boardA #bbs :end\r\n")


def hostile(server, conn):
    welcome(server, conn)
    conn.sendall(b":x!u@h PRIVMSG #bbs :" + b"L" * 10240 + b"\r\n")
    conn.sendall(b":x!u@h PRIVMSG #bbs :nul\x00 in\x00side\r\n")
    conn.sendall(b":x!u@h PRIVMSG #bbs :caf\xe9 \xff\xfe latin\r\n")
    conn.sendall(b"".join(b":x!u@h PRIVMSG boardA :\x01VERSION\x01\r\n" for _ in range(50)))
    conn.sendall(b":x!u@h PRIVMSG #bbs :\x01PING 1\x01\r\n\r\n   \r\n:x 12 bad\r\n")
    conn.sendall(b":x!u@h PRIVMSG #bbs :before the cut\r\n")
    conn.sendall(b":x!u@h PRIVMSG #bbs :cut in the mid")
    server.read_until(conn, b"VERSION")
    # Time for any further answer to come, before the line is cut.
    conn.settimeout(1)
    try:
        server.read_until(conn, b"never sent")
    except OSError:
        pass


def calm(server, conn):
    welcome(server, conn)
    conn.sendall(b":x!u@h PRIVMSG #bbs :all well again\r\n")
    server.read_until(conn, b"QUIT")


def sasl(server, conn):
    """A server that asks for SASL PLAIN through CAP before it welcomes the client."""
    server.read_until(conn, b"CAP LS 302")
    server.read_until(conn, b"USER")
    conn.sendall(b":sasl.test CAP * LS * :multi-prefix\r\n"
                 b":sasl.test CAP * LS :sasl=EXTERNAL,PLAIN server-time\r\n")
    server.read_until(conn, b"sasl\r\n")  # CAP REQ sasl, with or without its colon
    conn.sendall(b":sasl.test CAP * ACK :sasl\r\n")
    server.read_until(conn, b"AUTHENTICATE PLAIN")
    conn.sendall(b"AUTHENTICATE +\r\n")
    start = len(server.received[-1])

    def pieces():
        lines = server.received[-1][start:].split(b"\r\n")[:-1]
        found = [l.split(b" ", 1)[1] for l in lines if l.startswith(b"AUTHENTICATE ")]
        return found if found and len(found[-1]) < 400 else None
    while pieces() is None:
        server.read_more(conn)
    payload = b"".join(p for p in pieces() if p != b"+")
    good = base64.b64decode(payload) == b"board\0board\0sesame " + b"x" * 300
    conn.sendall(b":sasl.test 903 * :SASL authentication successful\r\n" if good else
                 b":sasl.test 904 * :SASL authentication failed\r\n")
    server.read_until(conn, b"CAP END")
    welcome(server, conn)
    server.read_until(conn, b"QUIT")


class RelayAgainstAHostileServer(RelayTest):
    def test_each_fault_is_logged_and_the_relay_goes_on(self):
        server = HostileServer([silent, hostile, calm])
        self.addCleanup(server.close)
        a, nodes = self.board(caller=2)
        p = self.relay(a, server.port, "boardA", "--timeout", "2", wait=False)
        nodes.wait_screen(1, "<x> all well again", timeout=60)
        log = self.log_of(p)
        for text in ("did not welcome us within 2 s", "bytes from the server (dropped)",
                     "a line with NUL bytes", "a line that is no message",
                     "in the middle of a line"):
            self.assertIn(text, log)
        lines = relay_lines(a)
        self.assertIn("<x> nul inside", lines)
        self.assertIn("<x> caf\u00e9 \u00ff? latin", lines)  # Latin-1: þ is not in CP437
        self.assertIn("<x> before the cut", lines)
        self.assertFalse(any("L" * 100 in l or "cut in the mid" in l or "PING" in l
                             for l in lines), lines)
        # Fifty CTCP VERSIONs at once get one answer.
        self.assertEqual(server.received[1].count(b"NOTICE x :\x01VERSION"), 1)
        # Node 1 and the relay still chat.
        nodes.type(1, "fine")
        nodes.press(1, "Enter")
        self.stop_relay(p)
        self.assertEqual(p.returncode, 0, self.log_of(p))
        self.assertTrue(server.done.wait(20))
        self.assertIn(b"PRIVMSG #bbs :<ALICE WARD> fine", server.received[2])

    def test_sasl_plain_logs_in_before_registering(self):
        # The password is long enough that its encoding goes in two AUTHENTICATE lines.
        server = HostileServer([sasl])
        self.addCleanup(server.close)
        a, _ = self.board()
        secrets = os.path.join(a.tmp.name, "relay.secrets")
        with open(secrets, "w") as f:
            f.write("sasl_account = board\nsasl_password = sesame %s\n" % ("x" * 300))
        os.chmod(secrets, 0o600)
        p = self.relay(a, server.port, "boardA", "--secrets", secrets)
        self.assertIn("logged in as board", self.log_of(p))
        self.assertNotIn("sesame", self.log_of(p))
        self.stop_relay(p)
        self.assertTrue(server.done.wait(20))
        self.assertEqual(server.received[0].count(b"AUTHENTICATE "), 3)  # PLAIN and two pieces


if __name__ == "__main__":
    e2e_main.main()
