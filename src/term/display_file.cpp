// Chooses the variant of a display file and shows it line by line with its
// macros and More checks. Not built yet: help topics (mode 4), the door
// result file (mode 5), "$NOMACS$" / "$HELPFILE$", splitting lines beyond 250
// characters, and the command translation file.
#include "term/display_file.h"

#include "door/pcboard_sys.h"
#include "door/session.h"
#include "door/users.h"
#include "sys/dos_file.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/line_input.h"
#include "term/more_prompt.h"
#include "term/output.h"

namespace mardux {

namespace {

// base + suffix, with the security variant tried first when the name part
// is long enough and its third character is a letter.
bool find_variant(std::string_view base, std::string_view suffix, str<50>& found) {
    str<50> name = base;
    name += suffix;
    std::string_view whole = name.view();
    size_t slash = whole.find_last_of("\\/");
    std::string_view file = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    size_t dot = file.find('.');
    std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
    size_t k = !suffix.empty() && suffix[0] == 'G' ? 4 : 3;
    if (stem.size() > k && uint8_t(stem[2]) > '9') {
        str<8> level = int_to_str(security_level);
        str<50> variant;
        if (slash != std::string_view::npos) variant = whole.substr(0, slash + 1);
        for (size_t i = level.size(); i < 3; ++i) variant += '0';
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

}  // namespace

void display_file(std::string_view base_name, int mode) {
    if (more_check() || base_name.empty()) return;
    str<50> chosen;
    str<8> g_lang = "G";
    g_lang += language_ext;
    bool found = false;
    if (graphics_on) found = find_variant(base_name, g_lang, chosen) || find_variant(base_name, "G", chosen);
    if (!found) found = find_variant(base_name, language_ext, chosen) || find_variant(base_name, "", chosen);
    if (!found) return;

    text_file f;
    assign_text(f, chosen);
    if (reset_text(f) != 0) return;
    send_default_colour();
    str<255> line;
    while (readln_text(f, line)) {
        if (more_check()) break;
        if (mode == 2) {
            if (line.at(0) == ';') line[0] = ' ';
            show_macro_text(line);
            new_line();
        } else {
            show_macro_line(line);
        }
    }
    close_text(f);
}

void show_file(std::string_view base_name) {
    str<128> saved = stacked_line;
    display_file(base_name, 1);
    stacked_line = saved;
}

}  // namespace mardux
