"""Real IRC for the relay's tests and bench: ngircd (Debian's package) started from a
small configuration of its own on a free local port, alone, linked to a second one, or
with TLS from a test CA; and a plain IRC client speaking the protocol over a socket.

Every wait polls with a deadline; nothing sleeps for a fixed time."""

import os
import select
import shutil
import socket
import subprocess
import tempfile

from chatlib import free_port, wait_for

NGIRCD = shutil.which("ngircd") or ("/usr/sbin/ngircd" if os.path.exists("/usr/sbin/ngircd")
                                    else None)
OPENSSL = shutil.which("openssl")
CHANNEL = "#bbs"


def missing_server():
    """Why no IRC server can be started here, or None."""
    return None if NGIRCD else "ngircd is not installed (tools/install-deps.sh)"


def make_test_ca(directory, host="localhost"):
    """A CA and a server certificate for `host` signed by it: (ca, cert, key) paths."""
    ca_key, ca = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key, csr = os.path.join(directory, "server.key"), os.path.join(directory, "server.csr")
    cert, ext = os.path.join(directory, "server.pem"), os.path.join(directory, "ext.cnf")
    run = lambda *a: subprocess.run([OPENSSL, *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Quorvil test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=%s" % host)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\n" % host)
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    return ca, cert, key


class IrcServer:
    """One ngircd on 127.0.0.1, in the foreground of a process of our own. `peers` are
    (name, port, active) of servers it links with, `tls` (cert, key) adds a TLS port."""

    def __init__(self, name="irc1.test", peers=(), tls=None, password=None):
        self.name = name
        self.tmp = tempfile.TemporaryDirectory(prefix="qi", dir="/tmp")
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.server_port = free_port()  # where peers connect
        self.peers = list(peers)
        self.tls = tls
        self.password = password
        self.process = None
        self.log = os.path.join(self.tmp.name, "ngircd.log")

    def config(self):
        lines = [
            "[Global]", "Name = %s" % self.name, "Info = Quorvil test server",
            "Listen = 127.0.0.1", "Ports = %d, %d" % (self.port, self.server_port),
            "MotdPhrase = test", "PidFile = %s" % os.path.join(self.tmp.name, "ngircd.pid"),
            "ServerUID = %d" % os.getuid(), "ServerGID = %d" % os.getgid(),
        ]
        if self.password:
            lines.append("Password = %s" % self.password)
        lines += ["[Limits]", "MaxConnectionsIP = 0", "MaxNickLength = 30", "ConnectRetry = 5",
                  # No penalty: a test's client may send a thousand lines at once.
                  "MaxPenaltyTime = 0", "PingTimeout = 120", "PongTimeout = 20",
                  "[Options]", "PAM = no", "Ident = no", "DNS = no"]
        if self.tls:
            cert, key = self.tls
            lines += ["[SSL]", "CertFile = %s" % cert, "KeyFile = %s" % key,
                      "Ports = %d" % self.tls_port]
        for name, port, active in self.peers:
            lines += ["[Server]", "Name = %s" % name, "Host = 127.0.0.1",
                      "MyPassword = link", "PeerPassword = link"]
            if active:
                lines.append("Port = %d" % port)
        return "\n".join(lines) + "\n"

    def start(self):
        conf = os.path.join(self.tmp.name, "ngircd.conf")
        with open(conf, "w") as f:
            f.write(self.config())
        out = open(self.log, "ab")
        self.process = subprocess.Popen([NGIRCD, "-n", "-f", conf], stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=subprocess.STDOUT)
        out.close()
        wait_for(lambda: self._accepts(), "ngircd %s on port %d" % (self.name, self.port),
                 show=self.log_text)

    def _accepts(self):
        if self.process.poll() is not None:
            raise AssertionError("ngircd ended:\n" + self.log_text())
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")[-3000:]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def close(self):
        self.stop()
        self.tmp.cleanup()


def parse(line):
    """(prefix, command, params) of one line."""
    prefix = ""
    if line.startswith("@"):
        line = line.split(" ", 1)[1] if " " in line else ""
    if line.startswith(":"):
        prefix, _, line = line[1:].partition(" ")
    trailing = None
    if " :" in line:
        line, _, trailing = line.partition(" :")
    parts = line.split()
    params = parts[1:] + ([trailing] if trailing is not None else [])
    return prefix, (parts[0] if parts else ""), params


class IrcClient:
    """A plain IRC client in the channel: what it receives is kept as parsed lines; PING
    is answered whenever it reads."""

    def __init__(self, port, nick, channel=CHANNEL, join=True):
        self.nick = nick
        self.channel = channel
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)
        self.buffer = b""
        self.lines = []
        self.send("NICK %s" % nick)
        self.send("USER %s 0 * :test client" % nick)
        self.wait(lambda: self.find("001"), "welcome")
        if join:
            self.send("JOIN %s" % channel)
            self.wait(lambda: self.find("366"), "the channel's names")

    def send(self, line):
        data = line.encode("utf-8") + b"\r\n" if isinstance(line, str) else line
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

    def say(self, text):
        self.send("PRIVMSG %s :%s" % (self.channel, text))

    def pump(self):
        while select.select([self.sock], [], [], 0)[0]:
            try:
                data = self.sock.recv(1 << 16)
            except (BlockingIOError, ConnectionResetError):
                return
            if not data:
                return
            self.buffer += data
            while b"\n" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\n", 1)
                line = raw.rstrip(b"\r").decode("utf-8", "replace")
                prefix, command, params = parse(line)
                if command == "PING":
                    self.send("PONG :%s" % (params[0] if params else ""))
                self.lines.append((prefix, command, params))

    def find(self, command, test=lambda prefix, params: True):
        self.pump()
        return [(p, a) for p, c, a in self.lines if c == command and test(p, a)]

    def messages(self, sender=None):
        """The texts of PRIVMSGs to the channel (from `sender` only, when given)."""
        return [a[1] for p, a in self.find("PRIVMSG")
                if len(a) > 1 and a[0] == self.channel and
                (sender is None or p.split("!")[0] == sender)]

    def wait(self, condition, what, timeout=20):
        return wait_for(condition, "%s at IRC client %s" % (what, self.nick), timeout,
                        show=lambda: "\n".join(repr(l) for l in self.lines[-15:]))

    def wait_message(self, text, sender=None, timeout=20):
        return self.wait(lambda: text in self.messages(sender), "message %r" % text, timeout)

    def names(self):
        """The channel's nicks now, from a NAMES asked for and answered."""
        before = len(self.lines)
        self.send("NAMES %s" % self.channel)
        self.wait(lambda: self.pump() or any(c == "366" for _, c, _ in self.lines[before:]),
                  "NAMES")
        nicks = set()
        for _, c, a in self.lines[before:]:
            if c == "353":
                nicks |= {n.lstrip("@+%~&") for n in a[-1].split()}
        return nicks

    def close(self):
        try:
            self.send("QUIT :bye")
        except OSError:
            pass
        self.sock.close()
