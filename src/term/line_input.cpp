// The line editor and the stacked answers: a question's answer line is read
// into stacked_line, and each following question takes its next word, so a
// caller may type several answers at once. Before it waits, the editor polls
// for a chat request from another node; a redraw request repaints the prompt.
// The questions that show a prompt and read an answer are term/prompt's.
#include "term/line_input.h"

#include "comm/carrier.h"
#include "comm/console.h"
#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "comm/uart.h"
#include "state/board.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/message_params.h"
#include "sys/utils.h"
#include "term/output.h"

namespace mardux {

line_input_state answer_checks;

namespace {

// Codes the input filter drops unless no_input_filter is set.
bool filtered(uint8_t c) {
    return c <= 7 || (c >= 10 && c <= 12) || (c >= 14 && c <= 26) || c == 30 ||
           (c >= 128 && c <= 168) || (c >= 224 && c <= 246) || c >= 251;
}

void add_char(str<255>& buffer, int max_length, bool echo, uint8_t c) {
    // The editor passes only codes from 32 up, so with the filter on 32 to 127, 169 to 223 and 247
    // to 250 get through.
    if (!board.no_input_filter && filtered(c)) return;
    if (int(buffer.size()) >= max_length) {
        show_text("\a\x18\b \b");
        return;
    }
    if (console_where_x() >= 80) new_line();
    buffer += char(c);
    put_char(echo ? char(c) : '.');
}

// The cast keeps characters above 127 from counting as negative, and so as blanks, where char is
// signed.
bool is_blank_or_control(char c) {
    return uint8_t(c) <= 32;
}

void trim_both(str<255>& line) {
    size_t start = 0;
    while (start < line.size() && is_blank_or_control(line[start]))
        ++start;
    size_t end = line.size();
    while (end > start && is_blank_or_control(line[end - 1]))
        --end;
    line.assign(line.view().substr(start, end - start));
}

}  // namespace

void read_line(str<255>& buffer, int max_length, bool echo) {
    // The limit may not exceed what the buffer holds, or characters would be echoed without being
    // stored.
    if (max_length > 255) max_length = 255;
    str<255> saved = io.current_line;
    cursor_moved = false;
    if (io.line_count > page::redraw_at_start) redraw_prompt(saved);
    start_page();
    send_default_colour();
    put_text(buffer);
    if (hooks.before_answer) hooks.before_answer();

    uint8_t key = 0;
    do {
        // This comes before the redraw test because a warning wipes the prompt line and asks for a
        // redraw; the prompt and the text typed so far are then back before the wait for a key.
        time_warning();
        if (redraw_requested()) {
            redraw_prompt(saved);
            send_default_colour();
            put_text(buffer);
        }
        key = wait_key();
        send_default_colour();
        switch (key) {
            case 13:
            // Only 13 ends the line, so a line feed after a carriage return does not give a
            // second, empty answer.
            case 10:
            case no_key_code:
                break;
            case 8:
            case 127:
                if (!buffer.empty()) {
                    buffer.cut(buffer.size() - 1);
                    show_text("\b \b");
                }
                break;
            case 27:
                while (!buffer.empty()) {
                    buffer.cut(buffer.size() - 1);
                    show_text("\b \b");
                }
                break;
            case 9:
                // A tab adds at least one blank, then fills to a multiple of 4: length 5 becomes
                // 8, and 8 becomes 12. A full buffer ends the loop after one refused blank.
                do {
                    add_char(buffer, max_length, echo, ' ');
                } while (buffer.size() % 4 != 0 && int(buffer.size()) < max_length);
                break;
            case 11:
                purge_buffers();
                break;
            case lost_key_code:
                check_carrier();
                // A lost caller leaves this one character as the answer, replacing what was typed,
                // and current_line is not rebuilt.
                buffer = "\xE3";
                return;
            default:
                if (key >= 32)
                    add_char(buffer, max_length, echo, key);
                else
                    show_text("\x18\x18\x18\b\b\b   \b\b\b");
                break;
        }
    } while (key != 13 && !session.session_ended);

    str<255> line = saved;
    line += buffer;
    io.current_line = line;
    cursor_moved = false;
}

void read_answer(bool erase) {
    io.stacked_line.clear();
    read_line(io.stacked_line, 255, true);
    upcase_str(io.stacked_line);
    // The erase uses the full typed length, so it has to come before the NS ending is cut off.
    if (erase)
        erase_line(uint8_t(io.stacked_line.size()));
    else
        new_line();
    size_t pos = io.stacked_line.view().find(" NS");
    if (pos == std::string_view::npos) pos = io.stacked_line.view().find(";NS");
    // Only an ending counts: in "R 5 NS" the match is at 3 and 3 + 3 is the length 6, leaving "R
    // 5".
    if (pos != std::string_view::npos && pos + 3 == io.stacked_line.size()) {
        io.stacked_line.cut(pos);
        nonstop();
    }
}

str<255> split_word(str<255>& line) {
    trim_both(line);
    size_t n = 0;
    while (n < line.size() && !is_blank_or_control(line[n]) && line[n] != ';' && line[n] != ',')
        ++n;
    str<128> word = line.view().substr(0, n);
    // One separator goes with the word: "A;B C" gives "A" and leaves "B C", while ";5" gives an
    // empty word and leaves "5". A word over 128 characters is cut, but leaves the line whole.
    size_t drop = n < line.size() ? n + 1 : n;
    line.assign(line.view().substr(drop));
    return str<255>(word);
}

void next_word() {
    if (stopped_by_answer()) start_page();
    io.input_line.clear();
    io.input_line = split_word(io.stacked_line);
    io.input_value = digits_to_int(io.input_line);
}

// The separator comes back as a blank, so "A;B" becomes "A B". input_line keeps its word, so a
// second call would add it twice.
void unget_word() {
    if (!io.input_line.empty()) {
        str<255> line = io.input_line;
        line += ' ';
        line += io.stacked_line;
        io.stacked_line = line;
    }
    while (!io.stacked_line.empty() &&
           is_blank_or_control(io.stacked_line[io.stacked_line.size() - 1]))
        io.stacked_line.cut(io.stacked_line.size() - 1);
}

void redraw_prompt(std::string_view saved) {
    str<255> copy = saved;  // saved may be current_line itself
    io.pending_keys.clear();
    put_char('\r');
    put_text(copy);
    start_page();
}

void time_warning() {
    int16_t m = time_left();
    // Past the end the minutes left go negative: they all warn as the one "(0)".
    if (m < 0) m = 0;
    if (m == answer_checks.last_time_warning || session.door_mode != '-') return;
    // Stored even at 5 minutes or more, so if time is added, a later drop to the same minute warns
    // again.
    answer_checks.last_time_warning = m;
    if (m >= 5) return;
    erase_line(0);
    msg.param5 = uint16_t(m);
    show_door_text("$RED$Warning: Automatic disconnect in ($5W$) minute");
    show_line(m == 1 ? "! " : "s! ");
    ring_bell();
    request_redraw();
}

}  // namespace mardux
