// PCBOARD.SYS: read at door-mode start-up into the image that the rest of the
// kit reads and changes, checked for a logged-in caller, and written back at
// close-down. Field meanings belong to the modules that use them.
#include "door/pcboard_sys.h"

#include <cstring>
#include <vector>

#include "door/users.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "term/macros.h"

namespace mardux {

namespace {

constexpr uint32_t image_size = sizeof(pcboard_sys_image);

// The image covers the first 1144 bytes of the file; whatever lies beyond
// them is read back from the file as it stands, so the write-back keeps it.
// A failed seek or read ends the door before the write-back could cut the file.
std::vector<uint8_t> bytes_beyond_image() {
    std::vector<uint8_t> rest;
    if (uint32_t(caller.sys_bytes_read) + caller.sys_tail_bytes < image_size) return rest;
    int16_t handle = dos_open(session.pcboard_sys_name.view(), 0);
    if (handle == -1) return rest;
    must_seek(handle, int32_t(image_size));
    uint8_t chunk[4096];
    for (;;) {
        uint16_t n = must_read_some(handle, chunk, sizeof chunk);
        if (n == 0) break;
        rest.insert(rest.end(), chunk, chunk + n);
    }
    dos_close(handle);
    return rest;
}

}  // namespace

void read_pcboard_sys() {
    std::memset(&caller.pcb_sys.rec, 0, sizeof caller.pcb_sys.rec);
    int16_t handle = must_open(session.pcboard_sys_name.view(), 0, 9990);
    // A failed read is the read failure, not a file without a caller (and
    // not a short file, which the write-back would then cut).
    caller.sys_bytes_read = must_read_some(handle, &caller.pcb_sys.rec, sizeof caller.pcb_sys.rec);
    caller.sys_tail_bytes = must_read_some(handle, caller.pcb_sys.tail, sizeof caller.pcb_sys.tail);
    dos_close(handle);

    const pcboard_sys_record& r = caller.pcb_sys.rec;
    bool blank_number = r.user_record.b[0] == ' ' && r.user_record.b[1] == ' ';
    bool minus_one = r.user_record.b[0] == '-' && r.user_record.b[1] == '1';
    if (uint8_t(r.full_name.c[0]) <= ' ' || blank_number || minus_one) {
        if (session.door_mode == '-' || session.door_mode == 'N' || session.door_mode == 'R') {
            dos_delete(session.door_bat_name.view());
        }
        msg.param6 = r.user_record.get();
        fatal_error("Not Logged In or Invalid User Number in PCBOARD.SYS! U=$6W$");
    }

    session.local_session = r.connect_speed.c[0] == 'L';
    session.connect_speed = r.connect_speed.trimmed();
    session.graphics_on = r.graphics_letter == 'Y';
    session.user_first_name = r.first_name.trimmed();
    caller.language_ext = r.language.trimmed();
}

void write_pcboard_sys() {
    // The whole new file is made first and put in place in one step: a
    // truncate-then-write would leave PCBoard a short or empty PCBOARD.SYS
    // when the disk is full or the door is stopped half-way.
    uint32_t length = uint32_t(caller.sys_bytes_read) + caller.sys_tail_bytes;
    if (length > image_size) length = image_size;
    std::vector<uint8_t> contents(reinterpret_cast<const uint8_t*>(&caller.pcb_sys),
                                  reinterpret_cast<const uint8_t*>(&caller.pcb_sys) + length);
    std::vector<uint8_t> rest = bytes_beyond_image();
    contents.insert(contents.end(), rest.begin(), rest.end());
    must_replace(session.pcboard_sys_name.view(), contents.data(), uint32_t(contents.size()), 112);
}

void save_pcboard_sys() {
    caller.pcb_sys.rec.conference = caller.user_rec.last_conference;
    caller.pcb_sys.rec.conference16 = caller.user_rec.last_conference16.get();
    write_pcboard_sys();
}

void drop_pcboard_sys() {
    std::memset(reinterpret_cast<uint8_t*>(&caller.pcb_sys.rec) + 9, ' ', 119);
    write_pcboard_sys();
}

}  // namespace mardux
