// Control-C in the chat: the who list, a node number, and when that node is
// available for chat this node's number in its partner word. The record is
// changed under its region lock, so a concurrent update of it is not undone.
#include "chat/call_node.h"

#include "door/node_status.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/region_lock.h"
#include "sys/utils.h"
#include "term/output.h"
#include "term/prompt.h"

namespace quorvil {

using namespace mardux;

void call_node(chat_session& s) {
    show_who_list();
    // The answer is checked as typed: a number above 255 is not taken modulo
    // 256 (257 would otherwise call node 1).
    int16_t answer = 1;
    ask_number("Node number to call into chat:", answer);
    // A caller who is gone gave no answer: the default must not call a node.
    if (session.session_ended) return;
    // The typed number, not its 16 bits (65537 would otherwise call node 1);
    // too large even for 32 bits it reads as 0.
    int32_t number = answer;
    if (!io.input_line.empty() && io.input_line.at(0) >= '0' && io.input_line.at(0) <= '9')
        number = digits_to_long(io.input_line);
    if (number <= 0 || number > int32_t(this_node.usernet_header.node_count.get())) {
        show_line("Invalid node number!");
        return;
    }
    int32_t offset = node_record_offset(uint16_t(number));
    bool locked = lock_region(s.usernet_handle, offset, node_record_size);
    node_record rec = {};
    dos_lseek(s.usernet_handle, offset, 0);
    bool ok =
        dos_tell() == offset && dos_read(s.usernet_handle, &rec, sizeof rec) == int16_t(sizeof rec);
    if (!ok || rec.status != 'A') {
        if (locked) unlock_region(s.usernet_handle, offset, node_record_size);
        show_line("Node is not available for chat!");
        return;
    }
    rec.partner_node = uint16_t(s.own_node);
    // After a failed seek the handle stands on another node's record.
    dos_lseek(s.usernet_handle, offset, 0);
    if (dos_tell() == offset) dos_write(s.usernet_handle, &rec, sizeof rec);
    if (locked) unlock_region(s.usernet_handle, offset, node_record_size);
    show_line("Chat request sent!");
}

}  // namespace quorvil
