// Download security checks against PCBoard's download-path security list.
// Reading the
// list is the configuration reader's work; asking is the line editor's.
#include "sysop/download_security.h"

#include <cstring>
#include <string>

#include "door/readbas.h"
#include "door/users.h"
#include "platform/files.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/macros.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

namespace {

constexpr int16_t cant_open_security_list = 701;

// The path with "/" as "\", doubled separators and "." components dropped,
// upper-cased, so that no spelling of a directory slips past its entry.
// False for a name that must not be served at all: empty, "..", wildcards,
// control characters.
bool normal_path(std::string_view path, path_str& out) {
    out.clear();
    if (path.empty() || path.size() > size_t(path_max)) return false;
    std::string p;
    for (char c : path) {
        if (uint8_t(c) < 32 || c == '*' || c == '?') return false;
        p += c == '/' ? '\\' : c;
    }
    std::string result;
    size_t i = 0;
    if (p.size() >= 2 && p[1] == ':') {
        result = p.substr(0, 2);
        i = 2;
    }
    if (i < p.size() && p[i] == '\\') result += '\\';
    bool first = true;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '\\')
            ++i;
        size_t end = p.find('\\', i);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(i, end - i);
        i = end;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        if (!first) result += '\\';
        result += part;
        first = false;
    }
    if (first || p.back() == '\\') return false;  // a directory, no file
    out = result;
    upcase_str(out);
    return true;
}

// The file name: whatever follows the last separator or drive colon.
std::string_view name_of(std::string_view path) {
    size_t cut = path.find_last_of("\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Wipes a secret from memory once it has been compared.
template <int N>
void wipe(str<N>& s) {
    std::memset(&s[0], 0, s.size());
    s.clear();
}

}  // namespace

bool check_file_access(std::string_view path, std::string_view list_name) {
    path_str full;
    if (!normal_path(path, full)) return false;
    path_str dir = dir_part(full.view());
    std::string_view name = name_of(full.view());

    openfile(list_name);
    if (!reader.readbas_ok) cant_open(cant_open_security_list);
    while (!endfile()) {
        str<255> entry_dir;  // longer than any path kept: matches none
        str<255> pattern;
        int16_t level = 0;
        str<255> password;
        getdir(entry_dir);
        getdir(pattern);
        getnum(level);
        getdir(password);
        if (password.view() == "FREE" || password.view() == "NOTIME") password.clear();
        if (entry_dir.size() == 1 && entry_dir[0] == readbas_eof) break;
        bool every_dir = entry_dir.empty();
        if (!every_dir && entry_dir.view() != dir.view()) {
            wipe(password);
            continue;
        }
        bool every_file = pattern.empty() || pattern.view() == "*.*";
        if (every_file || wildcard_match(pattern.view(), name)) {
            closefile();
            path_str shown = every_file ? path_str(name) : path_str(pattern);
            bool ok = check_password(shown.view(), level, password.view(),
                                     "Insufficient Download Security for");
            wipe(password);
            return ok;
        }
        wipe(password);
    }
    closefile();
    return true;
}

bool check_password(std::string_view shown_name, int16_t needed, std::string_view password,
                    std::string_view refusal) {
    if (caller.security_level < needed) {
        msg.param3 = shown_name;
        log_event(std::string(refusal) + " ($3$)", true);
        pause_if_novice();
        return false;
    }
    if (password.empty()) return true;
    msg.param3 = shown_name;
    show_macro_text("$YELLOW$Enter password for ($3$) access: ");
    str<255> answer;
    read_line(answer, 20, false);
    new_line();
    if (answer.empty() || session.session_ended) {
        wipe(answer);
        return false;
    }
    upcase_str(answer);
    bool ok = answer.view() == password;
    wipe(answer);
    if (ok) return true;
    msg.param3 = shown_name;
    log_event("Incorrect password given for ($3$)", true);
    pause_if_novice();
    return false;
}

}  // namespace mardux
