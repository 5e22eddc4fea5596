// The answer translation: the translation file maps an answer word, by the
// caller's security level, to a replacement that may show a file (DISP-) or
// run a command (EXEC-); the More prompt applies it to every answer.
#include "sysop/answer_translation.h"

#include "door/external_commands.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "sysop/download_security.h"
#include "term/activity_log.h"
#include "term/debug_log.h"
#include "term/line_input.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

namespace {

// The first word of the text (words are separated by blanks and control characters); removed.
str<255> take_word(str<255>& text) {
    trim_left(text);
    size_t n = 0;
    while (n < text.size() && text.at(n) > 32)
        ++n;
    str<255> word = text.view().substr(0, n);
    text.assign(text.view().substr(n));
    trim_left(text);
    return word;
}

// The replacement of input_line by the first line that fits the caller's level.
bool find_translation(std::string_view file_name, str<255>& replacement) {
    text_file f;
    assign_text(f, file_name);
    if (reset_text(f) != 0) return false;
    io.comment_char = ';';
    bool found = false;
    str<255> line;
    while (!found && readln_text(f, line)) {
        trim_left(line);
        int comment = char_pos(';', line);
        if (comment > 0) line.cut(size_t(comment - 1));
        trim_right(line);
        if (line.empty()) continue;
        int32_t level = digits_to_long(take_word(line));
        str<255> from = take_word(line);
        if (caller.security_level >= level && from == io.input_line) {
            replacement = line;
            found = true;
        }
    }
    close_text(f);
    return found;
}

}  // namespace

void disp_request(std::string_view name) {
    path_str file = name;
    if (dos_exists(file) && check_file_access(file, heap_view(board.dl_security_file)))
        show_file(file);
    else
        log_event("Rejected DISP request: " + file, true);
}

void xlat_answer(std::string_view base_name) {
    next_word();
    if (io.input_line.empty() || base_name.empty()) {
        unget_word();
        return;
    }
    std::string name(base_name);
    name += caller.language_ext.view();
    if (!dos_exists(name)) name = base_name;
    str<255> replacement;
    if (!dos_exists(name) || !find_translation(name, replacement)) {
        unget_word();
        return;
    }

    if (session.debug_log_open)
        writeln_text(debug_log, "[xlat: from=" + io.input_line + " to=" + replacement + " " +
                                    io.stacked_line.string() + "]");
    std::string_view text = replacement.view();
    if (text.ends_with(";NS") || text.ends_with(" NS")) {
        replacement.cut(replacement.size() - 3);
        nonstop();
    }
    io.input_line = replacement;

    if (replacement.view().starts_with("DISP-")) {
        str<255> rest = replacement.view().substr(5);
        str<255> file = split_word(rest);
        disp_request(file);
        if (output_stopped()) wait_enter();
        io.input_line = rest;
    } else if (replacement.view().starts_with("EXEC-")) {
        // The caller's words go to the runner apart from the sysop's command,
        // so it passes them as plain arguments that cannot change what runs.
        str<128> caller_words = io.stacked_line;
        io.stacked_line = "/";
        run_command(replacement.view().substr(5), caller_words);
        io.input_line = "/";
    }
    unget_word();
}

}  // namespace mardux
