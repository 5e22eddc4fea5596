#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/
and copies the door fixtures that are whole inputs of a target. Each input
follows the layout that its fuzz_<target>.cpp describes in its first comment.

Run it again after changing it and commit its output with it."""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "door")

ESC = b"\x1b"


def put(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def fixture(target, name, as_name=None):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(directory, as_name or name))


def console_settings(mono=False, rows=25, piece=128):
    """Settings byte: bit 0 monochrome, bits 1-2 rows, bits 3-7 piece length - 1."""
    rows_bits = {25: 0, 43: 1, 50: 2, 3: 3}[rows]
    return bytes([(1 if mono else 0) | rows_bits << 1 | (min(piece, 32) - 1) << 3])


def console():
    put("console", "colours_and_moves",
        console_settings(piece=32) + b"Hello\r\n" + ESC + b"[1;33;44mWorld" + ESC + b"[0m" +
        ESC + b"[10;5HX" + ESC + b"[3A" + ESC + b"[2B" + ESC + b"[4C" + ESC + b"[9D" +
        ESC + b"[;7H" + ESC + b"[5;300H" + ESC + b"[300;1H" + ESC + b"[2J")
    put("console", "monochrome",
        console_settings(mono=True, piece=5) + ESC + b"[37;44mgrey" + ESC + b"[34;47mreverse" +
        ESC + b"[5;1;31mblink" + ESC + b"[m")
    put("console", "three_rows_scroll",
        console_settings(rows=3, piece=3) + ESC + b"[99B" + ESC + b"[99Cend\r\nline\r\n" +
        b"x" * 170 + b"\b\b\b\a\r\n")
    put("console", "save_restore_split",
        console_settings(rows=50, piece=2) + ESC + b"[s" + ESC + b"[44;70H" + ESC + b"[u" +
        ESC + b"[2;4H" + ESC + b"[K" + ESC + b"[1;0;0;0;0;0;0;0;0;31;44m" +
        ESC + b"[2?!;3H" + ESC + b"[5zOK" + ESC)
    put("console", "bios_rows_43",
        console_settings(rows=43, piece=1) + ESC + b"[40;1Hbottom\r\n\n\n" + ESC + b"[1;65536H")


def keyboard():
    put("keyboard", "xterm_keys",
        b"\x00abc\r" + ESC + b"[A" + ESC + b"[B" + ESC + b"OP" + ESC + b"[15~" + ESC +
        b"[1;2P" + ESC + b"x" + "é½".encode() + b"\x7f\x00" + ESC + b"[[A" + ESC + b"[Z")
    put("keyboard", "linux_f11_f12", b"\x01" + ESC + b"[23~" + ESC + b"[24~" + ESC + b"[11;2~")
    put("keyboard", "added_sequence",
        b"\x02\x03" + ESC + b"[M" + b"\x3b" + ESC + b"[M" + ESC + b"[Mx" + ESC + b"[")
    put("keyboard", "long_unknown_and_paste",
        b"\x00" + ESC + b"[1;2;3;4;5;6;7;8;9;10;11;12q" + b"paste " * 30 + ESC + b"\r")
    put("keyboard", "cut_sequences", b"\x00" + ESC + b"[1\x08" + ESC + b"O\x80" + b"\xe2\x82" +
        b"a" + b"\xf0\x9f\x98\x80" + ESC)


def macros():
    put("macros", "names_and_params",
        b"Hello $FIRST$ @USER@ on $NODE$ $RED$red@X1Fx @X@@ $C$ $B$\0param two\0p3\0p4\0"
        b"JOHN DOE\0JOHN\02400")
    put("macros", "numbers_and_acting",
        b"$IFMEMBER-12Xrest $5W$ $6W$ $7L$ $8S$ @CLS@ $CLREOL$ @BEEP@ $NONSTOP$")
    put("macros", "params_not_expanded", b"$2$ $3$ $4$\0$3$@USER@\0$4$\0$2$")
    put("macros", "waits_and_dates",
        b"@MORE@ @WAIT@ @BYTELIMIT@ @BYTESLEFT@ @EXPDATE@ @SYSDATE@ @SYSTIME@ @TIMEUSED@")
    put("macros", "long_expansion", b"@USER@" * 40 + b"\0\0\0\0" + b"A" * 25)
    put("macros", "plain", b"no macros in this text at all")


def pcboard_sys():
    for name in ["pcboard.sys", "pcboard_1200.sys", "pcboard_128.sys", "pcboard_160.sys",
                 "pcboard_blank_name.sys", "pcboard_minus1.sys", "pcboard_user3.sys"]:
        fixture("pcboard_sys", name)


def chat_file():
    put("chat_file", "hello_from_two_nodes", b"H\x03i\x03 \x03H\x08o\x08\r\x08")
    put("chat_file", "entered_and_left", b"\x01\x08a\x08\x11\x08\x01\x03\x11\x03\x01\x63")
    put("chat_file", "torn_record", b"H\x03X")
    put("chat_file", "own_and_control_codes", b"x\x05y\x05\x00\x03\x07\x03\x1b\x03\x7f\x03\xff\x03")
    put("chat_file", "word_wrap", b"".join(bytes([c, 1]) for c in b"word " * 40))


def line_input():
    put("line_input", "typed_answer", b"\x0a\x01hello\r")
    put("line_input", "longer_than_asked", b"\x05\x01toolongtext\r")
    put("line_input", "edit_keys", b"\xff\x03\t\tabc\x08\x7f" + ESC + b"xyz" + ESC + b"[A\r")
    put("line_input", "preset_and_purge", b"\x14\x09abc\x0b\x15\r")
    put("line_input", "keys_run_out", b"\x03\x00ab")
    put("line_input", "no_echo_filtered", b"\x08\x04p\xc3\xa9ss\x01\x1a" + "π".encode() + b"\r")


def pcboard_dat():
    for name in ["pcboard.dat", "pcboard_range.dat", "pcboard_short.dat", "pcboard_v15.dat"]:
        fixture("pcboard_dat", name)


def readbas_op(op, arg):
    """A program byte: reader op (0..11) with its argument (0..21)."""
    return bytes([op + 12 * arg])


def readbas():
    every_reader = b"".join(readbas_op(op, arg) for op, arg in
                            [(0, 21), (1, 21), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 4)])
    fields = b"".join(readbas_op(op, arg) for op, arg in
                      [(8, 10), (9, 0), (10, 0), (9, 0), (8, 1), (8, 0), (1, 2), (0, 0)])
    with open(os.path.join(FIXTURES, "pcboard.dat"), "rb") as f:
        dat = f.read()
    put("readbas", "pcboard_dat_lines", every_reader + dat)
    put("readbas", "download_list",
        fields + b"C:\\PCB\\DL\\,*.ZIP,10,password\r\n# a comment\r\n  d:\\up\\\\,A*.*,200\n"
        b"x,,,\r\n" + b"y" * 80 + b",\x1a")
    put("readbas", "items_and_numbers",
        every_reader + b"  item # comment\r\n-1\r\n99999\r\n2147483648\r\nY\r\n\r\r\n"
        b"\tlast\x1atail")
    put("readbas", "range_check", readbas_op(2, 0) * 8 + b"40000\r\n")


def display_file():
    put("display_file", "ordinary",
        b"\x00\x00Hello @X1Fworld\r\n$NOMACS$\r\n@FIRST@ $NAME$\r\n$NOMACS$\r\n" + b"z" * 300 +
        b"\r\nlast line")
    put("display_file", "help_topics",
        b"\x0a\x04B\rA\r:A\r\nTopic A text\r\n~\r\n:B\r\nTopic B\r\n~~\r\n:C\r\nno end")
    put("display_file", "door_result", b"\x03\x00C:\\PCB\\FILE.ZIP uploaded\r\n/x/y.txt d:\\a\\b\r\n")
    put("display_file", "logoff_message", b"\x01\x00;logoff\r\nbye $NAME$ @WAIT@\r\n;")
    put("display_file", "more_prompts",
        b"\x14\x04N\rY\r" + b"".join(b"line %d\r\n" % i for i in range(40)))
    put("display_file", "helpfile_switch",
        b"\x24\x00$HELPFILE$\r\n~\r\n:A\r\ntext @MORE@\r\n")


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def telnet():
    put("telnet", "client_agrees",
        bytes([0, IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3]) + b"hi\r\n")
    put("telnet", "bsd_client",
        bytes([2, IAC, DO, 1, IAC, WILL, 31, IAC, WILL, 32, IAC, WILL, 24, IAC, WILL, 39,
               IAC, DO, 3, IAC, WILL, 34, IAC, SB, 31, 0, 80, 0, 24, IAC, SE]) + b"ab\r\0c")
    put("telnet", "refuses",
        bytes([15, IAC, DONT, 1, IAC, DONT, 3, IAC, WONT, 3, IAC, DO, 1, IAC, DONT, 1]))
    put("telnet", "data_255",
        bytes([3]) + b"x" + bytes([IAC, IAC, IAC, 241, IAC, 246, 13, IAC, 241, 10, 13, 0, 13]))
    put("telnet", "sub_cut", bytes([1, IAC, SB, 24, 1, IAC, IAC, IAC, 241, 65]))


def charset():
    put("charset", "box_and_accents", b"\x03" + "╔═╗ éàç │ ░▒▓".encode() + b"\xc9\xcd\xbb\x82")
    put("charset", "broken_utf8", b"\x00a\x80\xc3\xe2\x95b\xc0\xaf\xed\xa0\x80\xf0\x9f\x98\x80")
    put("charset", "ansi", b"\x07\x1b[1;33mHi\x1b[0m\r\n\x18\x18\b\b  \x1b7")
    put("charset", "controls", b"\x0f" + bytes(range(0, 32)) + b"\x7f\xff")


def drop_file():
    def lines(fields):
        return "".join("%s\r\n" % f for f in fields).encode("cp437")
    door32 = [2, 7, 115200, "Tiny Host 1.0", 3, "Bob Kendall", "bk", 20, 45, 1, 1]
    put("drop_file", "door32_socket", b"\x00" + lines(door32))
    put("drop_file", "door32_local_by_contents",
        b"\x03" + lines([0, 0, 0, "Host", 0, "", "Night Owl", 255, 99999, 0, 2]) + b"\x1a")
    door_sys = ["0"] * 52
    door_sys[0:4] = ["COM1:", "38400", "8", "1"]
    door_sys[9:11] = ["Carol Nunez", "Portland, OR"]
    door_sys[14], door_sys[18:22] = "30", ["60", "GR", "24", "Y"]
    door_sys[25], door_sys[35] = "4", "cn"
    put("drop_file", "door_sys_52", b"\x01" + lines(door_sys))
    put("drop_file", "door_sys_31_local", b"\x01" + lines(["COM0:"] + door_sys[1:19] + ["7E"] +
                                                        door_sys[20:31]))
    put("drop_file", "door_sys_bad_graphics", b"\x01" + lines(door_sys[:19] + ["XX"] +
                                                            door_sys[20:]))
    with open(os.path.join(FIXTURES, "pcboard.sys"), "rb") as f:
        put("drop_file", "pcboard_sys", b"\x02" + f.read())


def read_fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def users():
    """Record number byte, settings byte (bit 0 subscription, bits 1-2 status form), USERS."""
    whole = read_fixture("users")
    put("users", "caller_record_3", b"\x03\x00" + whole)
    put("users", "first_record_details_form", b"\x01\x06" + whole)
    put("users", "subscription_expired", b"\x02\x01" + whole[:400] +
        whole[400:585] + b"900101" + whole[591:])
    put("users", "beyond_the_end", b"\x03\x02" + read_fixture("users_short"))
    put("users", "torn_last_record", b"\x02\x04" + whole[:700])
    put("users", "no_caller", b"\x00\x00" + whole)


def usernet_file(count, records, version=145, size=104):
    """A node status file: header, two bitmaps (the in-use bits of `records`), records."""
    bitmap = (count + 7) // 8
    in_use = bytearray(bitmap)
    body = b""
    for node in range(1, count + 1):
        status, partner, name, city, activity = records.get(node, (0, 0, b"", b"", b""))
        if status:
            in_use[(node - 1) // 8] |= 1 << ((node - 1) % 8)
        body += (bytes([status, 0]) + partner.to_bytes(2, "little") + name.ljust(26, b"\0") +
                 city.ljust(25, b"\0") + activity.ljust(49, b"\0"))
    return (version.to_bytes(2, "little") + count.to_bytes(2, "little") +
            size.to_bytes(2, "little") + bytes(bitmap) + bytes(in_use) + body)


def usernet():
    """Node byte, letter byte, name, city, activity (each to a zero byte), the file."""
    two = {1: (ord("A"), 0, b"JOHN DOE", b"SOMEWHERE, XX", b""),
           2: (ord("N"), 1, b"JANE ROE", b"ELSEWHERE", b"In Quorvil chat")}
    put("usernet", "own_record_rewritten",
        b"\x01A\x00JOHN DOE\x00SOMEWHERE, XX\x00\x00" + usernet_file(10, two))
    put("usernet", "keep_status_activity",
        b"\x02\xff\x00JANE ROE\x00\x00Chatting \x00" + usernet_file(10, two))
    put("usernet", "node_beyond_count_rebuilt",
        b"\x0dC\x00A B\x00C\x00\x00" + usernet_file(10, two))
    put("usernet", "wrong_record_size", b"\x01A\x00X\x00Y\x00\x00" + usernet_file(8, two, size=100))
    put("usernet", "no_caller_clears", b"\x02 \x00\x00\x00\x00" + usernet_file(16, two))
    put("usernet", "short_header", b"\x01U\x00N\x00\x00\x00\x91\x00\x0a")
    put("usernet", "many_nodes_listed",
        b"\x03A\x00Z\x00\x00\x00" + usernet_file(
            40, {n: (ord("ADNUW"[n % 5]), n % 3, b"CALLER %d" % n, b"CITY", b"")
                 for n in range(1, 41)}))


def caller_line():
    """Settings byte (bit 0 the line editor, bit 1 echo), length asked, the caller's bytes."""
    put("caller_line", "typed_keys", b"\x00\x00hello\rworld\x11")
    put("caller_line", "ansi_keys",
        b"\x00\x00" + ESC + b"[A" + ESC + b"[B" + ESC + b"[C" + ESC + b"[D" + ESC + b"OP" +
        ESC + b"[15~" + ESC + b"[H" + ESC + b"[1;5C" + ESC)
    put("caller_line", "line_codes", b"\x00\x00\x13\x11\xe3\xff\x00\x03\x0b\r\n")
    put("caller_line", "answer_with_edits",
        b"\x03\x0aabc\x08\x7fd" + ESC + b"[Defgh\tijklmnop\r")
    put("caller_line", "answer_longer_than_asked", b"\x01\x04" + b"x" * 40 + b"\r")
    put("caller_line", "paste", b"\x00\x00" + b"0123456789" * 800)


def irc_line():
    """Room byte (room - 8), then one line as a server sends it."""
    put("irc_line", "privmsg", bytes([60]) + b":al!~a@h.test PRIVMSG #bbs :caf\xc3\xa9 \xc2\xa3 \xe2\x95\x94")
    put("irc_line", "tags_numeric", bytes([0]) + b"@time=2024-01-01T00:00:00Z :srv 353 me = #bbs :a @b +c")
    put("irc_line", "formatting", bytes([20]) + b"PRIVMSG #bbs :\x02b\x02 \x0304,12red\x03 \x04FF00FF,00FF00x\x0f\x1d\x1f")
    put("irc_line", "ctcp_action", bytes([30]) + b":x PRIVMSG #bbs :\x01ACTION waves \x01")
    put("irc_line", "latin1", bytes([8]) + b":x NOTICE #bbs :caf\xe9 \xc0\xaf \xed\xa0\x80")
    put("irc_line", "long_words", bytes([255]) + b"PRIVMSG #bbs :" + b"w\xc3\xa9rd " * 200 + b"x" * 600)
    put("irc_line", "many_params", bytes([1]) + b"X" + b"".join(b" p%d" % i for i in range(40)))


def main():
    console()
    keyboard()
    macros()
    pcboard_sys()
    chat_file()
    line_input()
    pcboard_dat()
    readbas()
    display_file()
    telnet()
    charset()
    drop_file()
    users()
    usernet()
    caller_line()
    irc_line()


if __name__ == "__main__":
    main()
