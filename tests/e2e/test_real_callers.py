#!/usr/bin/env python3
"""Real callers: the door on a TCP connection that socat hands it as standard input and
output (as a Linux board does), the clock sped up by libfaketime, node 2 a LOCAL sysop in
tmux. An idle caller is timed out (time limit and keyboard time-out) and closed down as
PCBoard would; a typing caller is not; pastes arrive whole over TCP and through the UART
driver; bad node numbers start no chat; control codes stay off other callers' screens;
the usage reaches a terminal at once.

Every wait polls for a condition with a deadline."""

import os
import select
import subprocess
import time
import unittest

from chatlib import (DOOR, Board, ConsolePty, TcpCaller, board_with_nodes, door_environment,
                     free_port, read_or_none, real_caller_prerequisite, wait_for, with_fake_clock)
import e2e_main

NAME = "JOHN DOE"
# One real second is a minute of the door's clock.
SPEED = 60
# For a test that must see every minute: a minute of the door's clock is three real seconds.
SLOW_SPEED = 20


def pasted(n):
    """n bytes of printable text without blanks, in an order that shows any loss, ending
    in a mark that appears nowhere before it."""
    letters = "abcdefghijklmnopqrstuvwxyz0123456789"
    end = b"+the+end+"
    return "".join(letters[(i * 7 + i // 36) % 36] for i in range(n - len(end))).encode() + end


class RealCallers(unittest.TestCase):
    def setUp(self):
        self.board, self.nodes = board_with_nodes(self, 2, real_caller_prerequisite)
        self.env = door_environment()

    # The door on TCP.

    def start_tcp_door(self, minutes=60, fast_clock=False, env=None, speed=SPEED):
        """The door for node 1 behind socat, its caller connected; the caller."""
        self.board.tool("caller", self.board.root, "--node", "1", "--user", "2", "--name", NAME,
                        "--minutes", str(minutes))
        self.board.set_dat_line(1, 52, "COM1")
        port = free_port()
        door_env = dict(self.env, ZULFOSSIL1="stdio", **(env or {}))
        if fast_clock:
            door_env = with_fake_clock(door_env, "+0 x%d" % speed)
        command = " ".join([DOOR, self.board.path("quorvil.cnf"), self.board.path("node1")])
        self.socat = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
             "EXEC:%s,nofork" % command],
            cwd=self.board.root, env=door_env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_socat)
        caller = TcpCaller(port)
        self.addCleanup(caller.close)
        return caller

    def stop_socat(self):
        if self.socat.poll() is None:
            self.socat.kill()
        self.socat.wait()
        self.socat.stderr.close()

    def door_exit_code(self, timeout=60):
        wait_for(lambda: self.socat.poll() is not None, "the door to end", timeout)
        return self.socat.returncode

    def assert_closed_down_lost(self, reason):
        """The close-down after a session that ended under the caller."""
        log = self.board.caller_log(1)
        self.assertIn("      " + reason, log)
        self.assertTrue(any(line.endswith(NAME + " Off Abnormally") for line in log), log)
        after = read_or_none(self.board.path("node1", "PCBOARD.SYS"))
        self.assertEqual(after[9:128], b" " * 119, "PCBOARD.SYS written back without a user")

    def test_an_idle_caller_runs_out_of_time(self):
        # An idle door sleeps until the next minute: at 60 times, a wake-up one real
        # second late on a loaded machine would pass over a whole minute's warning.
        caller = self.start_tcp_door(minutes=6, fast_clock=True, speed=SLOW_SPEED)
        caller.wait_text("<chatting>")
        caller.wait_text("Warning: Automatic disconnect in (4) minutes!")
        caller.wait_text("Warning: Automatic disconnect in (1) minute!")
        caller.wait_text("Time Limit Exceeded!")
        self.assertEqual(self.door_exit_code(), 0)
        text = caller.text()
        self.assertEqual(text.count("Automatic disconnect in (0) minutes!"), 1, text)
        self.assert_closed_down_lost("Time Limit Exceeded!")
        self.assertEqual(self.board.chat_records()[-1], (17, 1), "the departure was appended")

    def test_an_idle_caller_meets_the_keyboard_time_out(self):
        self.board.set_dat_line(1, 89, "2")
        # The warning bells ring in the door's last seconds: at 60 times a second lasts
        # 17 ms, and a wake-up that late on a loaded machine could pass over all of them.
        caller = self.start_tcp_door(fast_clock=True, speed=SLOW_SPEED)
        caller.wait_text("<chatting>")
        caller.wait_text("Keyboard Time Expired!")
        self.assertEqual(self.door_exit_code(), 0)
        before = caller.text().split("Keyboard Time Expired!")[0]
        self.assertIn("\a", before.split("<chatting>")[-1], "warning bells before the end")
        self.assert_closed_down_lost("Keyboard Time Expired!")

    def test_a_typing_caller_is_not_timed_out(self):
        self.board.set_dat_line(1, 89, "2")
        caller = self.start_tcp_door(fast_clock=True)
        caller.wait_text("<chatting>")
        # Four minutes of the door's clock, a key every 30 seconds of it.
        for i in range(8):
            caller.send_all(b"k")
            time.sleep(30.0 / SPEED)
        caller.pump()
        self.assertNotIn("Keyboard Time Expired!", caller.text())
        self.assertIsNone(self.socat.poll(), "the door still runs")
        caller.send_all(b"\x11")
        self.assertEqual(self.door_exit_code(), 0)

    # Pastes.

    def wait_records(self, node, data, timeout=120):
        def whole():
            records = self.board.chat_records()
            return bytes(code for code, n in records if n == node and code not in (1, 17))
        got = wait_for(lambda: len(whole()) >= len(data) and whole(),
                       "%d records from node %d" % (len(data), node), timeout,
                       show=lambda: "%d so far" % len(whole()))
        self.assertEqual(got, data, "the paste in order, nothing lost")

    def test_a_paste_over_tcp_arrives_whole(self):
        self.board.caller(2, 3, "BOB KENDALL")
        capture = self.board.path("node2.cap")
        self.nodes.start(2, env={"ZULDEBUG": "ON", "CAPFILE": capture})
        caller = self.start_tcp_door()
        caller.wait_text("<chatting>")
        self.nodes.wait_screen(2, NAME + " on node 1 Entered Chat")
        data = pasted(20000)
        caller.send_all(data)
        self.wait_records(1, data)
        self.nodes.wait_screen(2, "+the+end+", timeout=60)
        caller.send_all(b"\x11")
        self.assertEqual(self.door_exit_code(), 0)
        # Node 2's debug log holds all it put out, once it has closed it.
        self.nodes.keys(2, "C-q")
        self.assertEqual(self.nodes.exit_code(2), 0)
        shown = (read_or_none(capture) or b"").replace(b"\r\n", b"")
        self.assertTrue(data in shown, "node 2 showed the whole paste in order")

    def test_a_paste_through_the_uart_driver_arrives_whole(self):
        self.board.caller(1, 2, NAME)
        self.board.set_dat_line(1, 52, "COM1")
        with open(self.board.path("uart.cnf"), "wb") as f:
            f.write(b"interrupt driven\r\n")
        master, slave = os.openpty()
        self.addCleanup(os.close, slave)
        door = subprocess.Popen([DOOR, self.board.path("uart.cnf"), self.board.path("node1")],
                                cwd=self.board.root, env=dict(self.env, ZULCOM1=os.ttyname(slave)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: door.poll() is None and door.kill())
        received = bytearray()

        def pump(wait=0.0):
            while select.select([master], [], [], wait)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                received.extend(data)
                wait = 0.0

        wait_for(lambda: pump() or b"<chatting>" in received, "the chat on the device")
        data = pasted(20000)
        os.set_blocking(master, False)
        view = memoryview(data)
        deadline = time.monotonic() + 120
        while view and time.monotonic() < deadline:
            try:
                view = view[os.write(master, view[:1024]):]
            except BlockingIOError:
                pass
            pump(0.01)
        self.wait_records(1, data)
        os.close(master)
        self.assertEqual(door.wait(timeout=30), 0)

    # Node numbers.

    def test_node_numbers_outside_one_to_255_start_no_chat(self):
        for number in ("0", "-1", "256", "300", "65535", "abc", ""):
            with self.subTest(number=number):
                board = Board(2)
                self.addCleanup(board.close)
                board.set_dat_line(1, 91, number)
                before = board.chat_bytes()
                console = ConsolePty()  # the sysop's terminal, which a LOCAL session needs
                self.addCleanup(console.close)
                door = subprocess.run([DOOR, board.path("quorvil.cnf"), board.path("node1"),
                                       "LOCAL"], cwd=board.root,
                                      env=dict(self.env, ZULCONSOLE=console.name),
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=30)
                self.assertEqual(door.returncode, 0, door.stderr)
                self.assertEqual(board.chat_bytes(), before, "nothing appended")
                # The caller log's name ends in the node number as the board has it.
                log = read_or_none(board.path("CALLER" + number)) or b""
                self.assertIn(b"      Node number (%s) is not 1 to 255: no chat" % number.encode(),
                              log)

    def test_a_remote_caller_is_told_when_the_node_number_is_bad(self):
        self.board.set_dat_line(1, 91, "300")
        caller = self.start_tcp_door()
        caller.wait_text("Node number (300) is not 1 to 255: no chat")
        self.assertEqual(self.door_exit_code(), 0)
        self.assertNotIn("<chatting>", caller.text())

    # Control codes.

    def test_control_codes_change_nothing_on_another_callers_screen(self):
        self.board.caller(2, 3, "BOB KENDALL")
        self.nodes.start(2)
        caller = self.start_tcp_door()
        caller.wait_text("<chatting>")
        self.nodes.wait_screen(2, NAME + " on node 1 Entered Chat")
        before = len(self.board.chat_bytes())
        caller.send_all(b"\x01\x0c\x0e\x05x")
        wait_for(lambda: len(self.board.chat_bytes()) > before, "the caller's key")
        self.assertEqual(self.board.chat_bytes()[before:], b"x\x01", "only the letter went out")
        # Records from any writer: Control-A is the entry code, Control-L, ESC and SO not.
        self.board.write_chat(self.board.chat_records() + [(12, 1), (27, 1), (14, 1),
                                                          (ord("y"), 1)])
        self.nodes.wait_screen(2, "xy")
        screen = self.nodes.screen_text(2)
        self.assertEqual(screen.count("Entered Chat"), 2, screen)
        self.assertIn(NAME + " on node 1 Entered Chat", screen, "the screen was not cleared")
        caller.send_all(b"\x1b")
        self.assertEqual(self.door_exit_code(), 0)

    # The usage.

    def test_the_usage_reaches_a_terminal_at_once(self):
        t0 = time.monotonic()
        self.nodes.tmux("new-session", "-d", "-s", "usage", "-x", "80", "-y", "25",
                        "cd %s && %s onlyone; sleep 30" % (self.board.run_dir, DOOR))
        self.addCleanup(lambda: self.nodes.tmux("kill-session", "-t", "usage", check=False))
        wait_for(lambda: "Usage:" in self.nodes.tmux("capture-pane", "-p", "-t", "usage"),
                 "the usage on the terminal", 10)
        self.assertLess(time.monotonic() - t0, 10, "shown before the 15-second pause ends")
        help_run = subprocess.run([DOOR, "--help"], cwd=self.board.root, capture_output=True,
                                  text=True, timeout=10)
        self.assertEqual(help_run.returncode, 0)
        self.assertIn("Usage: quorvil CONFIG_FILE SYSTEM_DIR [LOCAL]", help_run.stdout)
        self.assertFalse(os.path.exists(self.board.path("$door.err")))
        version = subprocess.run([DOOR, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(version.returncode, 0)
        self.assertIn("Quorvil", version.stdout)


if __name__ == "__main__":
    e2e_main.main()
