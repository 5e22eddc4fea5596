// PCBOARD.SYS, the caller's data that PCBoard hands the door: the 144-byte
// record, kept in memory as the image that other modules read and change,
// followed by whatever the file holds behind it, written back at close-down.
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
    le_i16 logon_minute;    // minutes since midnight at logon
    le_i16 minutes_adjust;  // added into the time left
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

extern pcboard_sys_image pcb_sys;  // the PCBOARD.SYS image
extern uint16_t sys_bytes_read;    // bytes the first read returned (at most 144)
extern uint16_t sys_tail_bytes;    // bytes the second read returned (at most 1000)
extern str<4> language_ext;        // the caller's language extension, trimmed

// Door-mode start-up: reads the file and ends the door when no caller is logged in.
void read_pcboard_sys();
// Writes the image back, keeping the file's length and its bytes beyond the image.
void write_pcboard_sys();
// Normal close-down: conference fields from the user record, then write_pcboard_sys.
void save_pcboard_sys();
// Close-down after an ended session: user part (offsets 9 to 127) blanked, then written.
void drop_pcboard_sys();

}  // namespace mardux
