// The pager works on line_count (state/io.h): above the page length a More
// prompt is due; the caller's answer goes on, stops the output, or makes it
// non-stop, and the input state and colour are put back after it. Answers
// pass the ZULXMORE translation; "?" is help, "F" flags. A display file's
// variant is chosen, then its lines go out one by one after a More check
// (@X codes, macros, help topics, the door result file); showing macro text,
// the questions, the download check and running commands are neighbours'.
#include "term/pager.h"

#include "comm/comm.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/colour.h"
#include "term/file_flags.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

namespace {

int page_length() {
    return caller.user_rec.page_length;
}

// While the count is no more than a screen could have rows, a screen built
// with cursor positioning is counted by where its cursor is.
constexpr int16_t most_rows_counted = 99;

// The caller can still read what is sent: sitting at the console, or on a
// line whose carrier holds.
bool caller_on_line() {
    return !pc::hangup_requested() && (session.local_session || comm_carrier());
}

}  // namespace

bool more_check() {
    str<255> saved_stack = io.stacked_line;
    str<255> saved_input = io.input_line;
    str<30> saved_colour = colours.current_colour;
    int16_t saved_errors = answer_checks.input_error_count;
    count_input_error(0);
    check_time_limit();
    if (output_stopped()) return true;
    // An ended session shows nothing more, but for the logoff to a caller
    // still on line (the sysop's disconnect or lock-out, not a hang-up).
    if (session.session_ended && !(session.logoff_output && caller_on_line())) return true;

    if (cursor_moved && console_where_y() > 1 && console_where_y() < caller_rows &&
        io.line_count > page::first_line && io.line_count <= most_rows_counted)
        io.line_count = int16_t(console_where_y());
    if (session.no_more_prompts) return false;
    if (io.line_count <= page_length() || page_length() <= 5) return false;

    bool stop = false;
    for (;;) {
        count_input_error(20);
        start_page();
        if (session.door_mode != 'K') show_time_left(false);
        pause_prompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
        start_page();
        next_word();
        uint8_t first = io.input_line.at(0);
        if (!session.session_ended && (first == 0 || first == 'Y')) break;
        if (!session.session_ended && first != 'N' && first != 'F' && first != '?') {
            unget_word();
            io.input_line = "NO";
            first = 'N';
        }
        if (first == 'N' || session.session_ended) {
            if (io.input_line.at(1) == 'S') {
                nonstop();
                break;
            }
            if (!io.stacked_line.empty()) saved_stack = io.stacked_line;
            stop = true;
            stop_output();
            break;
        }
        if (first == '?') {
            // The display's own More check resets the error count; this pause
            // keeps counting, so repeated help still reaches the limit.
            int16_t errors = answer_checks.input_error_count;
            show_help("ZULMORE");
            answer_checks.input_error_count = errors;
        } else {
            flag_files();
        }
    }

    answer_checks.input_error_count = saved_errors;
    io.stacked_line = saved_stack;
    io.input_line = saved_input;
    colours.current_colour = saved_colour;
    put_text(colours.current_colour);
    cursor_moved = false;
    return stop;
}

void count_input_error(int16_t limit) {
    if (limit <= 0) {
        answer_checks.input_error_count = 0;
        return;
    }
    ++answer_checks.input_error_count;
    if (answer_checks.input_error_count >= limit) {
        new_line();
        log_event("Excessive Input Errors!", true);
        session.session_ended = true;
    }
}

namespace {

constexpr uint16_t max_display_buffer = 4096;
// Longer lines go out in pieces; the room above it holds an @X code's sequence.
constexpr size_t max_piece = 250;

// One display in progress. Held by the call, not the module, because a More
// prompt inside a display can show help, which is another display.
struct display_state {
    int16_t handle = -1;
    dos_block buf = nullptr;
    uint16_t size = 0;   // bytes the buffer holds
    uint16_t count = 0;  // bytes of the last block read
    uint16_t pos = 0;    // next byte of the block
    str<255> line;
    int32_t line_number = 0;
    bool macros_on = true;
    display_mode mode = display_mode::ordinary;
    bool showing = true;  // help: false while looking for `topic`
    str<40> topic;
    bool finished = false;
};

// base + suffix, with the security variant tried first when the name part
// is long enough and its third character is a letter.
bool find_variant(std::string_view base, std::string_view suffix, path_str& found) {
    std::string name(base);
    name += suffix;
    std::string_view whole = name;
    size_t slash = whole.find_last_of("\\/");
    std::string_view file = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    size_t dot = file.find('.');
    std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
    size_t k = !suffix.empty() && suffix[0] == 'G' ? 4 : 3;
    if (stem.size() > k && uint8_t(stem[2]) > '9') {
        str<8> level = int_to_str(caller.security_level);
        std::string variant;
        if (slash != std::string_view::npos) variant = whole.substr(0, slash + 1);
        for (size_t i = level.size(); i < 3; ++i)
            variant += '0';
        variant += level.view().substr(level.size() > 3 ? level.size() - 3 : 0);
        variant += file.substr(3);
        if (dos_exists(variant)) {
            found = variant;
            return true;
        }
    }
    if (dos_exists(name)) {
        found = name;
        return true;
    }
    return false;
}

bool choose_file(std::string_view base, path_str& chosen) {
    if (session.graphics_on) {
        str<8> g_lang = "G";
        g_lang += caller.language_ext;
        if (find_variant(base, g_lang, chosen) || find_variant(base, "G", chosen)) return true;
    }
    return find_variant(base, caller.language_ext, chosen) || find_variant(base, "", chosen);
}

void rewind_file(display_state& d) {
    dos_lseek(d.handle, 0, 0);
    d.count = d.pos = 0;
    d.line.clear();
    // A help file that rewinds after the caller left would go round for ever.
    if (session.session_ended) d.finished = true;
}

// The text without blanks or control characters at either end.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && uint8_t(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

// A help file, one line: look for the topic, or show the topic's text.
void help_line(display_state& d) {
    std::string_view text = d.line.view();
    if (!d.showing) {
        if (d.line.at(0) == ':' && text.substr(1).starts_with(d.topic.view())) {
            d.showing = true;
            d.topic = text.substr(1);
        }
        return;
    }
    if (text.starts_with("~~")) {
        wait_enter();
        d.topic.clear();
        rewind_file(d);
        return;
    }
    if (d.line.at(0) == '~') {
        if (d.topic.empty())
            ask_none("Topic:");
        else
            ask_none("[" + d.topic + "] Subtopic:");
        str<255> answer = trimmed(io.stacked_line);
        upcase_str(answer);
        if (answer.empty() || session.session_ended) {
            d.finished = true;
            return;
        }
        if (!d.topic.empty()) d.topic += ' ';
        d.topic += answer;
        io.stacked_line.clear();
        d.showing = false;
        rewind_file(d);
        return;
    }
    if (d.line.at(0) == ':') return;  // the next topic's heading ends this one
    show_macro_text(d.line);
}

// Ordinary and help files: control lines, help topics, or the text itself.
void text_line(display_state& d) {
    if (d.macros_on && d.mode != display_mode::help) expand_and_act(d.line);
    if (d.line == "$NOMACS$")
        d.macros_on = !d.macros_on;
    else if (d.line == "$HELPFILE$")
        d.mode = display_mode::help;
    else if (d.mode == display_mode::help)
        help_line(d);
    else
        put_text(d.line);
}

// A remote caller does not see where the board keeps its files: "C:\PCB\X.ZIP" shows as "X.ZIP".
// From the drive letter through the path's last backslash; what stands
// before the drive letter and after the file name (the word's blank) stays.
void hide_path(str<255>& word) {
    std::string_view w = word.view();
    size_t colon = w.find(":\\");
    if (colon == std::string_view::npos) return;
    size_t from = colon > 0 ? colon - 1 : 0;
    size_t last = w.rfind('\\');
    word.assign(std::string(w.substr(0, from)) + std::string(w.substr(last + 1)));
}

// The door result file: word by word, DOS path separators, paths hidden from
// remote callers.
void result_line(display_state& d, bool end_line) {
    d.line += ' ';
    for (size_t i = 0; i < d.line.size(); ++i)
        if (d.line[i] == '/') d.line[i] = '\\';
    if (d.macros_on) expand_and_act(d.line);
    std::string_view text = d.line.view();
    size_t start = 0;
    while (start < text.size()) {
        size_t blank = text.find(' ', start);
        size_t end = blank == std::string_view::npos ? text.size() : blank + 1;
        str<255> word = text.substr(start, end - start);
        if (!session.local_session) hide_path(word);
        put_text(word);
        start = end;
    }
    if (end_line) new_line();
}

// A line without its line end: the last one of the file, or a piece of a long one.
void put_unended_line(display_state& d) {
    if (d.mode == display_mode::logoff) {
        if (d.line.empty()) return;
        if (d.line.at(0) == ';') d.line[0] = ' ';
        show_macro_text(d.line);
    } else if (d.mode == display_mode::door_result) {
        // Through the result handling too, so a path is hidden here as well.
        if (!d.line.empty()) result_line(d, false);
    } else {
        text_line(d);
    }
}

void put_piece(display_state& d) {
    if (more_check()) {
        d.finished = true;
    } else {
        put_unended_line(d);
    }
    d.line.clear();
}

// At each line feed.
void process_line(display_state& d) {
    ++d.line_number;
    if (more_check()) {
        d.finished = true;
        d.line.clear();
        return;
    }
    if (d.mode == display_mode::logoff) {
        if (d.line.at(0) == ';') d.line[0] = ' ';
        show_macro_text(d.line);
        new_line();
    } else if (d.mode == display_mode::door_result) {
        result_line(d, true);
    } else {
        text_line(d);
        if (d.showing && !d.finished) new_line();
    }
    d.line.clear();
}

void add_char(display_state& d, char c) {
    d.line += c;
    size_t n = d.line.size();
    if (n >= 4 && d.line[n - 4] == '@' && d.line[n - 3] == 'X') {
        str<4> code = d.line.view().substr(n - 4);
        str<30> sequence = at_x_colour(code);
        d.line.cut(n - 4);
        // A sequence cut short at the end of the line would garble the caller's screen.
        if (d.line.size() + sequence.size() > d.line.capacity()) put_piece(d);
        if (d.finished) return;
        d.line += sequence;
    }
    if (d.line.size() > max_piece) put_piece(d);
}

// A character that needs no look of its own: no line end, end-of-file mark or @.
bool plain_char(char c) {
    return c != '\r' && c != '\n' && c != 26 && c != '@';
}

// An @ among the line's last three characters may begin an @X code that the
// next character completes.
bool code_may_end(const display_state& d) {
    std::string_view tail = d.line.view();
    if (tail.size() > 3) tail.remove_prefix(tail.size() - 3);
    return tail.find('@') != std::string_view::npos;
}

// Takes the plain characters from the buffer at once, as far as the piece has room.
void add_plain_run(display_state& d) {
    const char* from = reinterpret_cast<const char*>(d.buf) + d.pos;
    size_t available = size_t(d.count - d.pos);
    size_t room = max_piece + 1 - d.line.size();
    size_t n = 0;
    while (n < available && n < room && plain_char(from[n]))
        ++n;
    d.line += std::string_view(from, n);
    d.pos = uint16_t(d.pos + n);
    if (d.line.size() > max_piece) put_piece(d);
}

void show_lines(display_state& d) {
    while (!d.finished) {
        if (d.pos >= d.count) {
            d.buf[0] = 26;  // a read of nothing leaves the end-of-file mark
            int32_t got = dos_read(d.handle, d.buf, d.size);
            d.count = got > 0 ? uint16_t(got) : 1;
            d.pos = 0;
        }
        if (plain_char(char(d.buf[d.pos])) && !code_may_end(d)) {
            add_plain_run(d);
            continue;
        }
        char c = char(d.buf[d.pos++]);
        if (c == '\r') continue;
        if (c == '\n') {
            process_line(d);
        } else if (c == 26) {
            put_unended_line(d);
            d.line.clear();
            if (d.finished || d.mode != display_mode::help || d.showing) break;
            show_line("Sorry, help topic not available.");
            d.topic.clear();
            d.showing = true;
            rewind_file(d);
        } else {
            add_char(d, c);
        }
    }
}

}  // namespace

void display_file(std::string_view base_name, display_mode mode) {
    if (more_check() || base_name.empty()) return;
    path_str chosen;
    if (!choose_file(base_name, chosen)) return;

    display_state d;
    d.handle = dos_open(chosen, 0);
    if (d.handle == -1) return;
    send_default_colour();
    int32_t size = dos_maxavail() / 4;
    if (size > max_display_buffer) size = max_display_buffer;
    if (size < 1) {
        log_event("Can't allocate DISPLAY_FILE buffer!", true);
        dos_close(d.handle);
        return;
    }
    dos_getmem(d.buf, uint16_t(size));
    d.size = uint16_t(size);
    d.mode = mode;
    if (mode == display_mode::help && !io.stacked_line.empty()) {
        d.showing = false;
        d.topic = io.stacked_line;
    }

    show_lines(d);

    dos_close(d.handle);
    dos_freemem(d.buf);
    if (hooks.draw_status) hooks.draw_status(session.status_form);
    if (redraw_requested()) start_page();
}

void show_file(std::string_view base_name) {
    str<128> saved = io.stacked_line;
    display_file(base_name, display_mode::ordinary);
    io.stacked_line = saved;
}

void show_help(std::string_view base_name) {
    if (hooks.set_activity) hooks.set_activity("Getting Help");
    display_file(base_name, display_mode::help);
}

void show_door_result() {
    if (session.door_res_name.empty() || !dos_exists(session.door_res_name)) return;
    ring_bell();
    display_file(session.door_res_name, display_mode::door_result);
    dos_delete(session.door_res_name);
    new_line();
}

}  // namespace mardux
