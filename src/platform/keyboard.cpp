// The PC keyboard over a terminal: bytes from the terminal's descriptor are
// decoded into PC key codes (a table of known sequences, longest match first,
// then the shapes of escape sequences) and queued. Opening and setting up the
// terminal, and what its description says about keys, is terminal.cpp's job.
#include "platform/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace pc {

namespace {

struct key_sequence {
    const char* seq;
    uint8_t scan;
};

// Scan codes of the extended keys.
constexpr uint8_t scan_ctrl_2 = 0x03, scan_shift_tab = 0x0F, scan_f1 = 0x3B, scan_f5 = 0x3F,
                  scan_f6 = 0x40, scan_f7 = 0x41, scan_f8 = 0x42, scan_f9 = 0x43, scan_f10 = 0x44,
                  scan_home = 0x47, scan_up = 0x48, scan_pgup = 0x49, scan_left = 0x4B,
                  scan_right = 0x4D, scan_end = 0x4F, scan_down = 0x50, scan_pgdn = 0x51,
                  scan_ins = 0x52, scan_del = 0x53, scan_shift_f1 = 0x54, scan_f11 = 0x85,
                  scan_f12 = 0x86, scan_shift_f11 = 0x87, scan_shift_f12 = 0x88;

// What xterm, the Linux console, screen, tmux and rxvt send (with the
// keypad in either mode), whatever the terminal's description says.
const key_sequence builtin_keys[] = {
    {"\033OP", scan_f1},
    {"\033OQ", scan_f1 + 1},
    {"\033OR", scan_f1 + 2},
    {"\033OS", scan_f1 + 3},
    {"\033[11~", scan_f1},
    {"\033[12~", scan_f1 + 1},
    {"\033[13~", scan_f1 + 2},
    {"\033[14~", scan_f1 + 3},
    {"\033[[A", scan_f1},
    {"\033[[B", scan_f1 + 1},
    {"\033[[C", scan_f1 + 2},
    {"\033[[D", scan_f1 + 3},
    {"\033[[E", scan_f5},
    {"\033[15~", scan_f5},
    {"\033[17~", scan_f6},
    {"\033[18~", scan_f7},
    {"\033[19~", scan_f8},
    {"\033[20~", scan_f9},
    {"\033[21~", scan_f10},
    {"\033[1;2P", scan_shift_f1},
    {"\033[1;2Q", scan_shift_f1 + 1},
    {"\033[1;2R", scan_shift_f1 + 2},
    {"\033[1;2S", scan_shift_f1 + 3},
    {"\033O2P", scan_shift_f1},
    {"\033O2Q", scan_shift_f1 + 1},
    {"\033O2R", scan_shift_f1 + 2},
    {"\033O2S", scan_shift_f1 + 3},
    {"\033[11;2~", scan_shift_f1},
    {"\033[12;2~", scan_shift_f1 + 1},
    {"\033[13;2~", scan_shift_f1 + 2},
    {"\033[14;2~", scan_shift_f1 + 3},
    {"\033[15;2~", scan_shift_f1 + 4},
    {"\033[17;2~", scan_shift_f1 + 5},
    {"\033[18;2~", scan_shift_f1 + 6},
    {"\033[19;2~", scan_shift_f1 + 7},
    {"\033[20;2~", scan_shift_f1 + 8},
    {"\033[21;2~", scan_shift_f1 + 9},
    {"\033[25~", scan_shift_f1 + 2},
    {"\033[26~", scan_shift_f1 + 3},
    {"\033[28~", scan_shift_f1 + 4},
    {"\033[29~", scan_shift_f1 + 5},
    {"\033[31~", scan_shift_f1 + 6},
    {"\033[32~", scan_shift_f1 + 7},
    {"\033[33~", scan_shift_f1 + 8},
    {"\033[34~", scan_shift_f1 + 9},
    {"\033[23;2~", scan_shift_f11},
    {"\033[24;2~", scan_shift_f12},
    {"\033[H", scan_home},
    {"\033OH", scan_home},
    {"\033[1~", scan_home},
    {"\033[7~", scan_home},
    {"\033[F", scan_end},
    {"\033OF", scan_end},
    {"\033[4~", scan_end},
    {"\033[8~", scan_end},
    {"\033[A", scan_up},
    {"\033OA", scan_up},
    {"\033[B", scan_down},
    {"\033OB", scan_down},
    {"\033[C", scan_right},
    {"\033OC", scan_right},
    {"\033[D", scan_left},
    {"\033OD", scan_left},
    {"\033[5~", scan_pgup},
    {"\033[6~", scan_pgdn},
    {"\033[2~", scan_ins},
    {"\033[3~", scan_del},
    {"\033[Z", scan_shift_tab},
};

// ESC[23~ and ESC[24~: Shift-F1 and Shift-F2 on the Linux console, F11 and F12 elsewhere.
const char* const f11_seq = "\033[23~";
const char* const f12_seq = "\033[24~";
bool linux_keys = false;

// PC scan codes of the letters A to Z, for Alt-letters.
const uint8_t letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct added_sequence {
    uint8_t len;
    char seq[key_sequence_max];
    uint8_t scan;
};
constexpr int added_max = 48;
added_sequence added[added_max];
int added_count = 0;

// The key queue: a ring of codes. Changed only by push_code and pop_code.
uint8_t queue[keyboard_queue_size];
int queue_head = 0;
int queue_count = 0;

// The sequence being decoded: it starts with ESC and is a prefix of a known
// sequence or of the shape of one. match_len > 0 when a prefix of it is a
// known sequence itself (kept for when the longer one does not come).
uint8_t pending[key_sequence_max];
int pending_len = 0;
int match_len = 0;
uint8_t match_scan = 0;
// A sequence too long to keep is being skipped up to its final byte.
bool discarding = false;

// A UTF-8 character being collected.
utf8_decoder utf8;

int input_fd = -1;
std::chrono::steady_clock::time_point last_input;
// The last look at the terminal, when it found nothing to read. A look costs a system call,
// and the output core looks once per text it sends; a key typed since then is seen at the
// next look that is due (the coarse clock's next step, a few milliseconds) or at the next
// idle wait, which always looks.
quiet_look terminal_quiet;

void push_code(uint8_t code) {
    if (queue_count >= keyboard_queue_size) return;
    queue[(queue_head + queue_count) % keyboard_queue_size] = code;
    ++queue_count;
}

uint8_t pop_code() {
    uint8_t code = queue[queue_head];
    queue_head = (queue_head + 1) % keyboard_queue_size;
    --queue_count;
    return code;
}

// push_code for each of n codes, in at most two copies: what the queue has
// no room for is dropped, as push_code drops it.
void push_codes(const uint8_t* codes, int n) {
    n = std::min(n, keyboard_queue_size - queue_count);
    const int at = (queue_head + queue_count) % keyboard_queue_size;
    const int first = std::min(n, keyboard_queue_size - at);
    std::memcpy(queue + at, codes, size_t(first));
    std::memcpy(queue, codes + first, size_t(n - first));
    queue_count += n;
}

// An extended key goes in whole or not at all, so a 0 is always followed by its scan code.
void push_extended(uint8_t scan) {
    if (queue_count > keyboard_queue_size - 2) return;
    push_code(0);
    push_code(scan);
}

void push_plain(uint8_t b) {
    if (b == 0x7F) {
        push_code('\b');
    } else if (b == 0) {
        push_extended(scan_ctrl_2);  // Ctrl-@ is Ctrl-2 on the PC
    } else {
        push_code(b);
    }
}

bool same(const uint8_t* a, int len, const char* b, int blen) {
    return len == blen && std::memcmp(a, b, size_t(len)) == 0;
}

bool starts(const uint8_t* a, int len, const char* b, int blen) {
    return len < blen && std::memcmp(a, b, size_t(len)) == 0;
}

// Looks up the pending bytes: `exact` gets the scan code of an equal
// sequence (0 for none); the result tells whether a longer one begins so.
bool lookup(uint8_t* exact) {
    *exact = 0;
    bool longer = false;
    auto check = [&](const char* seq, int len, uint8_t scan) {
        if (same(pending, pending_len, seq, len)) {
            if (*exact == 0) *exact = scan;
        } else if (starts(pending, pending_len, seq, len)) {
            longer = true;
        }
    };
    for (int i = 0; i < added_count; ++i)
        check(added[i].seq, added[i].len, added[i].scan);
    for (const key_sequence& k : builtin_keys)
        check(k.seq, int(std::strlen(k.seq)), k.scan);
    check(f11_seq, 5, linux_keys ? scan_shift_f1 : scan_f11);
    check(f12_seq, 5, linux_keys ? scan_shift_f1 + 1 : scan_f12);
    return longer;
}

bool is_letter(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

void feed_byte(uint8_t b);

// ASCII that is its own code: not NUL, ESC or DEL.
bool own_code(uint8_t b) {
    return b - 1u < 0x7Eu && b != 27;
}

void feed_bytes(const uint8_t* bytes, int n) {
    for (int i = 0; i < n;) {
        // Between sequences and characters, a run of such ASCII (typing, a paste)
        // goes into the queue as it is.
        if (pending_len == 0 && utf8.need == 0 && !discarding) {
            int run = i;
            for (;;) {
                run += int(byte_run_within<0x20, 0x7E>(bytes + run, size_t(n - run)));
                if (run == n || !own_code(bytes[run])) break;
                ++run;
            }
            push_codes(bytes + i, run - i);
            i = run;
            if (i == n) break;
        }
        feed_byte(bytes[i++]);
    }
}

// The ESC was not the start of a sequence: it is a key, the rest is typed anew.
void escape_was_a_key() {
    uint8_t rest[key_sequence_max];
    int n = pending_len - 1;
    std::memcpy(rest, pending + 1, size_t(n));
    pending_len = 0;
    match_len = 0;
    push_code(27);
    feed_bytes(rest, n);
}

// The longer sequence did not come: the known shorter one counts, the rest is typed anew.
void take_shorter_match() {
    uint8_t rest[key_sequence_max];
    int n = pending_len - match_len;
    std::memcpy(rest, pending + match_len, size_t(n));
    uint8_t scan = match_scan;
    pending_len = 0;
    match_len = 0;
    push_extended(scan);
    feed_bytes(rest, n);
}

// Decides what the pending sequence is after its newest byte.
void examine() {
    uint8_t scan;
    bool longer = lookup(&scan);
    if (scan != 0) {
        match_len = pending_len;
        match_scan = scan;
    }
    if (longer) return;
    if (scan != 0) {
        pending_len = 0;
        match_len = 0;
        push_extended(scan);
        return;
    }
    if (match_len > 0) {
        take_shorter_match();
        return;
    }
    if (pending_len == 1) return;
    uint8_t second = pending[1];
    uint8_t last = pending[pending_len - 1];
    if (pending_len == 2 && is_letter(second)) {
        pending_len = 0;
        push_extended(letter_scan[(second | 0x20) - 'a']);
        return;
    }
    if (second != '[' && second != 'O') {
        escape_was_a_key();
        return;
    }
    if (pending_len == 2) return;
    if (last >= 0x20 && last <= 0x3F) {
        if (pending_len >= key_sequence_max) {
            pending_len = 0;
            discarding = true;
        }
        return;
    }
    pending_len = 0;
    if (last >= 0x40 && last <= 0x7E) return;  // a sequence we do not know: dropped whole
    // A control or 8-bit byte cuts the sequence short; the byte itself counts.
    feed_byte(last);
}

void feed_byte(uint8_t b) {
    if (discarding) {
        if (b >= 0x20 && b <= 0x3F) return;
        discarding = false;
        if (b >= 0x40 && b <= 0x7E) return;
    }
    if (pending_len > 0) {
        pending[pending_len++] = b;
        examine();
        return;
    }
    // A character the PC cannot show, and a byte that is not UTF-8, give nothing.
    const int c = utf8_decode(utf8, b, utf8_overlong::taken);
    if (c == 27) {
        pending[0] = b;
        pending_len = 1;
        match_len = 0;
    } else if (c >= 0x80) {
        push_code(uint8_t(c));
    } else if (c >= 0) {
        push_plain(uint8_t(c));
    }
}

// The terminal is in the idle wait's set while the queue has room: a full
// queue leaves the rest in the terminal, and an unread terminal must not end
// every wait at once.
bool in_wait_set = false;

void follow_room() {
    bool want = input_fd >= 0 && queue_count < keyboard_queue_size;
    if (want == in_wait_set) return;
    if (want)
        wait_add_fd(input_fd);
    else
        wait_remove_fd(input_fd);
    in_wait_set = want;
}

// A sequence still pending once the escape delay passed is taken as typed.
void end_stale_sequence() {
    if ((pending_len > 0 || utf8.need > 0) && std::chrono::steady_clock::now() - last_input >=
                                                  std::chrono::milliseconds(escape_delay_ms)) {
        keyboard_flush();
    }
}

// Reads what the terminal has sent, and ends a pending sequence after the escape delay.
// `ready`: a poll has just found the terminal readable, so the first read needs no look.
void poll_input(bool ready = false) {
    terminal_quiet.clear();
    for (int reads = 0; input_fd >= 0 && reads < 16; ++reads) {
        pollfd p{input_fd, POLLIN, 0};
        const int r = reads == 0 && ready ? 1 : poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            terminal_quiet.note();
            break;
        }
        // A byte gives at most one code, so reading no more than the queue has
        // room for leaves the rest of a paste waiting in the terminal, not lost.
        size_t room = size_t(keyboard_queue_size - queue_count);
        if (room == 0) break;
        char buf[keyboard_queue_size];
        const size_t asked = room < sizeof buf ? room : sizeof buf;
        ssize_t n = read(input_fd, buf, asked);
        if (n > 0) {
            keyboard_feed(std::string_view(buf, size_t(n)));
            // Fewer bytes than asked for: the terminal had no more.
            if (size_t(n) < asked) {
                terminal_quiet.note();
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of input or a read error: the terminal is gone.
        keyboard_flush();
        keyboard_detach();
    }
    end_stale_sequence();
    follow_room();
}

}  // namespace

bool key_pressed() {
    if (queue_count > 0) return true;
    // No terminal (a headless sysop's screen) and no sequence begun: nothing can come.
    if (input_fd < 0 && pending_len == 0 && utf8.need == 0) return false;
    if (!terminal_quiet.holds() || pending_len > 0 || utf8.need > 0) poll_input();
    return queue_count > 0;
}

uint8_t read_key() {
    for (;;) {
        if (key_pressed()) {
            uint8_t code = pop_code();
            follow_room();
            return code;
        }
        if (input_fd < 0 && pending_len == 0 && utf8.need == 0) return 255;
        if (hangup_requested()) return 255;
        idle_wait(escape_delay_ms / 5);
    }
}

int take_typing(uint8_t* codes, int max) {
    int n = 0;
    // The codes from the head on that lie in one piece, then those after the ring's end.
    while (n < max && queue_count > 0) {
        const int piece = std::min({max - n, queue_count, keyboard_queue_size - queue_head});
        const uint8_t* from = queue + queue_head;
        int run = 0;
        for (;;) {
            run += int(byte_run_within<0x20, 0xFF>(from + run, size_t(piece - run)));
            if (run == piece || !typing_code(from[run])) break;
            ++run;
        }
        std::memcpy(codes + n, from, size_t(run));
        n += run;
        queue_head = (queue_head + run) % keyboard_queue_size;
        queue_count -= run;
        if (run < piece) break;
    }
    if (n > 0) follow_room();
    return n;
}

void keyboard_attach(int fd) {
    if (input_fd >= 0) keyboard_detach();
    input_fd = fd;
    terminal_quiet.clear();
    follow_room();
}

void keyboard_detach() {
    if (input_fd < 0) return;
    if (in_wait_set) wait_remove_fd(input_fd);
    in_wait_set = false;
    input_fd = -1;
}

void keyboard_service() {
    if (input_fd >= 0 && wait_found_quiet(input_fd)) {
        terminal_quiet.note();
        end_stale_sequence();
        follow_room();
        return;
    }
    poll_input(input_fd >= 0 && wait_found_ready(input_fd));
}

bool keyboard_attached() {
    return input_fd >= 0;
}

void keyboard_feed(std::string_view bytes) {
    last_input = std::chrono::steady_clock::now();
    feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

void keyboard_flush() {
    discarding = false;
    while (pending_len > 0) {
        if (match_len > 0) {
            take_shorter_match();
        } else if (pending_len == 2 && is_letter(pending[1])) {
            pending_len = 0;
            push_extended(letter_scan[(pending[1] | 0x20) - 'a']);
        } else {
            escape_was_a_key();
        }
    }
    utf8 = {};
}

int keyboard_pending_ms() {
    if (pending_len == 0 && utf8.need == 0) return -1;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - last_input);
    const int left = escape_delay_ms - int(waited.count());
    return left < 0 ? 0 : left;
}

void keyboard_clear() {
    queue_head = 0;
    queue_count = 0;
    pending_len = 0;
    match_len = 0;
    discarding = false;
    utf8 = {};
    follow_room();
}

int keyboard_queued() {
    return queue_count;
}

bool keyboard_add_sequence(std::string_view seq, uint8_t scan) {
    if (seq.size() < 2 || seq.size() >= size_t(key_sequence_max) || seq[0] != 27) return false;
    if (scan == 0 || added_count >= added_max) return false;
    added_sequence& a = added[added_count++];
    a.len = uint8_t(seq.size());
    std::memcpy(a.seq, seq.data(), seq.size());
    a.scan = scan;
    return true;
}

void keyboard_clear_sequences() {
    added_count = 0;
}

void keyboard_set_linux_keys(bool on) {
    linux_keys = on;
}

}  // namespace pc
