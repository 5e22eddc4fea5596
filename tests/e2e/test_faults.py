#!/usr/bin/env python3
"""Counted file faults: door_faults (the door's own main sequence with one file fault
armed from QUORVIL_FAULT) runs a door session for node 1 whose caller is on a socket pair
(ZULFOSSIL1=stdio; the console is headless). For each operation the k-th call fails, for
k = 1, 2, 3 ... until a run no longer reaches the k-th call (the program writes its call
counts to standard error at exit; a run that stops short of a k no higher than a
fault-free run's count is shown and the sweep goes on). After every run: no signal, exit
code 0 or 99, the fatal path's "$door.err" after 99, and PCBOARD.SYS, the USERS file,
USERNET.XXX and the scheduled event's files each as before the run or as after a
fault-free run, never half-written; QUORVIL.CHT holds whole records, those of before the
run first, then some of those a fault-free run adds. The table of fault points and
outcomes goes to standard output.

Two sessions: "quit" types a few keys and leaves with Control-Q, with an earlier chat in
QUORVIL.CHT; "hang-up" is a first chat (the door creates QUORVIL.CHT) with a chat request
waiting in node 1's record and an event due, whose caller types and hangs up, so the
close-down rewrites the user record, PCBOARD.SYS and the node record and moves EVENT.SYS
to EVENT.BAT. The caller sends only while the door sleeps in its idle wait, so a session
makes the same calls in the same order every time. Every program runs with its clock at
noon of one day (libfaketime), so a fault-free run leaves the same files whenever it
runs. The runs go several at a time: most of a run is the file layer's pause after a
reported error.

Then a real full disk (the board on a small tmpfs) and shared files that are read-only to
the door (run as nobody): the door reports, closes down, and leaves the files whole.

Every wait polls for a condition with a deadline."""

import concurrent.futures
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from chatlib import (BOARD_TOOL, BUILD_DIR, DOOR, LIBFAKETIME, Board, door_environment,
                     read_or_none, with_fake_clock)
import e2e_main

FAULT_DOOR = os.path.join(BUILD_DIR, "door_faults")
NAME = "JOHN DOE"
KEYS = b"hi"
# Noon of one day, the clock five times as fast: the file layer's 3-second pause after a
# reported error and the fatal path's 15-second pause for the sysop take a fifth of the
# time, the waits' 5-millisecond steps still sleep (faster, they would spin), and a run
# ends within the minute it started in.
PINNED_CLOCK = "@2026-12-23 12:00:00 x5"
EARLIER_CHAT = [(1, 2), (ord("y"), 2), (ord("o"), 2), (17, 2)]
EVENT_DATA = b"echo the event\r\n" * 40
OLD_EVENT = b"echo the old event\r\n"
# The files a session may change, by their place in the board.
WATCHED = {
    "PCBOARD.SYS": ("node1", "PCBOARD.SYS"),
    "USERS": ("USERS",),
    "USERNET.XXX": ("USERNET.XXX",),
    "QUORVIL.CHT": ("QUORVIL.CHT",),
    "EVENT.SYS": ("node1", "EVENT.SYS"),
    "EVENT.BAT": ("node1", "EVENT.BAT"),
}
WHOLE_FILES = ("PCBOARD.SYS", "USERS", "USERNET.XXX")
OPS = ("open", "create", "read", "write", "seek", "lock", "close", "replace", "rename",
       "full")
# The operations each session tries: a call the session never makes has no row.
CASES = [("quit", op) for op in OPS if op not in ("create", "rename")] + \
        [("hang-up", op) for op in OPS]
# Faults of the door that these runs find and the door still has, by the case that
# shows them and the file it leaves wrong. A run whose only wrong files are named for its
# case is an expected failure, shown as such in the table; a known fault that no run of
# its case meets, in two sweeps of it, fails the test as an unexpected success would.
KNOWN_FAULTS = {}
RUN_TIMEOUT = 90
# The user and group that run the door where the shared files are not its own.
NOBODY = 65534


def workers():
    return min(12, 4 * (os.cpu_count() or 1))


def sleeps_in(pid):
    """Where the process sleeps in the kernel, as /proc tells it ("0" while it runs, or
    where the kernel does not tell)."""
    try:
        with open("/proc/%d/wchan" % pid) as f:
            return f.read()
    except OSError:
        return ""


# The kernel tells where a process sleeps: the test's parent waits for it.
WCHAN_TOLD = any(sleeps_in(os.getppid()) not in ("", "0") for _ in range(20))


def waiting(pid):
    """The door sleeps in its idle wait (a poll), so what the caller sends now is taken
    at the same point of the chat loop in every run. Where the kernel does not tell, any
    moment will do."""
    return not WCHAN_TOLD or "poll" in sleeps_in(pid)


def pinned_env(extra=None):
    """The environment of every program started here: no settings of the caller's own
    shell, the clock at noon."""
    env = with_fake_clock({k: v for k, v in door_environment().items()
                           if not k.startswith("QUORVIL_")}, PINNED_CLOCK)
    env.update(extra or {})
    return env


def missing_prerequisite():
    for program in (FAULT_DOOR, DOOR, BOARD_TOOL):
        if not os.path.exists(program):
            return "%s is not built" % program
    if LIBFAKETIME is None:
        return "libfaketime is not installed"
    return None


class PinnedBoard(Board):
    """A board whose files the board tool writes at the same pinned time as the door's;
    made in `root` when given (nothing is removed at the end), else in a temporary
    directory of its own."""

    def __init__(self, nodes, root=None):
        if root is None:
            super().__init__(nodes)
            return
        self.tmp = None
        self.root = root
        self.nodes = nodes
        self.tool("make", root, "--nodes", str(nodes))

    def close(self):
        if self.tmp is not None:
            super().close()

    def tool(self, *args):
        return subprocess.run([BOARD_TOOL, *args], check=True, capture_output=True,
                              text=True, env=pinned_env()).stdout


def make_board(session, root=None, nodes=2):
    """A board ready for `session` ("quit" or "hang-up"), node 1's caller logged in."""
    board = PinnedBoard(nodes, root)
    board.caller(1, 2, NAME)
    if session == "quit":
        board.write_chat(EARLIER_CHAT)
    else:
        os.unlink(board.path("QUORVIL.CHT"))
        board.tool("status", board.root, "--node", "1", "--letter", "D", "--partner", "2")
        # Active at 12:00, no guard, no cut of the time limit: due at the pinned noon.
        for line, value in ((112, "-1"), (113, "12:00"), (114, "0"), (116, "-1")):
            board.set_dat_line(1, line, value)
        with open(board.path("node1", "EVENT.SYS"), "wb") as f:
            f.write(EVENT_DATA)
        with open(board.path("node1", "EVENT.BAT"), "wb") as f:
            f.write(OLD_EVENT)
    return board


def snapshot(board):
    return {name: read_or_none(board.path(*parts)) for name, parts in WATCHED.items()}


class Run:
    """One door session's outcome."""

    def __init__(self):
        self.code = None
        self.stderr = ""
        self.received = b""
        self.chatted = False
        self.hung = False
        self.seconds = 0.0
        self.calls = None
        self.files = {}
        self.door_err = None


def run_session(board, session, program=FAULT_DOOR, env=None, as_user=None,
                timeout=RUN_TIMEOUT):
    """Runs node 1's door on `board`: at "<chatting>" the caller types KEYS and then
    Control-Q ("quit") or, once the door has echoed them, hangs up ("hang-up"), each time
    once the door waits. With `as_user` (a uid) the door runs as that user and group."""
    run = Run()
    caller, door_end = socket.socketpair()
    err = tempfile.TemporaryFile()
    argv = [program, board.path("quorvil.cnf"), board.path("node1")]
    door_env = pinned_env(dict({"ZULFOSSIL1": "stdio"}, **(env or {})))
    if as_user is not None:
        # The clock library goes to the door only: loaded into setpriv, it would keep its
        # shared state where the door's user cannot open it.
        argv = ["setpriv", "--reuid=%d" % as_user, "--regid=%d" % as_user, "--clear-groups",
                "env", "LD_PRELOAD=" + door_env.pop("LD_PRELOAD"), *argv]
    started = time.monotonic()
    door = subprocess.Popen(argv, cwd=board.root, env=door_env, stdin=door_end,
                            stdout=door_end, stderr=err)
    door_end.close()
    deadline = started + timeout
    hung_up = False
    try:
        while door.poll() is None:
            if time.monotonic() > deadline:
                run.hung = True
                door.kill()
                door.wait()
                break
            if not hung_up and select.select([caller], [], [], 0.002)[0]:
                try:
                    data = caller.recv(65536)
                except ConnectionResetError:
                    data = b""
                run.received += data
            if not run.chatted and b"<chatting>" in run.received and waiting(door.pid):
                run.chatted = True
                caller.sendall(KEYS + (b"\x11" if session == "quit" else b""))
            if (session == "hang-up" and run.chatted and not hung_up and
                    KEYS in run.received.split(b"<chatting>", 1)[1] and waiting(door.pid)):
                caller.close()
                hung_up = True
            if hung_up:
                time.sleep(0.02)
    finally:
        if not hung_up:
            caller.close()
    run.seconds = time.monotonic() - started
    run.code = door.returncode
    err.seek(0)
    run.stderr = err.read().decode("cp437")
    err.close()
    m = re.search(r"door_faults calls:(.*)", run.stderr)
    if m:
        run.calls = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}
    run.files = snapshot(board)
    run.door_err = read_or_none(board.path("$door.err"))
    return run


def chat_problems(before, good, got):
    """What is wrong with the chat file `got`: whole records, those of `before` first,
    then some of the records a fault-free run added, in their order."""
    if got is None:
        return [] if before is None else ["QUORVIL.CHT is gone"]
    before = before or b""
    if len(got) % 2:
        return ["QUORVIL.CHT is %d bytes long: a torn record" % len(got)]
    if not got.startswith(before):
        return ["QUORVIL.CHT lost or changed records of before the run"]
    added = [got[i:i + 2] for i in range(len(before), len(got), 2)]
    expected = iter([good[i:i + 2] for i in range(len(before), len(good), 2)])
    if not all(any(r == e for e in expected) for r in added):
        return ["QUORVIL.CHT holds records a fault-free run does not add: %r" % added]
    return []


def file_problems(before, good, run):
    """What the run left wrong, compared with the files before it and after a fault-free
    run: a list of (file, text)."""
    problems = []
    for name in WHOLE_FILES:
        got = run.files[name]
        if got != before[name] and got != good[name]:
            problems.append((name, "%s is neither as before nor as after a good run "
                             "(%s bytes)" % (name, None if got is None else len(got))))
    events = (run.files["EVENT.SYS"], run.files["EVENT.BAT"])
    if events not in ((before["EVENT.SYS"], before["EVENT.BAT"]),
                      (good["EVENT.SYS"], good["EVENT.BAT"])):
        problems.append(("EVENT.SYS", "the event files are neither as before nor as moved"))
    problems += [("QUORVIL.CHT", p) for p in
                 chat_problems(before["QUORVIL.CHT"], good["QUORVIL.CHT"],
                               run.files["QUORVIL.CHT"])]
    return problems


def exit_problems(run, full_disk=False):
    if run.hung:
        return [("exit", "the door did not end within %d s" % RUN_TIMEOUT)]
    if run.code < 0:
        return [("exit", "the door was ended by signal %d" % -run.code)]
    if run.code not in (0, 99):
        return [("exit", "exit code %d" % run.code)]
    # On a full disk the error log gets what room there is.
    if run.code == 99 and run.door_err is None:
        return [("exit", "exit code 99 without a $door.err")]
    if run.code == 99 and not full_disk and b"Error" not in run.door_err:
        return [("exit", "exit code 99 without the error in $door.err")]
    if run.code == 0 and run.door_err is not None:
        return [("exit", "exit code 0 with a $door.err")]
    return []


def leftovers(board):
    """Temporary files of a replace or a copy that a run left in node 1's directory."""
    return sorted(n for n in os.listdir(board.path("node1"))
                  if n.startswith(".") or n.endswith(".$$$"))


def reached(run, op, k):
    """The run made at least k calls of `op` (a run without counts did not end well and
    counts as reached, so the sweep goes on)."""
    return run.calls is None or run.calls[op] >= k


def classify(case, problems):
    """The known faults (tags) that explain every problem of a run; None when one of
    them is not known."""
    known = KNOWN_FAULTS.get(case, {})
    names = {name for name, _ in problems}
    if not names <= set(known):
        return None
    return {known[name][0] for name in names}


def expected_faults(case, rows):
    """{tag: [k, ...]}: the known faults that the runs of a case met."""
    met = {}
    for k, (run, problems) in rows.items():
        for tag in classify(case, problems) or ():
            met.setdefault(tag, []).append(k)
    return met


def missed_faults(case, rows):
    return {f[0] for f in KNOWN_FAULTS.get(case, {}).values()} - set(expected_faults(case,
                                                                                    rows))


def fault_run(session, op, k, good):
    """Runs `session` with the k-th call of `op` failing: (k, run, problems)."""
    board = make_board(session)
    try:
        before = snapshot(board)
        run = run_session(board, session, env={"QUORVIL_FAULT": "%s:%d" % (op, k)})
        problems = exit_problems(run, op == "full") + file_problems(before, good, run)
        problems += [("node1", "left behind: %s" % n) for n in leftovers(board)]
        return k, run, problems
    finally:
        board.close()


def fatal_message(run):
    """The fatal error as the door wrote it to standard error, shortened for the table."""
    m = re.search(r"Error: ([^\n]*)", run.stderr)
    if not m:
        return "?"
    text = re.sub(r"FN=\S*[/\\]", "FN=", m.group(1))
    return re.sub(r" (AX|CX|B|N|P)=\S+", "", text)[:44]


def ranges(ks):
    """1,2,3,5 -> "1-3,5"."""
    out = []
    for k in sorted(ks):
        if out and out[-1][1] == k - 1:
            out[-1][1] = k
        else:
            out.append([k, k])
    return ",".join("%d" % a if a == b else "%d-%d" % (a, b) for a, b in out) or "-"


class CountedFaults(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite()
        if why:
            self.skipTest(why)

    def good_runs(self):
        """A fault-free run of each session: the files it leaves and its call counts."""
        good = {}
        for session in ("quit", "hang-up"):
            board = make_board(session)
            self.addCleanup(board.close)
            before = snapshot(board)
            run = run_session(board, session)
            self.assertEqual(run.code, 0, run.stderr)
            self.assertTrue(run.chatted, run.received[-500:])
            self.assertIsNotNone(run.calls, run.stderr)
            for name in WHOLE_FILES:
                self.assertIsNotNone(run.files[name], name)
            if session == "hang-up":
                self.assertEqual(run.files["EVENT.BAT"], EVENT_DATA, "the event was moved")
                self.assertNotEqual(run.files["USERS"], before["USERS"], "the logoff wrote")
            good[session] = run
        return good

    def sweep(self, good, cases):
        """Runs each case from k = 1 on: {case: {k: (run, problems)}}, and the k that
        ended each case, the first past the calls of a fault-free run that its run did
        not reach (below that count a run that made fewer calls simply had no fault)."""
        results = {case: {} for case in cases}
        limit = {}
        pool = concurrent.futures.ThreadPoolExecutor(workers())
        self.addCleanup(pool.shutdown, cancel_futures=True)
        pending = {}

        def submit(case, k):
            future = pool.submit(fault_run, case[0], case[1], k, good[case[0]].files)
            pending[future] = (case, k)

        for case in cases:
            for k in range(1, good[case[0]].calls[case[1]] + 2):
                submit(case, k)
        while pending:
            done, _ = concurrent.futures.wait(pending, return_when="FIRST_COMPLETED")
            for future in done:
                case, k = pending.pop(future)
                if future.cancelled() or k >= limit.get(case, k + 1):
                    continue
                _, run, problems = future.result()
                results[case][k] = (run, problems)
                last = max(j for c, j in list(pending.values()) + [(case, k)] if c == case)
                if reached(run, case[1], k):
                    if case not in limit and k == last:
                        submit(case, k + 1)
                elif k > good[case[0]].calls[case[1]]:
                    limit[case] = k
                    for f, (c, j) in list(pending.items()):
                        if c == case and j > k and f.cancel():
                            del pending[f]
                    for j in [j for j in results[case] if j > k]:
                        del results[case][j]
        pool.shutdown()
        return results, limit

    def test_each_counted_fault_leaves_the_files_whole(self):
        t0 = time.monotonic()
        good = self.good_runs()
        results, limit = self.sweep(good, CASES)
        again = [case for case in CASES if missed_faults(case, results[case])]
        if again:
            more, limit_again = self.sweep(good, again)
            for case in again:
                results[case] = {"first": results[case], "second": more[case]}
                limit[case] = max(limit[case], limit_again[case])
        self.report(good, results, limit, time.monotonic() - t0)

    def report(self, good, results, limit, seconds):
        """Prints the table, then fails for every problem that is not a known fault."""
        form = "%-8s %-8s %5s %-6s %-16s %-10s %-11s %s"
        print("\n" + form % ("session", "op", "calls", "tried", "exit 0", "exit 99",
                             "not reached", "files"))
        failures, fatal_lines = [], []
        for case in CASES:
            session, op = case
            sweeps = results[case]
            if "first" not in sweeps:
                sweeps = {"first": sweeps}
            expected = {}
            wrong = 0
            for rows in sweeps.values():
                for tag, ks in expected_faults(case, rows).items():
                    expected.setdefault(tag, []).extend(ks)
                for k, (run, problems) in sorted(rows.items()):
                    if classify(case, problems) is None:
                        wrong += len(problems)
                        failures += ["%s %s:%d: %s" % (session, op, k, text)
                                     for _, text in problems]
            for tag, text in sorted(set(KNOWN_FAULTS.get(case, {}).values())):
                if tag not in expected:
                    failures.append("%s %s: no run meets the known fault %s any more" % (
                        session, op, tag))
            rows = sweeps["first"]
            fatal = {}
            for k, (run, _) in sorted(rows.items()):
                if run.code == 99:
                    fatal.setdefault(fatal_message(run), []).append(k)
            fatal_lines += ["  %s %s k=%s: %s" % (session, op, ranges(ks), text)
                            for text, ks in fatal.items()]
            faulted = [(k, run) for k, (run, _) in rows.items() if reached(run, op, k)]
            files = "whole" if not wrong else "%d WRONG" % wrong
            files += "".join(", expected failure %s at k=%s" % (tag, ranges(set(ks)))
                             for tag, ks in sorted(expected.items()))
            if "second" in sweeps:
                files += " (swept twice)"
            print(form % (session, op, good[session].calls[op], "1-%d" % limit[case],
                          ranges(k for k, run in faulted if run.code == 0),
                          ranges(k for k, run in faulted if run.code == 99),
                          ranges(k for k, (run, _) in rows.items()
                                 if not reached(run, op, k)), files))
        print("(calls: of a fault-free run; tried: the k-th call fails; not reached: the run "
              "made fewer calls, so no fault; %.0f s)" % seconds)
        print("fatal errors:\n" + "\n".join(fatal_lines))
        print("known faults:\n" + "\n".join(
            "  %s: %s" % fault for fault in sorted({f for faults in KNOWN_FAULTS.values()
                                                    for f in faults.values()})))
        for line in failures:
            print("FAILED: " + line)
        self.assertEqual(failures, [])


def mounted_tmpfs(test, size):
    """A tmpfs of `size` on a new directory, unmounted at the end; skips where mounting
    is not allowed."""
    mount_point = tempfile.mkdtemp(prefix="qf", dir="/tmp")
    test.addCleanup(os.rmdir, mount_point)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs",
                              mount_point], capture_output=True)
    if mounted.returncode != 0:
        test.skipTest("cannot mount a small tmpfs here: %s" % mounted.stderr.decode().strip())
    test.addCleanup(subprocess.run, ["umount", mount_point])
    return mount_point


def fill_device(path):
    """Fills the device under `path` to the last byte."""
    with open(os.path.join(path, "filler"), "wb", buffering=0) as f:
        for size in (65536, 4096, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError:
                pass


class BadDisks(unittest.TestCase):
    def setUp(self):
        why = missing_prerequisite()
        if why:
            self.skipTest(why)

    def good(self, session):
        board = make_board(session)
        self.addCleanup(board.close)
        return run_session(board, session, program=DOOR).files

    def assert_reported_and_whole(self, board, session, before, run, full_disk=False):
        good = self.good(session)
        self.assertEqual(run.code, 99, run.stderr)
        self.assertEqual(exit_problems(run, full_disk), [])
        self.assertIn("Error:", run.stderr, "the sysop is told")
        if session == "quit":
            self.assertIn(b"Fatal Error!", run.received, "the caller is told")
        self.assertEqual(file_problems(before, good, run), [])
        self.assertEqual(leftovers(board), [])

    def test_a_full_disk(self):
        for session in ("quit", "hang-up"):
            with self.subTest(session=session):
                mount_point = mounted_tmpfs(self, "1m")
                board = make_board(session, root=os.path.join(mount_point, "b"))
                if session == "quit":
                    # An earlier chat that fills its pages: each append needs a new one.
                    board.write_chat(EARLIER_CHAT * 512)
                before = snapshot(board)
                fill_device(mount_point)
                run = run_session(board, session, program=DOOR)
                print("\nfull disk, %s: exit %s, %s; $door.err %s" % (
                    session, run.code, fatal_message(run),
                    "absent" if run.door_err is None else "%d bytes" % len(run.door_err)))
                self.assert_reported_and_whole(board, session, before, run, full_disk=True)

    def test_shared_files_read_only_to_the_door(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the door as nobody")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        board = make_board("quit")
        self.addCleanup(board.close)
        # The door's own files stay its own; the files all nodes share are the board
        # owner's, which the door may only read.
        os.chmod(board.tmp.name, 0o755)
        program = os.path.join(board.tmp.name, "quorvil")
        shutil.copy(DOOR, program)
        for top, _, files in os.walk(board.root):
            for name in [top] + [os.path.join(top, f) for f in files]:
                if os.path.basename(name) not in ("USERS", "USERNET.XXX", "QUORVIL.CHT"):
                    os.chown(name, NOBODY, NOBODY)
        before = snapshot(board)
        # One attempt at each open: the file layer retries a denied open with a 3-second
        # pause each time.
        run = run_session(board, "quit", program=program, as_user=NOBODY,
                          env={"RETRY_COUNT": "1"})
        print("\nread-only shared files: exit %s, %s; the caller read %r" % (
            run.code, fatal_message(run),
            re.findall(rb"Cannot open [A-Z]+ file!|Fatal Error!", run.received)))
        self.assertIn(b"Cannot open USERNET file!", run.received, "no chat without it")
        self.assert_reported_and_whole(board, "quit", before, run)


if __name__ == "__main__":
    e2e_main.main()
