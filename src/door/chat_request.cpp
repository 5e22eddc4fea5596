// Polls this node's record in the node status file for a chat request and
// shows the red notice and the ZULREQ display file once per session. The
// request itself stays in the record until this node's chat door clears it.
#include "door/chat_request.h"

#include "door/node_status.h"
#include "door/pcboard_dat.h"
#include "sys/dos_file.h"
#include "sys/utils.h"
#include "term/line_input.h"
#include "term/macros.h"
#include "term/output.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

chat_request_state chat_requests;

void poll_chat_request() {
    if (!board.multi_node || !chat_requests.chat_poll_enabled) return;
    int32_t now = seconds_now();
    if (now < chat_requests.last_node_check) now += 86400;
    if (chat_requests.last_node_check + board.node_check_interval > now) return;
    chat_requests.last_node_check = now;

    int16_t h = dos_open(heap_view(board.usernet_file), 0);
    if (h == -1) return;
    node_record own = {};
    node_record partner = {};
    uint16_t k = uint16_t(digits_to_int(heap_view(board.node_number)));
    bool ok = dos_read(h, &this_node.usernet_header, sizeof this_node.usernet_header) ==
              int16_t(sizeof this_node.usernet_header);
    if (ok && k >= 1 && k <= this_node.usernet_header.node_count.get()) {
        dos_lseek(h, node_record_offset(k), 0);
        ok = dos_read(h, &own, sizeof own) == int16_t(sizeof own);
    } else {
        ok = false;
    }
    uint16_t from = own.partner_node.get();
    if (!ok || from == 0) {
        dos_close(h);
        return;
    }
    if (from <= this_node.usernet_header.node_count.get()) {
        dos_lseek(h, node_record_offset(from), 0);
        if (dos_read(h, &partner, sizeof partner) != int16_t(sizeof partner)) partner = {};
    }
    msg.param3 = node_field_text(partner.caller_name, sizeof partner.caller_name);
    msg.param5 = from;
    erase_line(0);
    show_macro_text("$RED$($3$) on node ($5W$) wants to CHAT with you!");
    ring_bell();
    new_line();
    display_file("ZULREQ", display_mode::ordinary);
    chat_requests.chat_poll_enabled = false;
    request_redraw();
    dos_close(h);
}

}  // namespace mardux
