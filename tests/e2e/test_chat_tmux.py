#!/usr/bin/env python3
"""The chat door as sysops run it in LOCAL mode: two or three nodes of one board, each in a
tmux session of its own (80x30), all in the board's root so they share QUORVIL.CHT. Keys
are typed with send-keys; what each node shows is read with capture-pane (-e for colours);
the chat file, the node status file, the caller logs, the exit codes and the debug log
(every byte that would go to a caller) are read after.

PCBoard writes the node record of a caller before it starts a door; LOCAL mode writes none,
so the board tool plays that part (`pcbboard caller`) before each node starts."""

import os
import signal
import subprocess
import unittest

import e2e_main
from chatlib import (CODE_ENTERED, CODE_LEFT, DOOR, OWN_ANSI, OWN_COLOUR, Board, ConsolePty,
                     Nodes, colours_of, missing_prerequisite, other_ansi, other_colour,
                     read_or_none, with_fake_clock)

# The callers by node: their record in the board tool's sample USERS file and the name
# their node record gets. Nodes 6 and 7 are on the larger board of the colour test.
CALLERS = {1: (2, "ALICE WARD"), 2: (3, "BOB KENDALL"), 3: (4, "CAROL NUNEZ"),
           6: (5, "FRANK SIXTO"), 7: (4, "GRACE SEVERN")}
BANNER = "Quorvil Chat Door 1.0\u03b11 (11/16/92)"
HELP_LINES = ["Press Control-Q to Quit chat and return to BBS.",
              "Press Control-W to see Who is on other nodes.",
              "Press Control-C to Call another node into chat."]
GRAPHICS_WARNING = "You will get better results if you run this DOOR with GRAPHICS turned on!"
WHO_HEADER = "Node         Status         Idle Time         Caller Name and Location"
WHO_RULE = "---- ---------------------- --------- --------------------------------------"
OFF_LINE_STARS = "*" * 62
PROMPT = "Node number to call into chat: (0)=none, (Enter)='1'? "
NOTICE = "(ALICE WARD) on node (1) wants to CHAT with you!"


def entered(node):
    return "%s on node %d Entered Chat" % (CALLERS[node][1], node)


def exited(node):
    return "%s on node %d Exited Chat" % (CALLERS[node][1], node)


def records(text, node):
    return [(ord(c), node) for c in text]


class ChatTest(unittest.TestCase):
    """A board of BOARD_NODES nodes; the callers of NODES have their node records."""

    NODES = (1, 2, 3)
    BOARD_NODES = 3

    @classmethod
    def setUpClass(cls):
        why = missing_prerequisite()
        if why:
            raise unittest.SkipTest(why)

    def setUp(self):
        self.board = Board(self.BOARD_NODES)
        self.addCleanup(self.board.close)
        self.nodes = Nodes(self.board)
        self.addCleanup(self.nodes.close)
        for node in self.NODES:
            user, name = CALLERS[node]
            self.board.caller(node, user, name)

    def start(self, node, **env):
        self.nodes.start(node, env)

    def debug_env(self, node):
        return {"ZULDEBUG": "ON", "CAPFILE": os.path.join(self.board.run_dir, "cap%d" % node)}

    def debug_log(self, node):
        return read_or_none(os.path.join(self.board.run_dir, "cap%d" % node)) or b""

    def line_with(self, node, text):
        """The screen line (as cells) of node that holds text."""
        for line in self.nodes.cells(node):
            if colours_of(line, text) is not None:
                return line
        self.fail("node %d does not show %r:\n%s" % (node, text, self.nodes.screen_text(node)))

    def assert_colour(self, node, text, colour):
        self.assertEqual(colours_of(self.line_with(node, text), text), {colour},
                         "colour of %r on node %d" % (text, node))

    def ask(self, node):
        """Control-C on node; waits for the node-number question at the screen's end."""
        self.nodes.keys(node, "C-c")
        self.nodes.wait_screen(node, lambda s: s.rstrip().endswith(PROMPT.rstrip()))


class ChatInTmux(ChatTest):
    """Nodes 1 to 3 of a three-node board."""

    def test_two_nodes_see_each_others_text_in_its_colour_once(self):
        # The chat file an earlier chat left: kept, and not shown to those who enter now.
        earlier = records("earlier words", 5) + [(CODE_LEFT, 5)]
        self.board.write_chat(earlier)
        self.start(1, **self.debug_env(1))
        self.nodes.wait_screen(1, entered(1))
        # The banner, a second line of the door's own, a blank line, the keys' help.
        lines = [line.rstrip() for line in self.nodes.screen(1)]
        first = lines.index(BANNER)
        self.assertEqual(lines[first + 2:first + 6], [""] + HELP_LINES)
        self.assertNotIn(GRAPHICS_WARNING, self.nodes.screen_text(1))
        self.start(2, **self.debug_env(2))
        self.nodes.wait_screen(1, entered(2))
        self.assertEqual(self.board.chat_records(),
                         earlier + [(CODE_ENTERED, 1), (CODE_ENTERED, 2)])

        alice, bob = "hello from alice", "hi alice its bob"
        self.nodes.type(1, alice)
        self.nodes.wait_screen(2, alice)
        self.nodes.type(2, bob)
        self.nodes.wait_screen(1, bob)
        self.nodes.wait_screen(2, bob)
        for node in (1, 2):
            screen = self.nodes.screen_text(node)
            self.assertEqual(screen.count(alice), 1, screen)
            self.assertEqual(screen.count(bob), 1, screen)
            self.assertNotIn("earlier", screen)
            self.assertNotIn("on node 5", screen)
        self.assertNotIn(entered(1), self.nodes.screen_text(2))
        self.assertEqual(self.board.chat_records(),
                         earlier + [(CODE_ENTERED, 1), (CODE_ENTERED, 2)] + records(alice, 1) +
                         records(bob, 2))

        # Own text bright white; node 1 bright green (1 mod 7), node 2 bright yellow.
        self.assert_colour(1, alice, OWN_COLOUR)
        self.assert_colour(1, bob, other_colour(2))
        self.assert_colour(2, alice, other_colour(1))
        self.assert_colour(2, bob, OWN_COLOUR)

        # After the who list the next text starts with its colour code again, though
        # it comes from the node that spoke last.
        self.nodes.keys(1, "C-w")
        self.nodes.wait_screen(1, lambda s: s.count("<chatting>") == 2)
        self.nodes.type(2, "more")
        self.nodes.wait_screen(1, "more")

        self.nodes.keys(2, "C-q")
        self.nodes.wait_screen(1, exited(2))
        self.nodes.keys(1, "C-q")
        self.assertEqual(self.nodes.exit_code(1), 0)
        self.assertEqual(self.nodes.exit_code(2), 0)
        # What the callers were sent: each text after the colour code of its node.
        self.assertIn(OWN_ANSI + alice.encode(), self.debug_log(1))
        self.assertIn(other_ansi(2) + bob.encode(), self.debug_log(1))
        self.assertIn(other_ansi(1) + alice.encode(), self.debug_log(2))
        self.assertIn(OWN_ANSI + bob.encode(), self.debug_log(2))
        self.assertIn(b"<chatting>\r\n" + other_ansi(2) + b"more", self.debug_log(1))
        self.assertEqual(self.board.chat_records()[-2:], [(CODE_LEFT, 2), (CODE_LEFT, 1)])

    def test_leaving_with_control_q_escape_or_an_ended_session(self):
        self.board.write_chat(records("old", 4))
        for node in (1, 2, 3):
            self.start(node)
        for node in (1, 2):
            self.nodes.wait_screen(node, entered(3))
        snapshots = [self.board.chat_bytes()]
        self.assertEqual(self.board.chat_records(),
                         records("old", 4) + [(CODE_ENTERED, n) for n in (1, 2, 3)])

        def grew_by(records_added):
            """The file kept every earlier byte and grew by these records, nothing else."""
            data = self.board.chat_bytes()
            self.assertEqual(data[:len(snapshots[-1])], snapshots[-1], "chat file rewritten")
            self.assertEqual(data[len(snapshots[-1]):],
                             bytes(b for r in records_added for b in r))
            snapshots.append(data)

        self.nodes.type(2, "bye all")
        self.nodes.wait_screen(3, "bye all")
        grew_by(records("bye all", 2))

        # ESC on node 2: one code 17, the others show the departure, the door ends.
        self.nodes.keys(2, "Escape")
        self.assertEqual(self.nodes.exit_code(2), 0)
        for node in (1, 3):
            self.nodes.wait_screen(node, exited(2))
        grew_by([(CODE_LEFT, 2)])

        # Control-Q on node 1.
        self.nodes.type(1, "ok")
        self.nodes.keys(1, "C-q")
        self.assertEqual(self.nodes.exit_code(1), 0)
        self.nodes.wait_screen(3, exited(1))
        grew_by(records("ok", 1) + [(CODE_LEFT, 1)])

        # A session that ends under the caller (SIGTERM, as a lost carrier) leaves the
        # chat once, and the door still closes down.
        self.assertNotIn("old", self.nodes.screen_text(3))
        os.kill(self.nodes.pid(3), signal.SIGTERM)
        self.assertEqual(self.nodes.exit_code(3), 0)
        grew_by([(CODE_LEFT, 3)])
        self.assertEqual(len(snapshots[-1]), 2 * (3 + 3 + 7 + 1 + 2 + 1 + 1))

        for node, kind in ((1, "Normally"), (2, "Normally"), (3, "Abnormally")):
            log = self.board.caller_log(node)
            self.assertGreaterEqual(len(log), 2, log)
            self.assertEqual(log[-1], OFF_LINE_STARS)
            self.assertTrue(log[-2].endswith("(%d) SYSOP Off %s" % (node, kind)), log)

    def test_long_lines_wrap_at_the_right_margin(self):
        # No chat file yet: the first node creates it.
        os.remove(self.board.path("QUORVIL.CHT"))
        self.start(1)
        self.start(2)
        self.nodes.wait_screen(1, entered(2))
        self.assertEqual(self.board.chat_records(), [(CODE_ENTERED, 1), (CODE_ENTERED, 2)])
        # A word that would start in column 68 stays on its line; one that would start in
        # column 69 goes to the next; a run of 100 characters breaks after 78.
        stays = "x" * 66 + " abc"
        wraps = "y" * 67 + " def"
        run = "z" * 100
        for text in (stays, wraps, run):
            self.nodes.type(2, text)
            self.nodes.press(2, "Enter")
        # Backspace takes back the last character on every screen; line feed and Control-Z
        # would act on the other callers' terminals, so they go nowhere.
        self.nodes.type(2, "abcd")
        self.nodes.press(2, "BSpace", "BSpace")
        self.nodes.type(2, "e")
        self.nodes.keys(2, "C-j", "C-z")
        self.nodes.type(2, "f")
        self.nodes.press(2, "Enter")
        typed = "abcd\b\bef\r"
        self.assertEqual(self.board.chat_records()[-len(typed):], records(typed, 2))
        expected = [stays, "y" * 67, "def", "z" * 78, "z" * 22, "abef"]
        for node in (2, 1):
            def shown():
                lines = [line.rstrip() for line in self.nodes.screen(node)]
                for i in range(len(lines) - len(expected) + 1):
                    if lines[i:i + len(expected)] == expected:
                        return True
                return False
            self.nodes.wait_screen(node, lambda _: shown())

    def test_who_list_and_calling_a_node(self):
        # Two records the list must leave out: node 5's holds a status but its in-use bit
        # is clear; node 6's bit is set but its status is below 32.
        self.set_usernet_record(5, status=ord("U"), name=b"GHOST OF FIVE", in_use=False)
        self.set_usernet_record(6, status=5, name=b"GHOST OF SIX", in_use=True)
        self.assertEqual(self.board.dat_line(2, 93), "5")  # node_check_interval, seconds
        # Node 3 polls for requests at most once an hour: after its first poll it is not told.
        self.board.set_dat_line(3, 93, "3600")

        self.start(1)
        self.start(2, **self.debug_env(2))
        self.start(3, **self.debug_env(3))
        self.board.status(2, "A")
        self.board.status(3, "A")

        self.nodes.keys(1, "C-w")
        self.nodes.wait_screen(1, lambda s: s.count("<chatting>") == 2)
        screen = self.nodes.screen_text(1)
        self.assertIn(WHO_HEADER + "\n" + WHO_RULE + "\n", screen)
        listed = [line for line in screen.split("\n") if line[:3].strip().isdigit()]
        self.assertEqual([int(line[:3]) for line in listed], [1, 2, 3], screen)
        self.assertTrue(listed[0].startswith("  1  Running a DOOR"), listed)
        self.assertIn("ALICE WARD - DENVER, CO", listed[0])
        self.assertTrue(listed[1].startswith("  2 *Available for Chat"), listed)
        self.assertIn("BOB KENDALL - AUSTIN, TX", listed[1])
        self.assertNotIn("GHOST", screen)
        self.assertIn(" * = Node available for CHAT request.", screen)

        # Node 3 asks a question once before anyone calls it: its poll is used up.
        self.ask_and_answer(3, "0", "Invalid node number!")

        _, before = self.board.usernet()
        for answer, reply in (("0", "Invalid node number!"), ("11", "Invalid node number!"),
                              ("1", "Node is not available for chat!"),
                              ("2", "Chat request sent!"), ("3", "Chat request sent!")):
            self.ask_and_answer(1, answer, reply)
        _, after = self.board.usernet()
        for node in (2, 3):
            self.assertEqual(after[node]["partner"], 1)
            self.assertEqual(after[node]["raw"][:2] + after[node]["raw"][4:],
                             before[node]["raw"][:2] + before[node]["raw"][4:])
        self.assertEqual(after[1], before[1])

        # Node 2 is told at its next line input, in red, before the question.
        self.ask(2)
        self.nodes.wait_screen(2, lambda s: NOTICE in s and s.rstrip().endswith(PROMPT.rstrip()))
        # Its who list shows who asked: the partner's number after the status.
        self.assertIn("  2 *Available for Chat 1 ", self.nodes.screen_text(2))
        lines = self.nodes.screen(2)
        notice_row = next(i for i, line in enumerate(lines) if NOTICE in line)
        prompt_row = max(i for i, line in enumerate(lines) if PROMPT.rstrip() in line)
        self.assertLess(notice_row, prompt_row)
        self.assert_colour(2, NOTICE, (1, True))
        # Enter takes the default, node 1, which is running a door.
        self.nodes.keys(2, "Enter")
        self.nodes.wait_screen(2, lambda s: s.rstrip().endswith(
            PROMPT.rstrip() + "\nNode is not available for chat!\n<chatting>"))

        # Node 3 polled within the hour: no notice, though its partner word is set.
        self.ask_and_answer(3, "0", "Invalid node number!")

        # Leaving the chat withdraws the request: the partner word goes back to 0.
        for node in (2, 3):
            self.nodes.keys(node, "Escape")
            self.assertEqual(self.nodes.exit_code(node), 0)
        _, final = self.board.usernet()
        self.assertEqual(final[2]["partner"], 0)
        self.assertEqual(final[3]["partner"], 0)
        self.assertIn(b"\x1b[0;1;31m" + NOTICE.encode(), self.debug_log(2))
        self.assertEqual(self.debug_log(2).count(b"wants to CHAT"), 1)
        self.assertNotIn(b"wants to CHAT", self.debug_log(3))
        self.nodes.keys(1, "C-q")
        self.assertEqual(self.nodes.exit_code(1), 0)
        self.assertEqual(self.board.chat_records()[-1], (CODE_LEFT, 1))
        # None of the excursions sent anything to the chat file.
        self.assertEqual(sorted(self.board.chat_records()),
                         sorted([(CODE_ENTERED, n) for n in (1, 2, 3)] +
                                [(CODE_LEFT, n) for n in (1, 2, 3)]))

    def ask_and_answer(self, node, answer, reply):
        """Control-C on node, answer typed at the node-number question, the reply and the
        "<chatting>" line after it awaited."""
        self.ask(node)
        self.nodes.keys(node, answer, "Enter")
        self.nodes.wait_screen(node, lambda s: s.rstrip().endswith(
            PROMPT + answer + "\n" + reply + "\n<chatting>"))

    def set_usernet_record(self, node, status, name, in_use):
        """Writes a node record's status, name and in-use bit straight into the file."""
        (_, count, size), _ = self.board.usernet()
        bitmap = (count + 7) // 8
        at = 6 + 2 * bitmap + (node - 1) * size
        with open(self.board.path("USERNET.XXX"), "r+b") as f:
            f.seek(at)
            f.write(bytes([status]))
            f.seek(at + 4)
            f.write(name.ljust(26, b"\0"))
            bit_at = 6 + bitmap + (node - 1) // 8
            f.seek(bit_at)
            byte = f.read(1)[0]
            bit = 1 << ((node - 1) % 8)
            f.seek(bit_at)
            f.write(bytes([byte | bit if in_use else byte & ~bit]))

    def test_a_node_entering_sees_only_what_follows(self):
        self.start(1)
        self.start(2)
        self.nodes.wait_screen(1, entered(2))
        self.nodes.type(1, "before carol")
        self.nodes.type(2, "still before")
        self.nodes.wait_screen(1, "still before")

        self.start(3)
        for node in (1, 2):
            self.nodes.wait_screen(node, entered(3))
        self.nodes.type(1, "after carol")
        self.nodes.type(3, "carol here")
        self.nodes.type(2, "welcome")
        for node in (1, 2):
            self.nodes.wait_screen(node, "carol here")
        self.nodes.wait_screen(3, "welcome")
        screen3 = self.nodes.screen_text(3)
        self.assertNotIn("before", screen3)
        self.assertNotIn(entered(1), screen3)
        self.assertNotIn(entered(2), screen3)
        self.assertEqual(screen3.count("carol here"), 1)
        self.assertIn(entered(3), screen3)
        self.assert_colour(3, "after carol", other_colour(1))
        self.assert_colour(3, "welcome", other_colour(2))
        self.assert_colour(3, "carol here", OWN_COLOUR)
        self.assert_colour(1, "carol here", other_colour(3))
        self.assert_colour(2, "carol here", other_colour(3))
        for node in (3, 2, 1):
            self.nodes.keys(node, "C-q")
            self.assertEqual(self.nodes.exit_code(node), 0)

    def test_without_graphics_nodes_are_told_apart_by_number(self):
        for node in (1, 2):
            self.board.set_dat_line(node, 5, "0")  # local graphics off
        self.start(1, **self.debug_env(1))
        self.nodes.wait_screen(1, GRAPHICS_WARNING)
        self.start(2)
        self.nodes.wait_screen(1, entered(2))
        self.nodes.type(1, "one")
        self.nodes.wait_screen(2, "one")
        self.nodes.type(2, "two")
        self.nodes.wait_screen(1, "two")
        self.nodes.type(1, "three")
        self.nodes.wait_screen(2, "three")
        self.nodes.wait_screen(1, " (1) one (2) two (1) three")
        self.nodes.wait_screen(2, "one (2) two (1) three")
        for node in (2, 1):
            self.nodes.keys(node, "C-q")
            self.assertEqual(self.nodes.exit_code(node), 0)
        log = self.debug_log(1)
        self.assertIn(b" (1) one", log)
        self.assertNotIn(b"\x1b[", log)

    def test_a_session_ending_at_the_node_question_calls_no_node(self):
        # Node 1 is available for chat and is the question's default. The caller on node 2
        # is gone before answering: no request may be left in node 1's record.
        self.board.status(1, "A")
        self.start(2)
        self.ask(2)
        os.kill(self.nodes.pid(2), signal.SIGTERM)
        self.assertEqual(self.nodes.exit_code(2), 0)
        self.assertEqual(self.board.chat_records(), [(CODE_ENTERED, 2), (CODE_LEFT, 2)])
        _, recs = self.board.usernet()
        self.assertEqual(recs[1]["partner"], 0, "a caller who hung up called node 1 into chat")


class NodeColoursByNumber(ChatTest):
    """Nodes 6 and 7 of a seven-node board: the colours wrap around by number mod 7."""

    NODES = (6, 7)
    BOARD_NODES = 7

    def test_node_seven_is_red_and_node_six_the_default_colour(self):
        self.start(6, **self.debug_env(6))
        self.start(7, **self.debug_env(7))
        self.nodes.wait_screen(6, entered(7))
        self.nodes.type(6, "six speaks")
        self.nodes.type(7, "seven speaks")
        self.nodes.wait_screen(6, "seven speaks")
        self.nodes.wait_screen(7, "six speaks")
        self.nodes.wait_screen(7, "seven speaks")
        self.assert_colour(6, "seven speaks", (1, True))
        self.assert_colour(7, "six speaks", (7, False))
        self.assert_colour(7, "seven speaks", OWN_COLOUR)
        for node in (7, 6):
            self.nodes.keys(node, "C-q")
            self.assertEqual(self.nodes.exit_code(node), 0)
        self.assertIn(b"\x1b[0;1;31mseven speaks", self.debug_log(6))
        self.assertIn(b"\x1b[0msix speaks", self.debug_log(7))


class SharedFileMissing(unittest.TestCase):
    """The door without a node status file, or with a chat file it cannot open: a line
    says so, no chat takes place, the door closes down normally. Nobody types at the
    console; the debug log shows what the caller was sent. The file layer's
    3-second pause after the failed open is cut short by faketime where it is installed."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(DOOR):
            raise unittest.SkipTest("%s is not built" % DOOR)

    def setUp(self):
        self.board = Board(2)
        self.addCleanup(self.board.close)
        self.board.caller(1, 2)

    def run_door(self):
        """Runs node 1 in LOCAL mode with nobody at its console (a terminal of the test's
        that nobody types on); (exit code, debug log)."""
        log = os.path.join(self.board.run_dir, "cap1")
        console = ConsolePty()
        self.addCleanup(console.close)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZUL", "CAPFILE"))}
        env.update(ZULDEBUG="ON", CAPFILE=log, RETRY_COUNT="1", ZULCONSOLE=console.name)
        cmd = [DOOR, self.board.path("quorvil.cnf"), self.board.path("node1"), "LOCAL"]
        env = with_fake_clock(env, "+0 x50") or env
        r = subprocess.run(cmd, cwd=self.board.root, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        return r.returncode, read_or_none(log) or b""

    def test_no_node_status_file(self):
        os.remove(self.board.path("USERNET.XXX"))
        os.remove(self.board.path("QUORVIL.CHT"))
        code, log = self.run_door()
        self.assertEqual(code, 0)
        self.assertIn(b"\r\nCannot open USERNET file!\r\n", log)
        self.assertNotIn(b"<chatting>", log)
        self.assertFalse(os.path.exists(self.board.path("QUORVIL.CHT")))
        self.assertTrue(self.board.caller_log(1)[-2].endswith("(1) SYSOP Off Normally"))

    def test_chat_file_that_cannot_be_opened(self):
        os.remove(self.board.path("QUORVIL.CHT"))
        os.mkdir(self.board.path("QUORVIL.CHT"))
        code, log = self.run_door()
        self.assertEqual(code, 0)
        self.assertIn(b"\r\nCannot open CHATFILE!\r\n", log)
        self.assertNotIn(b"<chatting>", log)
        self.assertTrue(self.board.caller_log(1)[-2].endswith("(1) SYSOP Off Normally"))


if __name__ == "__main__":
    e2e_main.main()
