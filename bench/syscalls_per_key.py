#!/usr/bin/env python3
"""System calls per paced key of a typing node and of a receiving node, counted by strace.

usage: syscalls_per_key.py BUILD [MODE] [KEYS]
  MODE: console (LOCAL, the default), stdio, tcp, telnet or utf-8, as in chat_bench
  KEYS: paced keys (default 500), each typed on node 1 once node 2 showed the one before

Two nodes of a fresh board run under `strace -c`, once with no key typed and once with
KEYS; the difference of the counts, divided by KEYS, is what a key costs: the start, the
entry announcements and the close-down are in both runs and cancel out. Prints a table;
asserts nothing."""

import fcntl
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

MODES = ("console", "stdio", "tcp", "telnet", "utf-8")
# What a telnet client in character mode answers the door's opening with.
TELNET_ANSWERS = bytes([255, 253, 1, 255, 253, 3, 255, 251, 3])


def door_env():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZUL", "TMUX", "CAPFILE", "NOCD"))}
    env["TERM"] = "xterm"
    env["ZULCHATBURST"] = "64M"  # as chat_bench: the relay, not the typing pace
    return env


class Node:
    """A door node on a pseudo-terminal or a TCP socket, under strace -c."""

    def __init__(self, build, board, node, mode, count_file, listener):
        door = os.path.join(build, "quorvil")
        argv = ["strace", "-f", "-c", "-o", count_file, door,
                os.path.join(board, "quorvil.cnf"), os.path.join(board, "node%d" % node)]
        if mode == "console":
            argv.append("LOCAL")
        env = door_env()
        if mode in ("console", "stdio"):
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                os.chdir(board)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                if mode == "stdio":
                    tty.setraw(0)
                os.execvpe(argv[0], argv, env)
            return
        caller = socket.create_connection(listener.getsockname())
        host, _ = listener.accept()
        for s in (caller, host):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        env["ZULFOSSIL1"] = ("fd:" if mode == "tcp" else "telnet:fd:") + str(host.fileno())
        if mode == "utf-8":
            env["ZULCHARSET"] = "UTF-8"
        with open(os.devnull, "r+b") as null:
            proc = subprocess.Popen(argv, env=env, cwd=board, stdin=null, stdout=null,
                                    stderr=null, pass_fds=[host.fileno()])
        host.close()
        if mode != "tcp":
            caller.sendall(TELNET_ANSWERS)
        caller.setblocking(False)
        self.pid = proc.pid
        self.fd = caller.detach()


def count_calls(path):
    """strace -c's table as {system call: calls}."""
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def run(build, mode, keys, work):
    """Counts of node 1 (typing) and node 2 (receiving) with `keys` paced keys."""
    tool = os.path.join(build, "pcbboard")
    board = tempfile.mkdtemp(prefix="qsys.", dir=work)
    subprocess.run([tool, "make", board, "--nodes", "2"], check=True, stdout=subprocess.DEVNULL)
    if mode != "console":
        for n in (1, 2):
            subprocess.run([tool, "caller", board, "--node", str(n), "--user", str(n + 1)],
                           check=True, stdout=subprocess.DEVNULL)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    files = [os.path.join(work, "%s.%d.node%d" % (mode, keys, n)) for n in (1, 2)]
    receiver = Node(build, board, 2, mode, files[1], listener)
    typist = Node(build, board, 1, mode, files[0], listener)
    seen = {typist.fd: b"", receiver.fd: b""}

    def pump(fds, timeout):
        ready, _, _ = select.select(fds, [], [], timeout)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except (BlockingIOError, OSError):
                data = b""
            seen[fd] = seen[fd][-4000:] + data
        return ready

    def quiet(gap, deadline=30):
        start = last = time.time()
        while time.time() - last < gap and time.time() - start < deadline:
            if pump([typist.fd, receiver.fd], 0.05):
                last = time.time()

    chat = os.path.join(board, "QUORVIL.CHT")
    start = time.time()
    while True:
        with open(chat, "rb") as f:
            records = f.read()
        if b"\x01\x01" in records and b"\x01\x02" in records:
            break
        if time.time() - start > 60:
            sys.exit("syscalls_per_key: the nodes did not reach the chat")
        pump([typist.fd, receiver.fd], 0.1)
    quiet(1.0)
    alphabet = b"abcdefghijklmnopqrstuvwxyz"
    for i in range(keys):
        key = alphabet[i % 26:i % 26 + 1]
        seen[receiver.fd] = b""
        os.write(typist.fd, key)
        start = time.time()
        while key not in seen[receiver.fd] and time.time() - start < 10:
            pump([receiver.fd], 1)
        pump([typist.fd], 0)
    quiet(0.5)
    for node in (typist, receiver):
        os.write(node.fd, b"\x11")
    for node in (typist, receiver):
        start = time.time()
        while os.waitpid(node.pid, os.WNOHANG)[0] == 0:
            pump([typist.fd, receiver.fd], 0.05)
            if time.time() - start > 30:
                os.kill(node.pid, 9)
    shutil.rmtree(board, ignore_errors=True)
    return [count_calls(f) for f in files]


def main():
    if len(sys.argv) < 2 or len(sys.argv) > 4 or (len(sys.argv) > 2 and sys.argv[2] not in MODES):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "console"
    keys = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    if shutil.which("strace") is None:
        sys.exit("syscalls_per_key: strace is not installed")
    work = tempfile.mkdtemp(prefix="/tmp/qsyscalls.")
    none = run(build, mode, 0, work)
    typed = run(build, mode, keys, work)
    shutil.rmtree(work, ignore_errors=True)
    print("System calls per paced key, %s, %d keys (node 1 types, node 2 shows)\n" % (mode, keys))
    print("%-16s %8s %8s" % ("call", "typing", "showing"))
    names = sorted(set().union(*none, *typed),
                   key=lambda n: -(typed[0].get(n, 0) - none[0].get(n, 0)))
    totals = [0.0, 0.0]
    for name in names:
        per = [(typed[i].get(name, 0) - none[i].get(name, 0)) / keys for i in (0, 1)]
        totals = [t + v for t, v in zip(totals, per)]
        if max(abs(v) for v in per) >= 0.05:
            print("%-16s %8.2f %8.2f" % (name, per[0], per[1]))
    print("%-16s %8.2f %8.2f" % ("all", totals[0], totals[1]))


if __name__ == "__main__":
    main()
