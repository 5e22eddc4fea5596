// External commands: the sysop's command line is expanded, quoted and handed
// to the command interpreter while the serial channel and the console
// terminal are given back; PCBoard's files go out and come back in when
// EXECSAVE asks for it. Showing $DOOR.RES is the display module's business.
#include "door/external_commands.h"

#include "comm/comm.h"
#include "door/pcboard_sys.h"
#include "door/result_files.h"
#include "door/users.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/str.h"
#include "term/activity_log.h"
#include "term/output.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

namespace {

constexpr size_t max_command_tail = 125;
const char* const interpreter_switches = "/e:1000 /c ";

bool plain_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ',' || c == ':' || c == '+' || c == '=' || c == '/' || c == '-' ||
           c == '%';
}

// One word as a literal argument of the shell: as it is when it holds only
// harmless characters, otherwise in single quotes.
void append_quoted_word(std::string& out, std::string_view word) {
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && plain_char(c);
    if (plain) {
        out += word;
        return;
    }
    out += '\'';
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

// Outside text as the shell must see it: blanks still part words, as a DOS
// command tail would, but every word is one literal argument.
void append_quoted(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            out += ' ';
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        append_quoted_word(out, text.substr(i, end - i));
        i = end;
    }
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@';
}

// Length of a macro-shaped token at text[i] ("$NAME$", "@USER@"), 0 if none.
size_t token_length(std::string_view text, size_t i) {
    char delimiter = text[i];
    if (delimiter != '$' && delimiter != '@') return 0;
    size_t j = i + 1;
    while (j < text.size() && text[j] != delimiter && name_char(text[j]))
        ++j;
    if (j >= text.size() || text[j] != delimiter || j == i + 1) return 0;
    return j - i + 1;
}

// The macros whose values name files: a command run on Linux gets the Linux
// path of the file ("@" and a path for $@$, a response file).
constexpr std::string_view file_macros[] = {"$R$", "$@$", "$SCRATCH$", "$MAIL$", "$PLAY$"};

bool names_a_file(std::string_view token) {
    for (std::string_view m : file_macros)
        if (token == m) return true;
    return false;
}

std::string linux_value(std::string_view value) {
    if (value.empty()) return {};
    if (value.front() == '@') {
        std::string response = "@";
        response += pc::linux_path(value.substr(1));
        return response;
    }
    return pc::linux_path(value);
}

}  // namespace

std::string command_line_for(std::string_view command, std::string_view caller_words,
                             std::string& expanded) {
    // Each macro is expanded on its own, so that its value (a caller's name,
    // a path) can be quoted as a whole; the sysop's own text goes as written.
    std::string safe;
    expanded.clear();
    size_t i = 0;
    while (i < command.size()) {
        size_t n = token_length(command, i);
        if (n == 0) {
            safe += command[i];
            expanded += command[i];
            ++i;
            continue;
        }
        str<255> value = command.substr(i, n);
        expand_and_act(value);
        if (value.view() == command.substr(i, n)) {
            safe += value.view();
        } else if (names_a_file(command.substr(i, n))) {
            append_quoted_word(safe, linux_value(value.view()));
        } else {
            append_quoted(safe, value.view());
        }
        expanded += value.view();
        i += n;
    }
    if (!caller_words.empty()) {
        safe += ' ';
        expanded += ' ';
        append_quoted(safe, caller_words);
        expanded += caller_words;
    }
    return safe;
}

namespace {

// What every external command goes through once its two lines are known:
// `shown` as the door logs and measures it, `line` as the interpreter gets it.
void run_prepared(const std::string& shown, const std::string& line) {
    if (session.debug_log_open) show_line("COMMAND: " + shown);

    std::string tail = interpreter_switches + shown;
    if (tail.size() > max_command_tail) {
        log_event("WARNING: COMMAND LINE TOO LONG!", true);
        log_event(tail, true);
        log_event("PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.", true);
        return;
    }

    // PCBOARD.SYS is PCBoard's only in door mode; LOCAL mode never writes it.
    bool exec_save = pc::env_get("EXECSAVE") == "ON" && !session.local_mode;
    if (exec_save) {
        save_user();
        write_pcboard_sys();
    }

    comm_close();
    pc::terminal_suspend();
    pc::run_command(session.comspec.view(), interpreter_switches + line);
    pc::terminal_resume();
    comm_open();

    if (exec_save) {
        read_pcboard_sys();
        load_user();
    }
    if (session.debug_log_open) show_line("[BACK FROM SHELL]");
    start_page();
    read_door_cmd();
    if (hooks.draw_status) hooks.draw_status(session.status_form);
    show_door_result();
}

}  // namespace

void run_command(std::string_view command, std::string_view caller_words) {
    comm_drain();
    std::string expanded;
    std::string line = command_line_for(command, caller_words, expanded);
    run_prepared(expanded, line);
}

void run_batch_file(std::string_view dos_name) {
    comm_drain();
    // The interpreter reads the batch file itself, as COMMAND /C does, so it
    // needs no execute permission; the path is one quoted word.
    std::string line = ". ";
    append_quoted_word(line, pc::linux_path(dos_name));
    run_prepared(std::string(dos_name), line);
}

}  // namespace mardux
