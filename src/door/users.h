// PCBoard's user file: 400-byte records, record n at (n - 1) * 400. The
// caller's record is read once at start-up and written back in place at
// close-down, byte for byte, so fields the door does not know are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/fields.h"

namespace mardux {

struct user_record {
    fixed_text<25> name;
    fixed_text<24> city;
    uint8_t unused_49[12];
    fixed_text<13> data_phone;
    fixed_text<13> home_phone;
    fixed_text<6> date_last_on;  // YYMMDD
    fixed_text<5> time_last_on;  // HH:MM
    char expert_mode;            // 'Y' when on
    uint8_t unused_99[2];
    fixed_text<6> last_scan_date;  // YYMMDD
    uint8_t security_level;
    le_u16 times_on;
    uint8_t page_length;
    le_u16 uploads;
    le_u16 downloads;
    uint8_t daily_bytes[8];  // MBF double: bytes downloaded today
    fixed_text<30> comment1;
    fixed_text<30> comment2;
    le_i16 minutes_today;
    fixed_text<6> expiration_date;  // YYMMDD; a first character '0' means none
    uint8_t expired_security;
    uint8_t last_conference;  // 0 or 255: the 16-bit value at 398 holds it
    uint8_t unused_193[15];
    uint8_t total_dl_bytes[8];  // MBF double
    uint8_t total_ul_bytes[8];  // MBF double
    uint8_t unused_224[169];
    uint8_t conf_value;     // shown by $CONF$
    uint8_t result_number;  // used in the names of the door's result files
    uint8_t unused_395;
    le_u16 extra_dl_kbytes;  // added to the daily download limit
    le_u16 last_conference16;
};
static_assert(sizeof(user_record) == 400);
static_assert(offsetof(user_record, city) == 25);
static_assert(offsetof(user_record, data_phone) == 61);
static_assert(offsetof(user_record, home_phone) == 74);
static_assert(offsetof(user_record, date_last_on) == 87);
static_assert(offsetof(user_record, time_last_on) == 93);
static_assert(offsetof(user_record, expert_mode) == 98);
static_assert(offsetof(user_record, last_scan_date) == 101);
static_assert(offsetof(user_record, security_level) == 107);
static_assert(offsetof(user_record, times_on) == 108);
static_assert(offsetof(user_record, page_length) == 110);
static_assert(offsetof(user_record, uploads) == 111);
static_assert(offsetof(user_record, downloads) == 113);
static_assert(offsetof(user_record, daily_bytes) == 115);
static_assert(offsetof(user_record, comment1) == 123);
static_assert(offsetof(user_record, comment2) == 153);
static_assert(offsetof(user_record, minutes_today) == 183);
static_assert(offsetof(user_record, expiration_date) == 185);
static_assert(offsetof(user_record, expired_security) == 191);
static_assert(offsetof(user_record, last_conference) == 192);
static_assert(offsetof(user_record, total_dl_bytes) == 208);
static_assert(offsetof(user_record, total_ul_bytes) == 216);
static_assert(offsetof(user_record, conf_value) == 393);
static_assert(offsetof(user_record, result_number) == 394);
static_assert(offsetof(user_record, extra_dl_kbytes) == 396);
static_assert(offsetof(user_record, last_conference16) == 398);

constexpr uint16_t user_record_size = 400;

extern user_record user_rec;        // the caller's record
extern int16_t security_level;      // in effect for this session (subscription checked)
extern int16_t current_conference;  // the caller's current conference

// Transfer one record in place, its region locked while it moves where the
// handle can hold the lock; nothing happens for the two-blank record number 2020h.
void read_user(user_record& image, uint16_t record_number);
void write_user(const user_record& image, uint16_t record_number);
// Start-up: reads the caller's record and derives the values above.
void load_user();
// Close-down: brings the time accounting up to date and writes the record back.
void save_user();

}  // namespace mardux
