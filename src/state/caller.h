// The caller's data: the PCBOARD.SYS image that PCBoard hands the door and
// the caller's record from PCBoard's user file, kept in memory as records that
// many modules read and a few change. The PCBOARD.SYS reader and the user
// file module fill them at start-up and write them back at close-down;
// `caller.reset()` empties both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/fields.h"
#include "sys/str.h"

namespace mardux {

// The 144-byte record. Flags of two characters are "-1" (on) or " 0" (off);
// only their first character is tested.
struct pcboard_sys_record {
    char display_flag[2];          // '-': output shown on the local screen
    char printer_flag[2];          // '-': the activity log is printed too
    char page_bell_flag[2];        // status line letter B
    char caller_alarm_flag[2];     // ' ': bells are dropped before the local screen
    char sysop_flag;               // ' ' none; 'X' after logoff processing
    char error_corrected_flag[2];  // status line letter E
    char graphics_letter;          // 'Y' graphics, 'N' none, '7' seven-bit line
    uint8_t unused_12;
    fixed_text<5> port_speed;     // speed the port was opened at; "19200" at start
    fixed_text<5> connect_speed;  // "Local" makes the session local
    le_u16 user_record;           // record number in USERS; "  " or "-1" mean no user
    fixed_text<15> first_name;
    uint8_t unused_40[12];
    le_i16 logon_minute;       // minutes since midnight at logon
    le_i16 minutes_adjust;     // added into the time left
    fixed_text<5> logon_time;  // HH:MM
    le_i16 time_limit;         // minutes
    le_i16 download_limit;     // kilobytes; 32767 unlimited
    uint8_t conference;        // written back from the user record's last conference
    uint8_t unused_66[10];
    le_i16 conf_add_minutes;
    le_i16 credit_minutes;
    fixed_text<4> language;    // language extension
    fixed_text<25> full_name;  // empty means no user
    le_i16 minutes_left;       // written by the time accounting
    uint8_t unused_111[31];
    le_u16 conference16;  // 16-bit conference number
};
static_assert(sizeof(pcboard_sys_record) == 144);
static_assert(offsetof(pcboard_sys_record, printer_flag) == 2);
static_assert(offsetof(pcboard_sys_record, page_bell_flag) == 4);
static_assert(offsetof(pcboard_sys_record, caller_alarm_flag) == 6);
static_assert(offsetof(pcboard_sys_record, sysop_flag) == 8);
static_assert(offsetof(pcboard_sys_record, error_corrected_flag) == 9);
static_assert(offsetof(pcboard_sys_record, graphics_letter) == 11);
static_assert(offsetof(pcboard_sys_record, port_speed) == 13);
static_assert(offsetof(pcboard_sys_record, connect_speed) == 18);
static_assert(offsetof(pcboard_sys_record, user_record) == 23);
static_assert(offsetof(pcboard_sys_record, first_name) == 25);
static_assert(offsetof(pcboard_sys_record, logon_minute) == 52);
static_assert(offsetof(pcboard_sys_record, minutes_adjust) == 54);
static_assert(offsetof(pcboard_sys_record, logon_time) == 56);
static_assert(offsetof(pcboard_sys_record, time_limit) == 61);
static_assert(offsetof(pcboard_sys_record, download_limit) == 63);
static_assert(offsetof(pcboard_sys_record, conference) == 65);
static_assert(offsetof(pcboard_sys_record, conf_add_minutes) == 76);
static_assert(offsetof(pcboard_sys_record, credit_minutes) == 78);
static_assert(offsetof(pcboard_sys_record, language) == 80);
static_assert(offsetof(pcboard_sys_record, full_name) == 84);
static_assert(offsetof(pcboard_sys_record, minutes_left) == 109);
static_assert(offsetof(pcboard_sys_record, conference16) == 142);

constexpr int pcboard_sys_tail_max = 1000;

// The image: the record and up to 1000 bytes that follow it in the file.
struct pcboard_sys_image {
    pcboard_sys_record rec;
    uint8_t tail[pcboard_sys_tail_max];
};
static_assert(sizeof(pcboard_sys_image) == 1144);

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

struct caller_state {
    pcboard_sys_image pcb_sys{};     // the PCBOARD.SYS image
    uint16_t sys_bytes_read = 0;     // bytes the first read returned (at most 144)
    uint16_t sys_tail_bytes = 0;     // bytes the second read returned (at most 1000)
    str<4> language_ext;             // the caller's language extension, trimmed
    user_record user_rec{};          // the caller's record
    int16_t security_level = 0;      // in effect for this session (subscription checked)
    int16_t current_conference = 0;  // the caller's current conference

    void reset() { *this = caller_state{}; }
};

extern caller_state caller;

}  // namespace mardux
