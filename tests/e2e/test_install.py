#!/usr/bin/env python3
"""Installing as a sysop does: a fresh clone of the repository, `make install PREFIX=DIR`
into an empty directory (with apt-get, apt and sudo on PATH replaced by programs that note
any call), then the clone removed and a door session run from DIR/bin alone: the board
tool makes a board and writes a caller's PCBOARD.SYS, and the door talks to that caller on
standard input and output (pipes), chats a line into QUORVIL.CHT and ends on Control-Q.

The build compiles the programs once (four jobs, which CTest counts); a compiler cache on
the machine (ccache) is used when there is one."""

import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e_main
from chatlib import door_environment

SOURCE_DIR = os.environ.get("SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(
                                os.path.abspath(__file__)))))
JOBS = "4"
PACKAGE_TOOLS = ("apt-get", "apt", "sudo")


def read_until(stream, text, timeout=30):
    """What the door wrote on the pipe up to and with `text`."""
    got = b""
    deadline = time.monotonic() + timeout
    while text not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("timed out waiting for %r; the door wrote %r" % (text, got))
        if select.select([stream], [], [], left)[0]:
            data = os.read(stream.fileno(), 4096)
            if not data:
                raise AssertionError("the door closed its output before %r: %r" % (text, got))
            got += data
    return got


class Install(unittest.TestCase):
    def setUp(self):
        for tool in ("git", "cmake", "make"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        self.tmp = tempfile.TemporaryDirectory(prefix="qi", dir="/tmp")
        self.addCleanup(self.tmp.cleanup)

    def path(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def shims(self):
        """A directory of stand-ins for the package tools: each notes its call and fails."""
        shim_dir = self.path("shims")
        os.makedirs(shim_dir)
        for tool in PACKAGE_TOOLS:
            shim = os.path.join(shim_dir, tool)
            with open(shim, "w") as f:
                f.write("#!/bin/sh\necho %s \"$@\" >> %s\nexit 1\n"
                        % (tool, self.path("package-tool-calls")))
            os.chmod(shim, 0o755)
        return shim_dir

    def test_make_install_then_a_door_session_from_the_installed_programs(self):
        clone = self.path("src")
        prefix = self.path("prefix")
        os.makedirs(prefix)
        subprocess.run(["git", "clone", "-q", SOURCE_DIR, clone], check=True)

        env = door_environment()
        env["PATH"] = self.shims() + os.pathsep + env.get("PATH", "")
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in env:
            env["CMAKE_CXX_COMPILER_LAUNCHER"] = "ccache"
        started = time.monotonic()
        make = subprocess.run(["make", "install", "PREFIX=" + prefix,
                               "BUILD=" + os.path.join(clone, "build"), "JOBS=" + JOBS],
                              cwd=clone, env=env, capture_output=True, text=True)
        print("make install: %.0f s" % (time.monotonic() - started))
        self.assertEqual(make.returncode, 0, make.stdout[-3000:] + make.stderr[-3000:])
        self.assertFalse(os.path.exists(self.path("package-tool-calls")),
                         "make install ran a package tool")
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(installed, ["bin/pcbboard", "bin/quorvil"])

        shutil.rmtree(clone)  # nothing of the source or the build is left to lean on
        self.door_session(os.path.join(prefix, "bin"))

    def door_session(self, bin_dir):
        env = door_environment()
        env["PATH"] = bin_dir + os.pathsep + "/usr/bin:/bin"
        board = self.path("board")

        def tool(*args):
            subprocess.run(["pcbboard", *args], env=env, check=True, capture_output=True)

        tool("make", board, "--nodes", "2")
        tool("caller", board, "--node", "1", "--user", "2", "--name", "JOHN DOE")
        door = subprocess.Popen(["quorvil", os.path.join(board, "quorvil.cnf"),
                                 os.path.join(board, "node1")],
                                cwd=board, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: door.poll() is None and door.kill())
        read_until(door.stdout, b"<chatting>")
        door.stdin.write(b"hi from bin\r")
        door.stdin.flush()
        read_until(door.stdout, b"hi from bin")
        door.stdin.write(b"\x11")  # Control-Q: back to the board
        door.stdin.flush()
        _, err = door.communicate(timeout=30)
        self.assertEqual(door.returncode, 0, err)
        with open(os.path.join(board, "QUORVIL.CHT"), "rb") as f:
            chat = f.read()
        self.assertIn(b"h\x01i\x01 \x01f\x01r\x01o\x01m\x01", chat)
        self.assertFalse(os.path.exists(os.path.join(board, "$door.err")))


if __name__ == "__main__":
    e2e_main.main()
