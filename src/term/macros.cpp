// Macro substitution: one fixed table of names, scanned in order, each name
// replaced by a value of the call read from the PCBOARD.SYS image, the user
// record, PCBOARD.DAT and the message parameters. Colours come from the colour
// module; an acting macro leaves the text and is noted in the list returned,
// so expansion shows, asks and counts nothing itself.
#include "term/macros.h"

#include <string>
#include <string_view>

#include "comm/time_limit.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "term/colour.h"

namespace mardux {

macros_state conferences;

namespace {

constexpr uint16_t unlimited_kbytes = 32767;

// A macro's value: long enough for the paths that $R$, $@$ and $PLAY$ give.
using macro_value = path_str;

macro_value as_is(std::string_view v) {
    return macro_value(v);
}

macro_value trimmed(std::string_view v) {
    while (!v.empty() && uint8_t(v.back()) <= 32)
        v.remove_suffix(1);
    return macro_value(v);
}

macro_value number(int32_t v) {
    return insert_commas(long_to_str(v));
}

macro_value kbytes(int32_t v) {
    str<16> s = long_to_str(v);
    s += "k";
    return insert_commas(s);
}

macro_value bytes(const uint8_t* mbf_double) {
    return insert_commas(kbytes_text(mbf_double));
}

macro_value kbytes_left() {
    const int32_t today = mbf_double_to_long(caller.user_rec.daily_bytes);
    const int64_t allowance =
        int64_t(caller.pcb_sys.rec.download_limit.get()) + caller.user_rec.extra_dl_kbytes.get();
    int64_t left = (allowance * 1024 - today) / 1024;
    if (left < 0) left = 0;
    if (left > 65535) left = 65535;
    return kbytes(int32_t(left));
}

// Stores value in v; the entry is present.
template <typename T>
bool put(macro_value& v, const T& value) {
    v = value;
    return true;
}

// A setting read into the heap, trimmed; false when it is absent.
bool heap_setting(heap_str setting, macro_value& v) {
    if (setting == nullptr) return false;
    v = trimmed(heap_view(setting));
    return true;
}

// The values that take more than one expression or serve two names.
bool connect_speed(macro_value& v) {
    return put(v, trimmed(caller.pcb_sys.rec.connect_speed.raw()));
}

bool port_speed(macro_value& v) {
    if (caller.pcb_sys.rec.port_speed.raw() == "11520") return put(v, "115200");
    return put(v, trimmed(caller.pcb_sys.rec.port_speed.raw()));
}

bool byte_limit(macro_value& v) {
    if (uint16_t(caller.pcb_sys.rec.download_limit.get()) == unlimited_kbytes)
        return put(v, "Unlimited");
    return put(v, kbytes(caller.pcb_sys.rec.download_limit.get()));
}

bool bytes_left(macro_value& v) {
    if (uint16_t(caller.pcb_sys.rec.download_limit.get()) == unlimited_kbytes)
        return put(v, "Unlimited");
    return put(v, kbytes_left());
}

bool first_name(macro_value& v) {
    return put(v, as_is(session.user_first_name));
}

bool full_name(macro_value& v) {
    return put(v, as_is(session.user_full_name));
}

bool minutes_left(macro_value& v) {
    return put(v, number(caller.pcb_sys.rec.minutes_left.get()));
}

// Fills v with the value of an entry that is simply replaced; false leaves the
// name in the text (a setting that is absent).
using value_fn = bool (*)(macro_value& v);

struct macro_entry {
    std::string_view name;
    value_fn value;  // nullptr for the acting entries, which expand_entry handles
};

// The table's order is the order of processing: from $5W$ on with restarts,
// then $DISP- and the message parameters once, so text inside $2$..$4$ is
// never expanded.
constexpr macro_entry macros[] = {
    {"$DISP-", nullptr},
    {"$2$", [](macro_value& v) { return put(v, as_is(msg.param2)); }},
    {"$3$", [](macro_value& v) { return put(v, as_is(msg.param3)); }},
    {"$4$", [](macro_value& v) { return put(v, as_is(msg.param4)); }},
    {"$5W$", [](macro_value& v) { return put(v, insert_commas(word_to_str(msg.param5))); }},
    {"$6W$", [](macro_value& v) { return put(v, insert_commas(word_to_str(msg.param6))); }},
    {"$7L$", [](macro_value& v) { return put(v, number(msg.param7)); }},
    {"$8S$", [](macro_value& v) { return put(v, insert_commas(mbf_single_to_str(msg.param8))); }},
    {"$C$", connect_speed},
    {"$B$", port_speed},
    {"$N$", [](macro_value& v) { return put(v, number(board.com_port)); }},
    {"$R$", [](macro_value& v) { return put(v, as_is(session.door_res_name)); }},
    {"$@$", [](macro_value& v) { return put(v, as_is("@" + session.system_dir + "\\$DOOR.NAM")); }},
    {"$FIRST$", first_name},
    {"$SCRATCH$", [](macro_value& v) { return put(v, as_is(session.scratch_archive)); }},
    {"$MAIL$", [](macro_value& v) { return put(v, as_is(session.mail_archive)); }},
    {"$SYSOP$", [](macro_value& v) { return heap_setting(board.sysop_name, v); }},
    {"$NAME$", full_name},
    {"$CONF$", [](macro_value& v) { return put(v, number(caller.user_rec.conf_value)); }},
    {"$TIME$", minutes_left},
    {"$NODE$", [](macro_value& v) { return heap_setting(board.node_number, v); }},
    {"$CONFNUM$", [](macro_value& v) { return put(v, number(caller.current_conference)); }},
    {"@BOARDNAME@", [](macro_value& v) { return heap_setting(board.function_key_texts[0], v); }},
    {"@BYTELIMIT@", byte_limit},
    {"@BYTESLEFT@", bytes_left},
    {"@CITY@", [](macro_value& v) { return put(v, trimmed(caller.user_rec.city.raw())); }},
    {"@DATAPHONE@",
     [](macro_value& v) { return put(v, trimmed(caller.user_rec.data_phone.raw())); }},
    {"@DAYBYTES@", [](macro_value& v) { return put(v, bytes(caller.user_rec.daily_bytes)); }},
    {"@DLBYTES@", [](macro_value& v) { return put(v, bytes(caller.user_rec.total_dl_bytes)); }},
    {"@DLFILES@", [](macro_value& v) { return put(v, number(caller.user_rec.downloads.get())); }},
    {"@EXPDATE@",
     [](macro_value& v) { return put(v, yymmdd_to_date(caller.user_rec.expiration_date.raw())); }},
    {"@FIRST@", first_name},
    {"@HOMEPHONE@",
     [](macro_value& v) { return put(v, trimmed(caller.user_rec.home_phone.raw())); }},
    {"@INCONF@", [](macro_value& v) { return put(v, ""); }},  // no conference name is kept
    {"@LASTDATEON@",
     [](macro_value& v) { return put(v, yymmdd_to_date(caller.user_rec.date_last_on.raw())); }},
    {"@LASTTIMEON@",
     [](macro_value& v) { return put(v, as_is(caller.user_rec.time_last_on.raw())); }},
    {"@NUMCALLS@", [](macro_value& v) { return put(v, number(-1)); }},  // no message base
    {"@NUMTIMESON@", [](macro_value& v) { return put(v, number(caller.user_rec.times_on.get())); }},
    {"@SECURITY@", [](macro_value& v) { return put(v, number(caller.security_level)); }},
    {"@SYSDATE@", [](macro_value& v) { return put(v, date_text()); }},
    {"@SYSTIME@", [](macro_value& v) { return put(v, time_text()); }},
    {"@TIMELEFT@", minutes_left},
    {"@TIMELIMIT@",
     [](macro_value& v) { return put(v, number(caller.pcb_sys.rec.time_limit.get())); }},
    {"@TIMEUSED@", [](macro_value& v) { return put(v, number(minutes_used())); }},
    {"@UPBYTES@", [](macro_value& v) { return put(v, bytes(caller.user_rec.total_ul_bytes)); }},
    {"@UPFILES@", [](macro_value& v) { return put(v, number(caller.user_rec.uploads.get())); }},
    {"@USER@", full_name},
    {"$LASTMSGNO$", [](macro_value& v) { return put(v, number(0)); }},  // no message base
    {"$MSGCOUNT$", [](macro_value& v) { return put(v, "0"); }},         // no message base
    {"$YES$", [](macro_value& v) { return put(v, "YES"); }},
    {"$NO$", [](macro_value& v) { return put(v, "NO"); }},
    {"@EVENT@", [](macro_value& v) { return put(v, as_is(board.event_time)); }},
    {"$RED$", [](macro_value& v) { return put(v, colour_red()); }},
    {"$GREEN$", [](macro_value& v) { return put(v, colour_green()); }},
    {"$YELLOW$", [](macro_value& v) { return put(v, colour_yellow()); }},
    {"$BLUE$", [](macro_value& v) { return put(v, colour_blue()); }},
    {"$MAGENTA$", [](macro_value& v) { return put(v, colour_magenta()); }},
    {"$CYAN$", [](macro_value& v) { return put(v, colour_cyan()); }},
    {"$WHITE$", [](macro_value& v) { return put(v, colour_white()); }},
    {"$GRAY$", [](macro_value& v) { return put(v, colour_gray()); }},
    {"$DEFAULT$", [](macro_value& v) { return put(v, colour_by_index(0)); }},
    {"@CLS@", nullptr},
    {"$CLREOL$", nullptr},
    {"$NONSTOP$", nullptr},
    {"@MORE@", nullptr},
    {"@WAIT@", nullptr},
    {"$IFMEMBER-", nullptr},
    {"$PLAY$", [](macro_value& v) { return put(v, as_is(session.home_dir)); }},
    {"@X", nullptr},
    {"@BEEP@", nullptr},
    {"@BPS@", connect_speed},
};

constexpr int macro_count = int(std::size(macros));

// The position of a name in the table; a name that is not there fails to compile.
constexpr int macro_index(std::string_view name) {
    for (int i = 0; i < macro_count; ++i)
        if (macros[i].name == name) return i;
    throw "not a macro name";
}

constexpr int m_disp = macro_index("$DISP-");
constexpr int m_cls = macro_index("@CLS@");
constexpr int m_clreol = macro_index("$CLREOL$");
constexpr int m_nonstop = macro_index("$NONSTOP$");
constexpr int m_more = macro_index("@MORE@");
constexpr int m_wait = macro_index("@WAIT@");
constexpr int m_ifmember = macro_index("$IFMEMBER-");
constexpr int m_at_x = macro_index("@X");
constexpr int m_beep = macro_index("@BEEP@");
// The first entry that is scanned again after each expansion; the ones before
// it come last, once.
constexpr int first_rescanned = macro_index("$5W$");
// The scans of the table, from first_rescanned on, in one expansion.
constexpr int max_scans = 20;

void replace_name(str<255>& work, std::string_view name, std::string_view value) {
    work = replace_all(work, name, value);
}

// Replaces the characters from p to p + n - 1 by value, cut to 255.
void splice(str<255>& work, size_t p, size_t n, std::string_view value) {
    std::string s(work.view().substr(0, p));
    s += value;
    s += work.view().substr(p + n);
    work = s;
}

void erase_at(str<255>& work, size_t p) {
    splice(work, p, 1, {});
}

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "$IFMEMBER-" + digits + one character: "YES" or "NO " in place of the name.
void expand_ifmember(str<255>& work, size_t p) {
    const size_t name_length = 10;
    size_t q = p + name_length;
    int32_t conference = 0;
    while (q < work.size() && work[q] >= '0' && work[q] <= '9') {
        if (conference < 100000) conference = conference * 10 + (work[q] - '0');
        erase_at(work, q);
    }
    if (q < work.size()) erase_at(work, q);
    // A conference past the highest one, or no table at all, is one the caller
    // is not a member of; leaving the name would make every restart eat one
    // more character of the text behind it.
    bool member = false;
    if (conference <= conferences.highest_conf && conferences.conf_table != nullptr)
        member = (conferences.conf_table[119 + 5 * conference] & 0x80) != 0;
    splice(work, p, name_length, member ? "YES" : "NO ");
}

// "@X" + background + foreground digits, from the first one on; an invalid
// code is shown as typed with a lower-case "x" and ends the pass.
void expand_at_x(str<255>& work, size_t p) {
    for (;;) {
        if (p + 3 < work.size() && is_upper_hex(work[p + 2]) && is_upper_hex(work[p + 3])) {
            str<4> code = work.view().substr(p, 4);
            str<30> sequence = at_x_colour(code);
            replace_name(work, code, sequence);
            size_t next = work.view().find("@X", p + 1);
            if (next == std::string_view::npos) return;
            p = next;
        } else {
            work[p + 1] = 'x';
            return;
        }
    }
}

void note(macro_actions& found, macro_action a) {
    if (found.count < macro_actions::capacity) found.list[found.count++] = a;
}

void expand_entry(int i, str<255>& work, size_t p, macro_actions& found) {
    const std::string_view name = macros[i].name;
    switch (i) {
        case m_disp:
            return;
        case m_cls:
            replace_name(work, name, "\033[2J\f\r \r");
            note(found, macro_action::clear_screen);
            break;
        case m_nonstop:
            note(found, macro_action::nonstop);
            break;
        case m_more:
            note(found, macro_action::more);
            work.clear();
            break;
        case m_wait:
            note(found, macro_action::wait);
            work.clear();
            break;
        case m_ifmember:
            expand_ifmember(work, p);
            return;
        case m_at_x:
            expand_at_x(work, p);
            return;
        case m_beep:
            note(found, macro_action::bell);
            break;
        case m_clreol:
            replace_name(work, name, "\033[K");
            break;
        default: {
            macro_value value;
            if (macros[i].value != nullptr && macros[i].value(value))
                replace_name(work, name, value);
            return;
        }
    }
    // The acting macros leave no trace, however often they occur.
    replace_name(work, name, "");
}

bool try_entry(int i, str<255>& work, macro_actions& found) {
    size_t p = work.view().find(macros[i].name);
    if (p == std::string_view::npos) return false;
    expand_entry(i, work, p, found);
    return true;
}

}  // namespace

macro_actions expand_macros(str<255>& text) {
    macro_actions found;
    // Two scans of the text: a search for either character takes a call per character.
    if (text.view().find('$') == std::string_view::npos &&
        text.view().find('@') == std::string_view::npos)
        return found;
    if (session.debug_log_open && caller.pcb_sys.rec.language.c[0] != ' ' && text.at(0) == '{')
        return found;
    str<255> work = text;
    // A value may hold a macro of an entry already passed: after each
    // expansion but one of first_rescanned itself the scan starts over, while
    // scans are left.
    int scans = 1;
    int i = first_rescanned;
    while (i < macro_count) {
        if (try_entry(i, work, found) && i > first_rescanned && scans < max_scans) {
            ++scans;
            i = first_rescanned;
        } else {
            ++i;
        }
    }
    for (int k = 0; k < first_rescanned; ++k)
        try_entry(k, work, found);
    text = work;
    return found;
}

}  // namespace mardux
