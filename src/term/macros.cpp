// Macro substitution: one fixed table of names, scanned in order, each name
// replaced by a value of the call read from the PCBOARD.SYS image, the user
// record, PCBOARD.DAT and the message parameters. Colours come from the colour
// module; the acting macros reach into the output core and the More prompt.
#include "term/macros.h"

#include <string>
#include <string_view>

#include "comm/console.h"
#include "comm/time_limit.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/result_files.h"
#include "door/session.h"
#include "door/users.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/more_prompt.h"
#include "term/output.h"

namespace mardux {

str<128> msg_param2;
str<128> msg_param3;
str<128> msg_param4;
uint16_t msg_param5 = 0;
uint16_t msg_param6 = 0;
int32_t msg_param7 = 0;
uint8_t msg_param8[4] = {};
const uint8_t* conf_table = nullptr;
int16_t highest_conf = 0;

namespace {

constexpr int macro_count = 71;

// The table's order is the order of processing: 4 to 70 with restarts, then
// the message parameters 0 to 3 once, so text inside $2$..$4$ is never expanded.
const char* const macro_names[macro_count] = {
    "$DISP-",      "$2$",          "$3$",         "$4$",        "$5W$",         "$6W$",
    "$7L$",        "$8S$",         "$C$",         "$B$",        "$N$",          "$R$",
    "$@$",         "$FIRST$",      "$SCRATCH$",   "$MAIL$",     "$SYSOP$",      "$NAME$",
    "$CONF$",      "$TIME$",       "$NODE$",      "$CONFNUM$",  "@BOARDNAME@",  "@BYTELIMIT@",
    "@BYTESLEFT@", "@CITY@",       "@DATAPHONE@", "@DAYBYTES@", "@DLBYTES@",    "@DLFILES@",
    "@EXPDATE@",   "@FIRST@",      "@HOMEPHONE@", "@INCONF@",   "@LASTDATEON@", "@LASTTIMEON@",
    "@NUMCALLS@",  "@NUMTIMESON@", "@SECURITY@",  "@SYSDATE@",  "@SYSTIME@",    "@TIMELEFT@",
    "@TIMELIMIT@", "@TIMEUSED@",   "@UPBYTES@",   "@UPFILES@",  "@USER@",       "$LASTMSGNO$",
    "$MSGCOUNT$",  "$YES$",        "$NO$",        "@EVENT@",    "$RED$",        "$GREEN$",
    "$YELLOW$",    "$BLUE$",       "$MAGENTA$",   "$CYAN$",     "$WHITE$",      "$GRAY$",
    "$DEFAULT$",   "@CLS@",        "$CLREOL$",    "$NONSTOP$",  "@MORE@",       "@WAIT@",
    "$IFMEMBER-",  "$PLAY$",       "@X",          "@BEEP@",     "@BPS@",
};

enum : int {
    m_disp = 0,
    m_cls = 61,
    m_clreol = 62,
    m_nonstop = 63,
    m_more = 64,
    m_wait = 65,
    m_ifmember = 66,
    m_at_x = 68,
    m_beep = 69,
};

constexpr uint16_t unlimited_kbytes = 32767;

str<128> as_is(std::string_view v) {
    return str<128>(v);
}

str<128> trimmed(std::string_view v) {
    while (!v.empty() && uint8_t(v.back()) <= 32)
        v.remove_suffix(1);
    return str<128>(v);
}

str<128> number(int32_t v) {
    return insert_commas(long_to_str(v));
}

str<128> kbytes(int32_t v) {
    str<16> s = long_to_str(v);
    s += "k";
    return insert_commas(s);
}

str<128> bytes(const uint8_t* mbf_double) {
    return insert_commas(kbytes_text(mbf_double));
}

str<128> bytes_left() {
    const int32_t today = mbf_double_to_long(user_rec.daily_bytes);
    const int64_t allowance =
        int64_t(pcb_sys.rec.download_limit.get()) + user_rec.extra_dl_kbytes.get();
    int64_t left = (allowance * 1024 - today) / 1024;
    if (left < 0) left = 0;
    if (left > 65535) left = 65535;
    return kbytes(int32_t(left));
}

// The value of an entry that is simply replaced; false leaves the name in the
// text (a setting that is absent).
bool macro_value(int i, str<128>& v) {
    const pcboard_sys_record& sys = pcb_sys.rec;
    switch (i) {
        case 1:
            v = as_is(msg_param2);
            break;
        case 2:
            v = as_is(msg_param3);
            break;
        case 3:
            v = as_is(msg_param4);
            break;
        case 4:
            v = insert_commas(word_to_str(msg_param5));
            break;
        case 5:
            v = insert_commas(word_to_str(msg_param6));
            break;
        case 6:
            v = number(msg_param7);
            break;
        case 7:
            v = insert_commas(mbf_single_to_str(msg_param8));
            break;
        case 8:
        case 70:
            v = trimmed(sys.connect_speed.raw());
            break;
        case 9:
            if (sys.port_speed.raw() == "11520")
                v = "115200";
            else
                v = trimmed(sys.port_speed.raw());
            break;
        case 10:
            v = number(com_port);
            break;
        case 11:
            v = as_is(door_res_name);
            break;
        case 12:
            v = as_is("@" + system_dir + "\\$DOOR.NAM");
            break;
        case 13:
        case 31:
            v = as_is(user_first_name);
            break;
        case 14:
            v = as_is(scratch_archive);
            break;
        case 15:
            v = as_is(mail_archive);
            break;
        case 16:
            if (sysop_name == nullptr) return false;
            v = trimmed(heap_view(sysop_name));
            break;
        case 17:
        case 46:
            v = as_is(user_full_name);
            break;
        case 18:
            v = number(user_rec.conf_value);
            break;
        case 19:
        case 41:
            v = number(sys.minutes_left.get());
            break;
        case 20:
            if (node_number == nullptr) return false;
            v = trimmed(heap_view(node_number));
            break;
        case 21:
            v = number(current_conference);
            break;
        case 22:
            if (board_name == nullptr) return false;
            v = trimmed(heap_view(board_name));
            break;
        case 23:
            if (uint16_t(sys.download_limit.get()) == unlimited_kbytes)
                v = "Unlimited";
            else
                v = kbytes(sys.download_limit.get());
            break;
        case 24:
            if (uint16_t(sys.download_limit.get()) == unlimited_kbytes)
                v = "Unlimited";
            else
                v = bytes_left();
            break;
        case 25:
            v = trimmed(user_rec.city.raw());
            break;
        case 26:
            v = trimmed(user_rec.data_phone.raw());
            break;
        case 27:
            v = bytes(user_rec.daily_bytes);
            break;
        case 28:
            v = bytes(user_rec.total_dl_bytes);
            break;
        case 29:
            v = number(user_rec.downloads.get());
            break;
        case 30:
            v = yymmdd_to_date(user_rec.expiration_date.raw());
            break;
        case 32:
            v = trimmed(user_rec.home_phone.raw());
            break;
        case 33:
            v.clear();
            break;  // the conference name is not kept by this system
        case 34:
            v = yymmdd_to_date(user_rec.date_last_on.raw());
            break;
        case 35:
            v = as_is(user_rec.time_last_on.raw());
            break;
        case 36:
            v = number(-1);
            break;  // no message base
        case 37:
            v = number(user_rec.times_on.get());
            break;
        case 38:
            v = number(security_level);
            break;
        case 39:
            v = date_text();
            break;
        case 40:
            v = time_text();
            break;
        case 42:
            v = number(sys.time_limit.get());
            break;
        case 43:
            v = number(minutes_used());
            break;
        case 44:
            v = bytes(user_rec.total_ul_bytes);
            break;
        case 45:
            v = number(user_rec.uploads.get());
            break;
        case 47:
            v = number(0);
            break;  // last message number: no message base
        case 48:
            v = "0";
            break;  // message count: no message base
        case 49:
            v = "YES";
            break;
        case 50:
            v = "NO";
            break;
        case 51:
            v = as_is(event_time);
            break;
        case 52:
            v = colour_red();
            break;
        case 53:
            v = colour_green();
            break;
        case 54:
            v = colour_yellow();
            break;
        case 55:
            v = colour_blue();
            break;
        case 56:
            v = colour_magenta();
            break;
        case 57:
            v = colour_cyan();
            break;
        case 58:
            v = colour_white();
            break;
        case 59:
            v = colour_gray();
            break;
        case 60:
            v = colour_by_index(0);
            break;
        case 67:
            v = as_is(home_dir);
            break;
        default:
            return false;
    }
    return true;
}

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
    if (conference <= highest_conf && conf_table != nullptr)
        member = (conf_table[119 + 5 * conference] & 0x80) != 0;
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

void expand_entry(int i, str<255>& work, size_t p) {
    const std::string_view name = macro_names[i];
    switch (i) {
        case m_disp:
            return;
        case m_cls:
            replace_name(work, name, "\033[2J\f\r \r");
            line_count = 1;
            break;
        case m_nonstop:
            line_count = -30000;
            break;
        case m_more:
            force_more();
            work.clear();
            break;
        case m_wait:
            wait_enter();
            work.clear();
            break;
        case m_ifmember:
            expand_ifmember(work, p);
            return;
        case m_at_x:
            expand_at_x(work, p);
            return;
        case m_beep:
            ring_bell();
            break;
        case m_clreol:
            replace_name(work, name, "\033[K");
            break;
        default: {
            str<128> value;
            if (macro_value(i, value)) replace_name(work, name, value);
            return;
        }
    }
    // The acting macros leave no trace, however often they occur.
    replace_name(work, name, "");
}

bool try_entry(int i, str<255>& work) {
    size_t p = work.view().find(macro_names[i]);
    if (p == std::string_view::npos) return false;
    expand_entry(i, work, p);
    return true;
}

}  // namespace

void expand_macros(str<255>& text) {
    if (text.view().find_first_of("$@") == std::string_view::npos) return;
    if (debug_log_open && pcb_sys.rec.language.c[0] != ' ' && text.at(0) == '{') return;
    str<255> work = text;
    int restarts = 1;
    for (int i = 4; i < macro_count; ++i) {
        if (!try_entry(i, work)) continue;
        if (i > 4 && restarts < 20) {
            ++restarts;
            i = 3;  // the loop's step brings it back to 4
        }
    }
    for (int i = 0; i <= 3; ++i)
        try_entry(i, work);
    text = work;
}

}  // namespace mardux
