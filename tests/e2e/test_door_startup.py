"""The door probe run as PCBoard runs a door: command line CONFIG SYSTEM_DIR [LOCAL],
a working directory of its own, PCBoard's files in the system directory on drive C:
(ZULDRIVE_C). Each case reads what the door leaves: the exit code, "$door.err", the
caller log, PCBOARD.SYS and USERS byte for byte, and in tmux the local screen.

Headless runs with no caller on a line end at once after a fatal error, as nobody could read
its 15-second pause; faketime speeds up the door's other waits. In tmux the pause is shown and
a key press ends it."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from chatlib import ConsolePty, with_fake_clock
import e2e_main

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROBE = os.path.abspath(os.path.join(BUILD_DIR, "door_probe"))
QUORVIL = os.path.abspath(os.path.join(BUILD_DIR, "quorvil"))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "door")

# The node once PCBOARD.DAT has named it, else none; never a macro.
HEADING = re.compile(r"^\d\d-\d\d-\d\d \d\d:\d\d (\(3\) )?[^$(]* 3\.44 of 11-11-92$")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def masked(data, spans):
    """The bytes with the fields that the door may change blanked out."""
    b = bytearray(data)
    for start, length in spans:
        for i in range(start, min(start + length, len(b))):
            b[i] = 0
    return bytes(b)


# The PCBOARD.SYS field that a normal return rewrites: the minutes left, from the time
# accounting. The conference fields are rewritten too, from the user record, which the
# fixtures make agree with them.
CHANGED_SYS_FIELDS = [(109, 2)]


class Board:
    """A board in a temporary directory: C/PCB is PCBoard's system directory."""

    def __init__(self, dat="pcboard.dat", sys_file="pcboard.sys", users="users", program=PROBE):
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix="qd", dir="/tmp")
        self.root = self.tmp.name
        self.pcb = os.path.join(self.root, "C", "PCB")
        self.door = os.path.join(self.root, "door")
        os.makedirs(self.pcb)
        os.makedirs(self.door)
        for name, target in ((dat, "PCBOARD.DAT"), (sys_file, "PCBOARD.SYS"), (users, "USERS")):
            if name is not None:
                shutil.copy(os.path.join(FIXTURES, name), os.path.join(self.pcb, target))

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZUL", "CAPFILE"))}
        env["ZULDRIVE_C"] = os.path.join(self.root, "C")
        env.update(extra)
        return env

    def run(self, *args, **extra):
        """The probe headless (no terminal, no keys), the clock sped up by faketime."""
        cmd = [self.program, *args]
        env = self.env(**extra)
        env = with_fake_clock(env, "+0 x100") or env
        return subprocess.run(cmd, cwd=self.door, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def file(self, *parts):
        path = os.path.join(self.root, *parts)
        return read(path) if os.path.exists(path) else None

    def door_err_lines(self):
        data = self.file("door", "$door.err")
        return None if data is None else data.decode("cp437").split("\r\n")

    def caller_log_lines(self, name="CALLER3"):
        data = self.file("C", "PCB", name)
        if data is None:
            return []
        assert len(data) % 64 == 0, data
        return [data[i:i + 62].decode("cp437").rstrip() for i in range(0, len(data), 64)]

    def close(self):
        self.tmp.cleanup()


class Tmux:
    """One tmux server of our own with one 80x25 window running a shell script."""

    def __init__(self, board, script):
        self.board = board
        self.socket = f"qds{os.getpid()}_{id(self)}"
        self.script = os.path.join(board.root, "run.sh")
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\n" + script + "\necho $? > " + os.path.join(board.root, "rc") + "\n"
                    "sleep 600\n")
        os.chmod(self.script, 0o755)
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d", "-x",
                        "80", "-y", "25", self.script], check=True,
                       env={**board.env(), "TERM": "xterm"})

    def screen(self):
        r = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p"], capture_output=True,
                           text=True)
        return r.stdout

    def wait_for(self, text, deadline=20):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            s = self.screen()
            if text in s:
                return s
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not on the screen:\n{self.screen()}")

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", *keys], check=True)

    def exit_code(self, deadline=20):
        rc = os.path.join(self.board.root, "rc")
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            if os.path.exists(rc):
                with open(rc) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise AssertionError("the door did not end:\n" + self.screen())

    def running(self):
        return not os.path.exists(os.path.join(self.board.root, "rc"))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


class DoorStartUp(unittest.TestCase):
    PROGRAM = PROBE

    def board(self, **kw):
        b = Board(program=self.PROGRAM, **kw)
        self.addCleanup(b.close)
        return b

    def tmux(self, board, script):
        t = Tmux(board, script)
        self.addCleanup(t.close)
        return t

    def assert_fatal(self, board, result, message):
        self.assertEqual(result.returncode, 99, result.stderr)
        lines = board.door_err_lines()
        self.assertIsNotNone(lines, "no $door.err")
        self.assertEqual(len(lines), 3, lines)  # two lines, each ended by CR LF
        self.assertRegex(lines[0], HEADING)
        self.assertEqual(lines[1], " " + message)
        self.assertEqual(lines[2], "")

    # A normal return: PCBoard's files come back as they were, apart from the fields
    # that the door rewrites.

    def test_normal_return_keeps_pcboard_files(self):
        for sys_name in ("pcboard.sys", "pcboard_128.sys", "pcboard_160.sys", "pcboard_1200.sys"):
            with self.subTest(sys_name):
                b = self.board(sys_file=sys_name)
                r = b.run("NONE", r"C:\PCB")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIsNone(b.file("door", "$door.err"))
                before, after = fixture(sys_name), b.file("C", "PCB", "PCBOARD.SYS")
                self.assertEqual(len(after), len(before))
                self.assertEqual(masked(after, CHANGED_SYS_FIELDS),
                                 masked(before, CHANGED_SYS_FIELDS))
                self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users"))

    def test_system_directory_as_a_linux_path(self):
        b = self.board()
        r = b.run("NONE", b.pcb + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(b.file("C", "PCB", "PCBOARD.SYS")), 144)
        self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users"))

    # Callers PCBoard has not logged in.

    def test_not_logged_in(self):
        for sys_name, u in (("pcboard_minus1.sys", "12,589"), ("pcboard_blank_number.sys", "8,224"),
                            ("pcboard_blank_name.sys", "2")):
            with self.subTest(sys_name):
                b = self.board(sys_file=sys_name)
                with open(os.path.join(b.pcb, "$DOOR.BAT"), "w") as f:
                    f.write("rem\r\n")
                r = b.run("NONE", r"C:\PCB")
                self.assert_fatal(b, r, "Error: Not Logged In or Invalid User Number in "
                                        "PCBOARD.SYS! U=" + u)
                self.assertFalse(os.path.exists(os.path.join(b.pcb, "$DOOR.BAT")))
                self.assertEqual(b.file("C", "PCB", "PCBOARD.SYS"), fixture(sys_name))
                self.assertEqual(b.caller_log_lines(), [], "PCBOARD.DAT was not read yet")

    # PCBOARD.DAT faults.

    def test_missing_pcboard_dat(self):
        b = self.board(dat=None)
        r = b.run("NONE", r"C:\PCB")
        # The path that was tried, on this machine.
        self.assert_fatal(b, r, "Error: [108] Can't open: " + os.path.join(b.pcb, "PCBOARD.DAT"))

    def test_short_pcboard_dat_still_runs(self):
        b = self.board(dat="pcboard_short.dat")
        r = b.run("NONE", r"C:\PCB")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(b.file("door", "$door.err"))
        self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users"))

    def test_integer_out_of_range_is_a_run_time_error(self):
        b = self.board(dat="pcboard_range.dat")
        r = b.run("NONE", r"C:\PCB")
        self.assertEqual(r.returncode, 99, r.stderr)
        lines = b.door_err_lines()
        self.assertRegex(lines[1], r"^ Runtime error: FATAL: Range check PC=[0-9A-F]{4}:[0-9A-F]{4}$")
        # The caller log is not known yet when line 89 fails: it is named on line 30, and the
        # node number that completes it on line 91.
        self.assertEqual(b.caller_log_lines(), [])

    # The user record.

    def test_user_record_beyond_the_end(self):
        b = self.board(sys_file="pcboard_user3.sys", users="users_short")
        r = b.run("NONE", r"C:\PCB")
        self.assert_fatal(b, r, r"Error: ATTEMPTED READ BEYOND EOF, FN=C:\PCB\USERS N=2 EOF=1")
        self.assertEqual(b.caller_log_lines(),
                         [r"      Error: ATTEMPTED READ BEYOND EOF, FN=C:\PCB\USERS N=2 EO"])
        self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users_short"))

    # The command line and the configuration file.

    def test_usage_without_parameters(self):
        b = self.board()
        r = b.run("quorvil.cnf")
        self.assert_fatal(b, r, "Error:  Invalid command parameters")
        self.assertRegex(b.door_err_lines()[0], r" in quorvil 3\.44 of 11-11-92$")

    def test_configuration_file_choices(self):
        # Each run on a board of its own: a session that ends under the caller (the FOSSIL
        # driver finds no port, so no carrier) leaves PCBOARD.SYS without a user.
        for cnf in ("FOSSIL.CNF", "uart.cnf"):
            with self.subTest(cnf):
                b = self.board()
                shutil.copy(os.path.join(FIXTURES, "fossil.cnf"), os.path.join(b.door, "FOSSIL.CNF"))
                shutil.copy(os.path.join(FIXTURES, "uart.cnf"), os.path.join(b.door, "UART.CNF"))
                r = b.run(cnf, r"C:\PCB")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIsNone(b.file("door", "$door.err"))
        b = self.board()
        r = b.run("MISSING.CNF", r"C:\PCB")
        self.assert_fatal(b, r, "Error: [10,000] Can't open: MISSING.CNF")

    def test_debug_log(self):
        b = self.board()
        capfile = os.path.join(b.root, "capture.out")
        r = b.run("NONE", r"C:\PCB", ZULDEBUG="ON", CAPFILE=capfile)
        self.assertEqual(r.returncode, 0, r.stderr)
        first = read(capfile).decode("cp437").split("\r\n")[0]
        self.assertRegex(first, r"^\d\d-\d\d-\d\d \d\d:\d\d \(2400\) JOHN CALLER$")
        self.assertIn("Door probe: JOHN CALLER", read(capfile).decode("cp437"))

        b.run("NONE", r"C:\PCB", ZULDEBUG="on", CAPFILE=capfile + "2")
        self.assertFalse(os.path.exists(capfile + "2"), "only ON in capitals asks for it")
        b.run("NONE", r"C:\PCB", ZULDEBUG="ON")
        self.assertIsNotNone(b.file("door", "DEBUG3.OUT"), "node 3 of a multi-node board")

    # LOCAL mode: the sysop at the console.

    def test_local_mode(self):
        b = self.board(sys_file=None)
        console = ConsolePty()  # the sysop's terminal, which a LOCAL session needs
        self.addCleanup(console.close)
        r = b.run("quorvil.cnf", r"C:\PCB", "LOCAL", ZULCONSOLE=console.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(b.file("C", "PCB", "PCBOARD.SYS"), "LOCAL mode never writes it")
        log = b.caller_log_lines()
        self.assertEqual(len(log), 1, log)
        self.assertRegex(log[0], r"^\d\d-\d\d-\d\d \(\d\d:\d\d\) \(3\) SYSOP \(Local\) quorvil /")
        self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users"))

    def test_lower_case_local_is_a_door_session(self):
        b = self.board(sys_file=None)
        r = b.run("NONE", r"C:\PCB", "local")
        self.assert_fatal(b, r, "Error: [9,990] Can't open: " + os.path.join(b.pcb, "PCBOARD.SYS"))

    # The local screen, in tmux.

    def test_fatal_error_on_the_screen_until_a_key(self):
        b = self.board(dat=None)
        t = self.tmux(b, f"{PROBE} NONE 'C:\\PCB' LOCAL")
        s = t.wait_for("(15 second delay) Press (Enter):")
        self.assertRegex(s, r"\d\d-\d\d-\d\d \d\d:\d\d SYSOP in NONE 3\.44 of 11-11-92")
        self.assertIn("Error: [108] Can't open: " + os.path.join(b.pcb, "PCBOARD.DAT"), s)
        self.assertNotIn("Fatal Error!", s, "no caller in a LOCAL session")
        self.assertTrue(t.running())
        t.keys("x")
        self.assertEqual(t.exit_code(deadline=10), 99)

    def test_remote_caller_told_and_usage_shown(self):
        b = self.board(dat="pcboard_range.dat")
        tty = "$(tty)"
        t = self.tmux(b, f"ZULCONSOLE={tty} {PROBE} NONE 'C:\\PCB'")
        s = t.wait_for("(15 second delay) Press (Enter):")
        self.assertIn("Runtime error: FATAL: Range check PC=", s)
        self.assertIn("Fatal Error!  Returning to system...", s)
        t.keys("Enter")
        self.assertEqual(t.exit_code(deadline=10), 99)

        b2 = self.board()
        t2 = self.tmux(b2, f"ZULCONSOLE={tty} {PROBE} mardux.cnf")
        s = t2.wait_for("(15 second delay)")
        self.assertIn("Usage:   mardux CONFIG_FILE SYSTEM_DIR [LOCAL]", s)
        self.assertIn(r"Example: mardux mardux.cnf c:\pcb2 LOCAL", s)
        t2.keys("Enter")
        self.assertEqual(t2.exit_code(deadline=10), 99)

    def test_other_pcboard_version_still_runs(self):
        # The warning itself is shown on the local screen (the unit tests read it there).
        b = self.board(dat="pcboard_v15.dat")
        r = b.run("NONE", r"C:\PCB")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(b.file("door", "$door.err"))

    def test_ctrl_c_and_ctrl_break_change_nothing(self):
        b = self.board()
        pidfile = os.path.join(b.root, "pid")
        t = self.tmux(b, f"PROBE_WAIT_KEY=1 sh -c 'echo $$ > {pidfile}; "
                         f"exec {PROBE} NONE C:\\\\PCB LOCAL'")
        t.wait_for("Press q to leave.")
        t.keys("C-c")
        t.wait_for("Key 3")
        with open(pidfile) as f:
            pid = int(f.read())
        os.kill(pid, signal.SIGINT)
        os.kill(pid, signal.SIGQUIT)
        t.keys("a")
        t.wait_for("Key 97")
        self.assertTrue(t.running())
        t.keys("q")
        self.assertEqual(t.exit_code(), 0)
        self.assertIsNone(b.file("door", "$door.err"))
        self.assertEqual(b.file("C", "PCB", "USERS"), fixture("users"))


class QuorvilStartUp(DoorStartUp):
    """The chat door itself in the cases that end before its chat: the same files, codes
    and lines as the probe. The other cases wait for the chat's keys and stay with the probe."""

    PROGRAM = QUORVIL
    test_normal_return_keeps_pcboard_files = None
    test_system_directory_as_a_linux_path = None
    test_short_pcboard_dat_still_runs = None
    test_configuration_file_choices = None
    test_debug_log = None
    test_local_mode = None
    test_lower_case_local_is_a_door_session = None
    test_fatal_error_on_the_screen_until_a_key = None
    test_remote_caller_told_and_usage_shown = None
    test_other_pcboard_version_still_runs = None
    test_ctrl_c_and_ctrl_break_change_nothing = None


if __name__ == "__main__":
    e2e_main.main()
