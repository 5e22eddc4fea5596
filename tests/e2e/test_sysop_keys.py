#!/usr/bin/env python3
"""The sysop's keys at the local console of a real node: the chat door in LOCAL mode in a
tmux pane (80x30, the status line on rows 29 and 30), keys sent with send-keys as a
terminal sends them, the whole pane read with capture-pane. F9 switches the local
display off and on, Home shows the key help on the status rows and the next key the
normal form, Alt-X sets and clears the sysop flag shown after the logon time, and F5
gives a real shell on the console, after which the door takes its keys again.

Every wait polls for a condition with a deadline; nothing sleeps for a fixed time."""

import unittest

from chatlib import ROWS, Board, Nodes, missing_prerequisite
import e2e_main

NODE = 1
HELP_ROW1 = "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On"
HELP_ROW2 = "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat"
# Row 1 of the normal form: the program name ends in column 66, a space, the logon time
# (columns 68 to 72), then the sysop flag in column 73.
FLAG_COLUMN = 73


class SysopKeysTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        why = missing_prerequisite()
        if why:
            raise unittest.SkipTest(why)

    def setUp(self):
        self.board = Board(1)
        self.addCleanup(self.board.close)
        self.nodes = Nodes(self.board)
        self.addCleanup(self.nodes.close)
        self.board.caller(NODE, 2, "ALICE WARD")

    def start(self, **env):
        self.nodes.start(NODE, env)
        self.wait_status(lambda r1, r2: "(Home)=Help" in r2, "the normal status line")

    def pane(self):
        """Every row of the pane, trailing blanks removed."""
        out = self.nodes.tmux("capture-pane", "-p", "-t", self.nodes.target(NODE))
        rows = [line.rstrip() for line in out.split("\n")[:ROWS]]
        return rows + [""] * (ROWS - len(rows))

    def status_rows(self):
        rows = self.pane()
        return rows[ROWS - 2], rows[ROWS - 1]

    def wait_pane(self, condition, what):
        return self.nodes.wait(lambda: condition(self.pane()), what)

    def wait_status(self, condition, what):
        """Waits until condition(row 1, row 2) holds; the two status rows then."""
        def met(rows):
            pair = (rows[ROWS - 2], rows[ROWS - 1])
            return pair if condition(*pair) else None
        return self.wait_pane(met, what)

    def sysop_flag(self):
        row1 = self.status_rows()[0]
        return row1[FLAG_COLUMN - 1] if len(row1) >= FLAG_COLUMN else " "

    def test_f9_blanks_the_local_screen_and_brings_it_back(self):
        self.start()
        self.assertTrue(any(self.pane()[:ROWS - 2]), "the chat's banner is on the screen")
        self.nodes.keys(NODE, "F9")
        self.wait_pane(lambda rows: not any(rows), "a blank screen")
        self.nodes.keys(NODE, "F9")
        row1, _ = self.wait_status(lambda r1, r2: "(Home)=Help" in r2,
                                   "the status line back")
        self.assertIn("SYSOP", row1)
        self.assertIn("Quorvil", row1)
        # The chat goes on: typed text shows again.
        self.nodes.type(NODE, "back on")
        self.wait_pane(lambda rows: any("back on" in r for r in rows[:ROWS - 2]),
                       "the sysop's text in the chat area")

    def test_home_shows_the_key_help_and_another_key_the_normal_form(self):
        self.start()
        self.nodes.keys(NODE, "Home")
        row1, row2 = self.wait_status(lambda r1, r2: r1.startswith(HELP_ROW1),
                                      "the key help")
        self.assertEqual(row2, HELP_ROW2.rstrip())
        self.assertIn("v3.4", row1)
        # F1 does nothing, but brings the normal form back.
        self.nodes.keys(NODE, "F1")
        self.wait_status(lambda r1, r2: "(Home)=Help" in r2 and "N=Next" not in r1,
                         "the normal form after F1")

    def test_alt_x_sets_and_clears_the_sysop_flag(self):
        self.start()
        self.assertEqual(self.sysop_flag(), " ")
        self.nodes.keys(NODE, "M-x")
        self.nodes.wait(lambda: self.sysop_flag() == "X", "the sysop flag X")
        self.nodes.keys(NODE, "M-n")
        self.nodes.wait(lambda: self.sysop_flag() == "N", "the sysop flag N")
        self.nodes.keys(NODE, "M-x")
        self.nodes.wait(lambda: self.sysop_flag() == "X", "the sysop flag X again")
        self.nodes.keys(NODE, "M-x")
        self.nodes.wait(lambda: self.sysop_flag() == " ", "the sysop flag cleared")
        self.assertTrue(self.nodes.running(NODE))

    def test_f5_gives_a_shell_and_the_door_has_its_keys_after(self):
        self.start(COMSPEC="/bin/sh")
        self.nodes.keys(NODE, "F5")
        self.wait_pane(lambda rows: any("Type EXIT to return to Quorvil" in r for r in rows),
                       "the shell's notice")
        self.wait_pane(lambda rows: any("Sysop exited to DOS at" in r for r in rows),
                       "the line the caller is shown")
        # The shell has the terminal in its ordinary mode: it echoes and runs lines.
        self.nodes.tmux("send-keys", "-t", self.nodes.target(NODE), "-l",
                        "echo shell-$((6*7)); cd /")
        self.nodes.keys(NODE, "Enter")
        self.wait_pane(lambda rows: "shell-42" in rows, "the shell's answer")
        self.nodes.tmux("send-keys", "-t", self.nodes.target(NODE), "-l", "exit")
        self.nodes.keys(NODE, "Enter")
        self.wait_pane(lambda rows: any("Sysop back from DOS at" in r for r in rows),
                       "the door back from the shell")
        self.wait_pane(lambda rows: not any("shell-42" in r for r in rows),
                       "the shell's text gone from the redrawn screen")
        # Raw mode again: extended keys reach the door as sysop keys, not as text.
        self.nodes.keys(NODE, "Home")
        self.wait_status(lambda r1, r2: r1.startswith(HELP_ROW1), "the key help after the shell")
        self.nodes.type(NODE, "still here")
        self.wait_pane(lambda rows: any("still here" in r for r in rows[:ROWS - 2]),
                       "typed text in the chat after the shell")
        # Leaving the chat ends the door normally.
        self.nodes.keys(NODE, "C-q")
        self.assertEqual(self.nodes.exit_code(NODE), 0)


if __name__ == "__main__":
    e2e_main.main()
