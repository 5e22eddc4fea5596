// The node status file shared with PCBoard on every node: this node's own
// record, the in-use bitmap under a one-byte lock, and the who list with its
// idle column taken from the date stamps of the nodes' caller logs.
#include "door/node_status.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/macros.h"
#include "term/output.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

namespace {

// The who list reads the in-use map into this buffer: room for 1008 nodes.
constexpr uint16_t who_map_size = 126;

// One row of the letter-to-text table; node_status_text scans the rows and matches on the letter,
// so the order of rows has no effect.
struct status_text {
    uint8_t letter;
    const char* text;
};
// The row with letter 0 is a real entry, not an end mark: a cleared record's status 0 reads as
// "Node unavailable".
const status_text node_status_texts[20] = {
    {' ', "No caller online"},     {'A', "Available for Chat"},  {'B', "Remote Drop to DOS"},
    {'C', "Chatting with Sysop"},  {'D', "Running a DOOR"},      {'E', "Entering a Message"},
    {'G', "Group Chat"},           {'L', "Auto Logoff Pending"}, {'M', "Broadcast Message"},
    {'N', "Chatting with Node#"},  {'O', "Logging Into System"}, {'P', "Paging the Sysop"},
    {'R', "Chat Request Sent"},    {'S', "Answering Script"},    {'T', "Transfering a File"},
    {'U', "Unavailable for Chat"}, {'W', "Waiting for Node#"},   {'X', "Drop to DOS Pending"},
    {'Y', "No caller this node"},  {0, "Node unavailable"},
};

uint16_t own_node_number() {
    return uint16_t(digits_to_int(heap_view(board.node_number)));
}

// Mode 2 opens for reading and writing. A file just created is empty, so the caller's header read
// comes back short and that leads to build_usernet_file.
int16_t open_or_create(std::string_view name) {
    if (dos_exists(name)) return dos_open(name, 2);
    return dos_create(name);
}

// Writes a header for a file that holds `k` nodes, rounded up to tens, with empty bitmaps and
// records.
void build_usernet_file(int16_t h, uint16_t k) {
    // Rounding up in whole tens: k = 10 gives (10 + 9) / 10 * 10 = 10, k = 11 gives 20.
    uint16_t count = uint16_t((k + 9) / 10 * 10);
    // The shared header is filled before anything is written, because node_record_offset below
    // works out its positions from these fields.
    this_node.usernet_header.version = usernet_version;
    this_node.usernet_header.node_count = count;
    this_node.usernet_header.record_size = node_record_size;
    dos_lseek(h, 0, 0);
    dos_write(h, &this_node.usernet_header, sizeof this_node.usernet_header);
    uint8_t zero = 0;
    // Two bitmaps follow the header directly, so no seek is needed: 20 nodes take 3 bytes each, 6
    // zero bytes in all.
    for (uint16_t i = 0; i < 2 * usernet_bitmap_size(count); ++i)
        dos_write(h, &zero, 1);
    node_record empty = {};
    for (uint16_t node = 1; node <= count; ++node) {
        dos_lseek(h, node_record_offset(node), 0);
        dos_write(h, &empty, sizeof empty);
    }
}

// False on a short or failed read. The offset comes from this_node.usernet_header, which must
// already match the open file.
bool read_node_record(int16_t h, uint16_t node, node_record& rec) {
    dos_lseek(h, node_record_offset(node), 0);
    return dos_read(h, &rec, sizeof rec) == int16_t(sizeof rec);
}

// Nodes count from 1 and bits from the lowest: node 10 is byte 1, bit 1. The caller keeps node
// within the buffer.
bool map_bit(const uint8_t* map, uint16_t node) {
    return (map[(node - 1) / 8] & (1u << ((node - 1) % 8))) != 0;
}

// The values for $2$ and $3$ go into msg before the text that names them is shown.
void show_node_line(uint16_t node, const node_record& rec) {
    const who_line line = who_list_line(node, rec, node_idle_text(node));
    msg.param2 = line.number;
    show_macro_text("$RED$$2$ ");
    if (line.available)
        show_macro_text("$WHITE$*");
    else
        show_text(" ");
    std::string column = "$GREEN$";
    column += line.status.view();
    show_macro_text(column);
    msg.param3 = line.name;
    show_macro_text("  $CYAN$$3$");
    if (!line.city.empty()) show_text(std::string(" - ") + std::string(line.city.view()));
    if (session.local_session || session.graphics_on) clear_to_eol();
    new_line();
}

}  // namespace

// A letter that is not in the table gives an empty view.
std::string_view node_status_text(uint8_t letter) {
    for (const status_text& s : node_status_texts)
        if (s.letter == letter) return s.text;
    return {};
}

// One bit per node, rounded up to whole bytes: 16 nodes need 2 bytes, 20 need 3.
uint16_t usernet_bitmap_size(uint16_t node_count) {
    return uint16_t(node_count / 8 + (node_count % 8 != 0 ? 1 : 0));
}

// Layout: 6 header bytes, two bitmaps, then the records. With 20 nodes, node 1 starts at 6 + 2 * 3
// = 12 and node 2 one record size later. The header in memory must be loaded first, and node must
// be at least 1.
int32_t node_record_offset(uint16_t node) {
    int32_t b = usernet_bitmap_size(this_node.usernet_header.node_count.get());
    return 6 + 2 * b + int32_t(node - 1) * int32_t(this_node.usernet_header.record_size.get());
}

// Trailing blanks, zero bytes and control characters are dropped; the cast keeps characters above
// 127 from counting as negative. The view points into the field, so it lasts no longer than the
// record.
std::string_view node_field_text(const char* field, size_t size) {
    while (size > 0 && uint8_t(field[size - 1]) <= 32)
        --size;
    return std::string_view(field, size);
}

// Text longer than the field is cut, and text that fills it has no closing zero; node_field_text
// reads it back by size.
void set_node_field(char* field, size_t size, std::string_view text) {
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    std::memset(field, 0, size);
    if (!text.empty()) std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// The order matters: the header is loaded or rebuilt first, since the offsets of both the bit and
// the record depend on it. The record is then read, changed and written back, so fields not set
// here, such as partner_node, survive unless the status clears them.
void update_node_status(uint8_t letter, std::string_view name, std::string_view city,
                        std::string_view activity) {
    if (!board.multi_node) return;
    // Without a letter of this node's own yet (help reached early), the
    // record keeps the status PCBoard gave it: "none yet" is no letter.
    const bool keep_status = letter == no_status_yet;
    // Remembered before the file is touched, so set_node_activity can pass the same letter again
    // even if this write does not succeed.
    if (!keep_status) this_node.current_node_status = letter;
    uint16_t k = own_node_number();
    if (k == 0) return;  // no node number: there is no record to write
    std::string_view file = heap_view(board.usernet_file);
    int16_t h = open_or_create(file);
    if (h == -1) return;

    dos_lseek(h, 0, 0);
    int32_t got = dos_read(h, &this_node.usernet_header, sizeof this_node.usernet_header);
    // Rebuilt when the header is short, the file has too few nodes for k, or its records have
    // another size. The rebuild writes every bitmap byte and record as empty.
    if (got < int16_t(sizeof this_node.usernet_header) ||
        this_node.usernet_header.node_count.get() < k ||
        this_node.usernet_header.record_size.get() != node_record_size)
        build_usernet_file(h, k);

    // Only letter 0 clears the bit; a blank ("No caller online") leaves the node marked in use.
    if (!keep_status) set_node_bit(h, k, letter != 0);
    // Zeroed beforehand because the result of the read is not checked.
    node_record rec = {};
    read_node_record(h, k, rec);
    if (!keep_status) {
        // Drops what the previous caller left, partner_node included; the three text fields are
        // filled again below.
        if (letter == 0 || letter == ' ') rec = {};
        rec.status = letter;
    }
    set_node_field(rec.caller_name, sizeof rec.caller_name, name);
    set_node_field(rec.city, sizeof rec.city, city);
    set_node_field(rec.activity, sizeof rec.activity, activity);
    dos_lseek(h, node_record_offset(k), 0);
    dos_write(h, &rec, sizeof rec);
    dos_close(h);
}

// The empty activity clears that field, so the who list falls back on the letter's own text.
void set_node_status(uint8_t letter) {
    update_node_status(letter, caller.pcb_sys.rec.full_name.raw(), caller.user_rec.city.raw(), {});
}

// If no letter has been set yet, the current status is no_status_yet and the record's letter and
// in-use bit stay as they are.
void set_node_activity(std::string_view text) {
    update_node_status(this_node.current_node_status, caller.pcb_sys.rec.full_name.raw(),
                       caller.user_rec.city.raw(), text);
}

// Changes the second bitmap, the one the who list reads. With 20 nodes, node 10 is at offset 6 + 3
// + 1 = 10, bit value 2. Eight nodes share that byte, so the lock spans both read and write;
// otherwise another node's change could be lost. If the lock is refused, the bit stays unchanged.
void set_node_bit(int16_t handle, uint16_t node, bool on) {
    int32_t offset = 6 + int32_t(usernet_bitmap_size(this_node.usernet_header.node_count.get())) +
                     int32_t((node - 1) / 8);
    uint8_t bit = uint8_t(1u << ((node - 1) % 8));
    if (!dos_lock(handle, offset, 1)) return;
    uint8_t byte = 0;
    dos_lseek(handle, offset, 0);
    if (dos_read(handle, &byte, 1) == 1) {
        byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
        dos_lseek(handle, offset, 0);
        dos_write(handle, &byte, 1);
    }
    dos_unlock(handle, offset, 1);
}

void show_who_list() {
    int16_t h = dos_open(heap_view(board.usernet_file), 0);
    if (h == -1) return;
    new_line();
    show_macro_line("Node         Status         Idle Time         Caller Name and Location");
    show_line("---- ---------------------- --------- --------------------------------------");

    uint8_t map[who_map_size] = {};
    dos_lseek(h, 0, 0);
    // A zeroed header gives a count of 0, so the list shows its headings and no nodes.
    if (dos_read(h, &this_node.usernet_header, sizeof this_node.usernet_header) !=
        int16_t(sizeof this_node.usernet_header))
        this_node.usernet_header = {};
    // The list shows at most the nodes whose bits fit the buffer.
    uint16_t count = this_node.usernet_header.node_count.get();
    // Taken from the file's full count before the cap, because the second bitmap's position
    // depends on its real size.
    uint16_t b = usernet_bitmap_size(count);
    if (b > who_map_size) {
        count = uint16_t(who_map_size * 8);
    }
    uint16_t read_size = b < who_map_size ? b : who_map_size;
    dos_read(h, map, read_size);  // the first bitmap, not used
    dos_lseek(h, 6 + int32_t(b), 0);
    // The buffer still holds the first bitmap here; clearing it after a failed read keeps those
    // bits from being listed.
    if (dos_read(h, map, read_size) != int16_t(read_size)) std::memset(map, 0, sizeof map);

    // Without a hold file this is -1 and every holder reads as none, which leaves the in-use bit
    // to decide.
    const int holds = open_node_holds(node_hold_file_name(heap_view(board.usernet_file)));
    for (uint16_t k = 1; k <= count; ++k) {
        if (!map_bit(map, k)) continue;
        node_record rec = {};
        if (!read_node_record(h, k, rec)) continue;
        if (!who_lists(true, rec, read_node_holder(holds, k).kind)) continue;
        // Asked only once a node is known to be listed, so skipped nodes cause no prompt. Breaking
        // out still reaches the closing calls below.
        if (more_check()) break;
        show_node_line(k, rec);
    }
    close_node_holds(holds);
    if (session.local_session || session.graphics_on) clear_to_eol();
    new_line();
    show_macro_text(" $WHITE$*$DEFAULT$ = Node available for CHAT request.");
    if (session.local_session || session.graphics_on) clear_to_eol();
    new_line();
    dos_close(h);
}

// Expects the caller log's name to end in this node's own number: as many characters as that
// number has are cut and the other node's number is put there. On node 3, a name ending in LOG3
// becomes LOG12 for node 12.
str<20> node_idle_text(uint16_t node) {
    str<255> log = heap_view(board.caller_log);
    size_t digits = heap_view(board.node_number).size();
    log.cut(log.size() > digits ? log.size() - digits : 0);
    log += word_to_str(node);
    return caller_log_idle_text(log.view());
}

// Idle time is the age of the log's date stamp; "*" stands for a log that is unnamed or not found.
str<20> caller_log_idle_text(std::string_view log_name) {
    str<20> result = "*";
    pc::find_entry entry;
    if (log_name.empty() || !pc::find_first(log_name, &entry).ok()) return result;
    pc::date_time now = pc::clock_now();
    const pc::date_time& t = entry.stamp;
    // Day numbers are in the millions: the difference is taken before it is
    // counted in minutes, so nothing overflows 32 bits.
    int64_t days =
        int64_t(day_number(now.day, now.month, now.year)) - day_number(t.day, t.month, t.year);
    // Across midnight, a stamp of 23:50 seen at 00:10 gives 1440 + 10 - 1430 = 20 minutes.
    int64_t minutes = days * 1440 + (now.hour * 60 + now.minute) - (t.hour * 60 + t.minute);
    // A stamp ahead of the clock counts as 0 minutes.
    int32_t idle = minutes < 0 ? 0 : minutes > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(minutes);
    // 239 shows as "239 min", 240 as "4 hours"; hours are rounded down, so 299 is also "4 hours".
    if (idle < 240) {
        result = long_to_str(idle);
        result += " min";
    } else {
        result = long_to_str(idle / 60);
        result += " hours";
    }
    return result;
}

// A status below 32 is a cleared record. Holder kinds live and none both pass; only a session
// known to be gone hides the node.
bool who_lists(bool in_use, const node_record& rec, node_holder_kind holder) {
    return in_use && rec.status >= 32 && holder != node_holder_kind::gone;
}

who_line who_list_line(uint16_t node, const node_record& rec, const str<20>& idle) {
    who_line line = {};
    const str<8> number = word_to_str(node);
    // Right-aligns the number in three places; longer numbers are not cut.
    for (size_t i = number.size(); i < 3; ++i)
        line.number += ' ';
    line.number += number;
    line.available = rec.status == 'A';

    // The activity text, when there is one, takes the place of the letter's text.
    str<80> s = node_field_text(rec.activity, sizeof rec.activity);
    if (s.empty()) s = node_status_text(rec.status);
    // Completes texts such as "Chatting with Node#" with the partner's number.
    if (rec.partner_node.get() != 0) {
        s += ' ';
        s += word_to_str(rec.partner_node.get());
    }
    // Status and idle time together fill 31 columns with at least one blank between them: "20 min"
    // leaves room for 24 characters, padded to 25.
    size_t room = idle.size() < 30 ? 30 - idle.size() : 0;
    s.cut(room);
    while (s.size() + idle.size() < 31)
        s += ' ';
    line.status = s;
    line.status += idle;

    line.name = node_field_text(rec.caller_name, sizeof rec.caller_name);
    std::string_view city = node_field_text(rec.city, sizeof rec.city);
    // A city that starts with a blank counts as none, and show_node_line then leaves out the dash.
    if (!city.empty() && city[0] != ' ') line.city = city;
    return line;
}

}  // namespace mardux
