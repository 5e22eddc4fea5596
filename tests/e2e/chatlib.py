"""Shared pieces of the chat door's end-to-end tests: a board made by the board tool in a
short temporary directory, the door's nodes in LOCAL mode in tmux sessions of their own
(80x30, all in the board's root so they share QUORVIL.CHT), readers of the files the
door writes, and a reader of the local screen's colours from `tmux capture-pane -e`.

Every wait polls for a condition with a deadline; nothing sleeps for a fixed time."""

import glob
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

BUILD_DIR = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
DOOR = os.path.join(BUILD_DIR, "quorvil")
BOARD_TOOL = os.path.join(BUILD_DIR, "pcbboard")
LIBFAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]

COLUMNS = 80
ROWS = 30
# The sysop's status line takes the last two rows of the local screen; the chat runs above.
STATUS_ROWS = 2
CODE_ENTERED = 1
CODE_LEFT = 17

# What starts a node's text for the caller: bright white for the node's own text, the
# other nodes by number mod 7 through bright red, green, yellow, blue, magenta, cyan and
# the terminal's default.
OWN_ANSI = b"\x1b[0;1;37m"
OTHER_ANSI = [b"\x1b[0;1;31m", b"\x1b[0;1;32m", b"\x1b[0;1;33m", b"\x1b[0;1;34m",
              b"\x1b[0;1;35m", b"\x1b[0;1;36m", b"\x1b[0m"]
# The same on the local screen as (ANSI colour digit, bright): the default is the PC's
# light grey.
OWN_COLOUR = (7, True)
OTHER_COLOURS = [(1, True), (2, True), (3, True), (4, True), (5, True), (6, True), (7, False)]


def other_colour(node):
    """(colour, bright) of another node's text on the local screen."""
    return OTHER_COLOURS[node % 7]


def other_ansi(node):
    """The colour code that starts another node's text for the caller."""
    return OTHER_ANSI[node % 7]


def missing_prerequisite():
    """Why the tests cannot run here, or None."""
    if shutil.which("tmux") is None:
        return "tmux is not installed"
    for program in (DOOR, BOARD_TOOL):
        if not os.path.exists(program):
            return "%s is not built" % program
    return None


def real_caller_prerequisite():
    """missing_prerequisite, and the tools that stand in for a board's caller: socat for the
    TCP connection, libfaketime for a fast clock."""
    why = missing_prerequisite()
    if why is None and shutil.which("socat") is None:
        why = "socat is not installed"
    if why is None and LIBFAKETIME is None:
        why = "libfaketime is not installed"
    return why


def door_environment():
    """This process's environment without the variables that steer the door or the clock,
    so each test sets only its own."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("ZUL", "CAPFILE", "TMUX", "NOCD", "FAKETIME"))}


def with_fake_clock(env, faketime):
    """env with libfaketime preloaded and its FAKETIME setting (e.g. "+0 x60"); None where
    libfaketime is not installed. The library is preloaded itself, not through the faketime
    wrapper, whose named semaphores outlive a killed process and can clash with a later one
    of the same process id. A sanitizer build wants its run-time first: libfaketime comes
    before it."""
    if LIBFAKETIME is None:
        return None
    asan = env.get("ASAN_OPTIONS", "")
    return dict(env, LD_PRELOAD=LIBFAKETIME, FAKETIME=faketime, FAKETIME_NO_CACHE="1",
                ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")


def wait_for(condition, what, timeout=20, show=None):
    """Polls condition until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            extra = "" if show is None else "\n" + show()
            raise AssertionError("timed out waiting for %s%s" % (what, extra))
        time.sleep(0.02)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def padded_path(start, length):
    """A path of exactly `length` characters below `start`, in directories of at most 30,
    as a deep Linux board directory is."""
    path = start
    while len(path) < length:
        room = length - len(path) - 1
        path = os.path.join(path, "d" * min(30, room if room <= 30 or room > 31 else 20))
    assert len(path) == length, path
    return path


class Board:
    """A board of `nodes` nodes in a short temporary directory, or in one whose path has
    `root_length` characters. `run` beside it holds the panes' pid and exit-code files."""

    def __init__(self, nodes, root_length=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="qc", dir="/tmp")
        self.root = os.path.join(self.tmp.name, "b")
        if root_length is not None:
            self.root = padded_path(self.root, root_length)
        self.run_dir = os.path.join(self.tmp.name, "run")
        os.makedirs(self.run_dir)
        self.nodes = nodes
        self.tool("make", self.root, "--nodes", str(nodes))

    def close(self):
        self.tmp.cleanup()

    def tool(self, *args):
        return subprocess.run([BOARD_TOOL, *args], check=True, capture_output=True,
                              text=True).stdout

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def caller(self, node, user, name=None):
        """Writes PCBOARD.SYS and the node record of a caller, as PCBoard does."""
        extra = [] if name is None else ["--name", name]
        self.tool("caller", self.root, "--node", str(node), "--user", str(user), *extra)

    def status(self, node, letter):
        self.tool("status", self.root, "--node", str(node), "--letter", letter)

    def dat_lines(self, node):
        with open(self.path("node%d" % node, "PCBOARD.DAT"), "rb") as f:
            return f.read().decode("cp437").split("\r\n")

    def dat_line(self, node, number):
        """Line `number` (from 1) of a node's PCBOARD.DAT."""
        return self.dat_lines(node)[number - 1]

    def set_dat_line(self, node, number, value):
        lines = self.dat_lines(node)
        lines[number - 1] = value
        with open(self.path("node%d" % node, "PCBOARD.DAT"), "wb") as f:
            f.write("\r\n".join(lines).encode("cp437"))

    def chat_bytes(self):
        return read_or_none(self.path("QUORVIL.CHT")) or b""

    def chat_records(self):
        data = self.chat_bytes()
        return [(data[i], data[i + 1]) for i in range(0, len(data) - 1, 2)]

    def write_chat(self, records):
        with open(self.path("QUORVIL.CHT"), "wb") as f:
            f.write(bytes(b for record in records for b in record))

    def usernet(self):
        """The node status file: (header (version, count, size), {node: record dict})."""
        with open(self.path("USERNET.XXX"), "rb") as f:
            data = f.read()
        version, count, size = struct.unpack_from("<HHH", data, 0)
        bitmap = (count + 7) // 8
        in_use = data[6 + bitmap:6 + 2 * bitmap]
        records = {}
        for k in range(1, count + 1):
            at = 6 + 2 * bitmap + (k - 1) * size
            status, unused, partner = struct.unpack_from("<BBH", data, at)
            records[k] = {
                "status": status,
                "partner": partner,
                "name": data[at + 4:at + 30].rstrip(b"\0 ").decode("cp437"),
                "raw": data[at:at + size],
                "in_use": bool(in_use[(k - 1) // 8] & (1 << ((k - 1) % 8))),
            }
        return (version, count, size), records

    def caller_log(self, node):
        """The lines of a node's caller log; each line of it is 62 characters and CR LF."""
        data = read_or_none(self.path("CALLER%d" % node)) or b""
        assert len(data) % 64 == 0, "caller log of node %d is not in 64-byte lines: %r" % (
            node, data)
        for i in range(0, len(data), 64):
            assert data[i + 62:i + 64] == b"\r\n", data[i:i + 64]
        return [data[i:i + 62].decode("cp437").rstrip() for i in range(0, len(data), 64)]


# ---- the local screen ----

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_cells(line, state=None):
    """One line of `capture-pane -e -p` as a list of (character, colour, bright): colour
    is the ANSI digit 0-7 of the foreground, 9 for the default; bright is bold or 90-97.
    tmux sends a rendition only where it changes, also from one line to the next: `state`
    (a dict) carries it from the line before, and holds this line's at the end."""
    state = {} if state is None else state
    cells = []
    colour, bold, high = state.get("sgr", (9, False, False))
    pos = 0
    for m in SGR.finditer(line):
        for ch in line[pos:m.start()]:
            cells.append((ch, colour, bold or high))
        pos = m.end()
        params = [p for p in re.split("[;:]", m.group(1))] if m.group(1) else ["0"]
        i = 0
        while i < len(params):
            p = int(params[i]) if params[i] else 0
            if p == 0:
                colour, bold, high = 9, False, False
            elif p == 1:
                bold = True
            elif p == 22:
                bold = False
            elif 30 <= p <= 37:
                colour, high = p - 30, False
            elif p == 39:
                colour, high = 9, False
            elif 90 <= p <= 97:
                colour, high = p - 90, True
            elif p in (38, 48):
                # Extended colours: 5;n or 2;r;g;b. Only 16-colour indexes are expected.
                if i + 1 < len(params) and params[i + 1] == "5" and i + 2 < len(params):
                    n = int(params[i + 2])
                    if p == 38:
                        colour, high = (n % 8, n >= 8) if n < 16 else (9, False)
                    i += 2
                elif i + 1 < len(params) and params[i + 1] == "2":
                    i += 4
            i += 1
    for ch in line[pos:]:
        cells.append((ch, colour, bold or high))
    state["sgr"] = (colour, bold, high)
    return cells


def cells_text(cells):
    return "".join(c[0] for c in cells)


def colours_of(cells, text):
    """The set of (colour, bright) of the characters of the first `text` in a line of
    cells; None when the line does not hold it. Spaces take no part."""
    start = cells_text(cells).find(text)
    if start < 0:
        return None
    return {(c[1], c[2]) for c in cells[start:start + len(text)] if c[0] != " "}


class Nodes:
    """The door's nodes, each in a tmux session of its own on one tmux server of ours."""

    counter = 0

    def __init__(self, board):
        Nodes.counter += 1
        self.board = board
        self.socket = "quorvil-chat-%d-%d" % (os.getpid(), Nodes.counter)
        self.started = set()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZUL", "CAPFILE", "TMUX"))}

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True, env=self.env).stdout

    def close(self):
        """Ends the doors still running (SIGTERM, as a hang-up), while their board is still
        there to close down on, then the tmux server."""
        running = [n for n in sorted(self.started) if self.running(n)]
        for node in running:
            pid = (read_or_none(self.run_file("pid", node)) or b"").strip()
            if pid:
                try:
                    os.kill(int(pid), signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 20
        while any(self.running(n) for n in running) and time.monotonic() < deadline:
            time.sleep(0.02)
        socket_path = self.tmux("display-message", "-p", "#{socket_path}", check=False).strip()
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        # The server leaves its socket file behind.
        if socket_path.endswith(self.socket) and os.path.exists(socket_path):
            os.unlink(socket_path)

    def run_file(self, kind, node):
        return os.path.join(self.board.run_dir, "%s%d" % (kind, node))

    def start(self, node, env=None, wait=True):
        """Starts the door on `node` in LOCAL mode; waits for its "<chatting>" line."""
        b = self.board
        settings = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        door = "exec env %s %s %s %s LOCAL" % (
            settings, shlex.quote(DOOR), shlex.quote(b.path("quorvil.cnf")),
            shlex.quote(b.path("node%d" % node)))
        inner = "echo $$ > %s; %s" % (shlex.quote(self.run_file("pid", node)), door)
        command = "cd %s && sh -c %s; echo $? > %s; exec sleep 3600" % (
            shlex.quote(b.root), shlex.quote(inner), shlex.quote(self.run_file("exit", node)))
        self.tmux("new-session", "-d", "-s", "n%d" % node, "-x", str(COLUMNS), "-y", str(ROWS),
                  command)
        self.started.add(node)
        if wait:
            self.wait_screen(node, "<chatting>")

    def target(self, node):
        return "=n%d:" % node

    def screen(self, node):
        """The lines of the node's chat area (the pane less the status line) as text."""
        lines = self.tmux("capture-pane", "-p", "-t", self.target(node)).split("\n")
        return lines[:ROWS - STATUS_ROWS]

    def screen_text(self, node):
        return "\n".join(line.rstrip() for line in self.screen(node))

    def cells(self, node):
        out = self.tmux("capture-pane", "-p", "-e", "-t", self.target(node))
        state = {}
        return [parse_cells(line, state) for line in out.split("\n")[:ROWS - STATUS_ROWS]]

    def show_all(self):
        return "\n".join("---- node %d ----\n%s" % (n, self.screen_text(n))
                         for n in sorted(self.started))

    def wait(self, condition, what, timeout=20):
        return wait_for(condition, what, timeout, show=self.show_all)

    def wait_screen(self, node, text, timeout=20):
        """Waits until the node's screen shows `text` (a string, or a function of the
        screen's text giving a true value)."""
        if callable(text):
            return self.wait(lambda: text(self.screen_text(node)),
                             "a condition on node %d's screen" % node, timeout)
        return self.wait(lambda: text in self.screen_text(node),
                         "%r on node %d's screen" % (text, node), timeout)

    def keys(self, node, *keys):
        """Sends tmux key names (Enter, Escape, C-w, ...)."""
        self.tmux("send-keys", "-t", self.target(node), *keys)

    def type(self, node, text, chunk=16):
        """Types text on a node as a caller would, a few keys at a time (the PC keyboard
        buffer holds 64 keys), each burst waiting until the chat file holds its keys."""
        for i in range(0, len(text), chunk):
            part = text[i:i + chunk]
            before = len(self.board.chat_bytes())
            self.tmux("send-keys", "-t", self.target(node), "-l", part)
            self.wait(lambda: len(self.board.chat_bytes()) >= before + 2 * len(part),
                      "node %d's keys %r in the chat file" % (node, part))

    def press(self, node, *keys):
        """Sends tmux key names that each make one record (Enter, BSpace), and waits until
        the chat file holds them."""
        before = len(self.board.chat_bytes())
        self.keys(node, *keys)
        self.wait(lambda: len(self.board.chat_bytes()) >= before + 2 * len(keys),
                  "node %d's keys %s in the chat file" % (node, " ".join(keys)))

    def pid(self, node):
        return int(self.wait(lambda: (read_or_none(self.run_file("pid", node)) or b"").strip(),
                             "node %d's pid" % node))

    def exit_code(self, node, timeout=20):
        """Waits for the door on `node` to end; its exit code."""
        text = self.wait(lambda: (read_or_none(self.run_file("exit", node)) or b"").strip(),
                         "node %d's door to end" % node, timeout)
        return int(text)

    def running(self, node):
        return read_or_none(self.run_file("exit", node)) is None


class ConsolePty:
    """A pseudo-terminal for a door's console, 80x30: what the door draws on it is read
    and dropped until close (as the sysop's terminal window closing would end it). A LOCAL
    session needs a console: `slave` as its standard input and output, or `name` in
    ZULCONSOLE."""

    def __init__(self):
        import fcntl
        import pty
        import termios
        import threading
        self.master, self.slave = pty.openpty()
        self.name = os.ttyname(self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self._wake_r, self._wake_w = os.pipe()
        self._thread = threading.Thread(target=self._drain, daemon=True)
        self._thread.start()

    def _drain(self):
        while True:
            ready = select.select([self.master, self._wake_r], [], [])[0]
            if self._wake_r in ready:
                return
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def close_slave(self):
        """Closes this process's copy of the terminal once the door has its own."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        """Closes the terminal: the door's side of it hangs up."""
        self.close_slave()
        if self.master is None:
            return
        os.write(self._wake_w, b"x")
        self._thread.join()
        os.close(self.master)
        self.master = None
        os.close(self._wake_r)
        os.close(self._wake_w)


def door32(comm=2, handle=0, user=0, real="Jane Roe", alias="jr", security=20, minutes=45,
           emulation=1, node=1, lines=None):
    """A host's DOOR32.SYS (the first `lines` of its 11 lines, all of them by default)."""
    fields = [comm, handle, 0, "Tiny Host 1.0", user, real, alias, security, minutes,
              emulation, node]
    return ("".join("%s\r\n" % f for f in fields[:lines])).encode("cp437")


def board_with_nodes(test, count, prerequisite=None):
    """For a test's setUp: skips when a tool is missing, else a board of `count` nodes and
    its tmux nodes, both closed when the test ends (the nodes first)."""
    why = (prerequisite or missing_prerequisite)()
    if why:
        test.skipTest(why)
    board = Board(count)
    test.addCleanup(board.close)
    nodes = Nodes(board)
    test.addCleanup(nodes.close)
    return board, nodes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_when_listening(port, what):
    """A connection to `port` on the loopback, once something listens there."""
    def attempt():
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            return None
    return wait_for(attempt, what)


class TcpCaller:
    """The caller's end of the TCP connection: what the door sent, as text."""

    def __init__(self, port):
        self.sock = connect_when_listening(port, "the door's port")
        self.sock.setblocking(False)
        self.received = b""

    def pump(self):
        while select.select([self.sock], [], [], 0)[0]:
            try:
                data = self.sock.recv(65536)
            except (BlockingIOError, ConnectionResetError):
                return
            if not data:
                return
            self.received += data

    def text(self):
        self.pump()
        return self.received.decode("cp437")

    def wait_text(self, text, timeout=30):
        return wait_for(lambda: text in self.text(), "%r from the door" % text, timeout,
                        show=lambda: self.text()[-2000:])

    def send_all(self, data):
        """Sends while taking what the door echoes, so neither side blocks."""
        view = memoryview(data)
        while view:
            readable, writable, _ = select.select([self.sock], [self.sock], [], 5)
            if readable:
                self.pump()
            if writable:
                try:
                    n = self.sock.send(view[:4096])
                except BlockingIOError:
                    n = 0
                view = view[n:]

    def close(self):
        self.sock.close()
