// PCBoard's user file: the caller's 400-byte record read at start-up and
// written back in place at close-down, with the security level and the
// conference derived from it. The logoff updates belong to close-down.
#include "door/users.h"

#include "comm/time_limit.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/region_lock.h"
#include "sys/utils.h"

namespace mardux {

namespace {

constexpr uint16_t no_user = 0x2020;  // the two blanks of a PCBOARD.SYS without a caller
// The file is shared with PCBoard on every node, so the record's region is
// locked while it moves; a region held elsewhere is waited for briefly, and
// after that the transfer goes ahead unlocked as the kit always did.
bool lock_record(int16_t handle, uint16_t index) {
    return lock_region(handle, int32_t(index) * user_record_size, user_record_size);
}

void unlock_record(int16_t handle, uint16_t index) {
    unlock_region(handle, int32_t(index) * user_record_size, user_record_size);
}

// One record in place, read into `into` or written from `from`, its region
// locked while it moves.
void transfer_user(uint16_t record_number, user_record* into, const user_record* from) {
    if (record_number == no_user) return;
    uint16_t index = uint16_t(record_number - 1);
    int16_t handle = must_open(heap_view(board.users_file), from ? 2 : 0, from ? 9998 : 9999);
    bool locked = lock_record(handle, index);
    if (from)
        put_record(handle, index, from, user_record_size);
    else
        get_record(handle, index, into, user_record_size);
    if (locked) unlock_record(handle, index);
    dos_close(handle);
}

}  // namespace

void read_user(user_record& image, uint16_t record_number) {
    transfer_user(record_number, &image, nullptr);
}

void write_user(const user_record& image, uint16_t record_number) {
    transfer_user(record_number, nullptr, &image);
}

void load_user() {
    read_user(caller.user_rec, caller.pcb_sys.rec.user_record.get());
    caller.security_level = caller.user_rec.security_level;
    if (board.subscription_mode && caller.user_rec.expiration_date.c[0] != '0') {
        str<6> today = today_yymmdd();
        if (compare_text(caller.user_rec.expiration_date.raw(), today.view()) < 0) {
            caller.security_level = caller.user_rec.expired_security;
        }
    }
    uint8_t conference = caller.user_rec.last_conference;
    if (conference != 0 && conference != 255) {
        caller.current_conference = conference;
    } else {
        caller.current_conference = int16_t(caller.user_rec.last_conference16.get());
    }
    session.user_full_name = caller.pcb_sys.rec.full_name.trimmed();
}

void save_user() {
    time_left();  // brings the time accounting up to date
    write_user(caller.user_rec, caller.pcb_sys.rec.user_record.get());
}

}  // namespace mardux
