// File flags: the session's list of file names the caller marked, filled from
// the stacked answers of line input. Nothing else in the door reads the list;
// the More prompt only hands its "F" answer over.
#include "term/file_flags.h"

#include "sys/utils.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

str<255> flagged_files;

void show_flags() {
    if (!flagged_files.empty()) {
        show_macro_text("Flagged files: ");
        show_line(flagged_files);
    } else {
        show_macro_line("No flags present.");
    }
}

void flag_files() {
    if (io.stacked_line.empty()) {
        show_flags();
        ask_or_none("Filename(s) to flag:", "(U)nflag, ");
    }
    upcase_str(io.stacked_line);
    next_word();
    if (io.input_line.empty()) return;
    if (io.input_line == "U") {
        unflag_files();
    } else {
        if (!flagged_files.empty()) flagged_files += ' ';
        unget_word();
        flagged_files += io.stacked_line;
        flagged_files = replace_all(flagged_files, ";", " ");
        trim_right(flagged_files);
        if (flagged_files.size() == flagged_files.capacity())
            show_macro_line(
                "WARNING:  Too many files flagged!  Please download before flagging any more.");
    }
    io.stacked_line.clear();
}

void unflag_files() {
    if (io.stacked_line.empty()) ask_or_none("Filename(s) to UNflag:", "(*)all, ");
    if (io.stacked_line == "*") {
        flagged_files.clear();
    } else {
        std::string list = " " + flagged_files;
        size_t at = list.find(" " + io.stacked_line);
        if (at != std::string::npos) {
            // `at` is where the name starts in the list; the blank before it goes too.
            size_t from = at > 0 ? at - 1 : 0;
            std::string kept = flagged_files.string();
            kept.erase(from, at - from + io.stacked_line.size());
            flagged_files = kept;
        } else {
            show_macro_text("No such flag: ");
            show_line(io.stacked_line);
        }
    }
    show_flags();
}

}  // namespace mardux
