// The drop files that bulletin-board hosts write before they start a door: DOOR32.SYS,
// DOOR.SYS (the 31- and 52-line forms) and PCBOARD.SYS, each read into one description of
// the caller. Reading only looks at the bytes it is given and touches no file; a file it
// cannot use is rejected whole, with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pcbboard {

enum class drop_kind { door32, door_sys, pcboard_sys };
// How the host hands over the caller: nobody (the sysop at the console), the door's
// standard input and output, or an open socket descriptor.
enum class caller_link { local, stdio, socket };

// Widths of the fields the caller's text goes into: the USERS record's name and city (the
// PCBOARD.SYS full name and the node record hold at least as much), the connect speed.
constexpr size_t name_width = 25;
constexpr size_t city_width = 24;
constexpr size_t speed_width = 5;
constexpr int minutes_max = 32767;

struct drop_caller {
    drop_kind kind = drop_kind::door32;
    caller_link link = caller_link::stdio;
    int socket_fd = -1;    // caller_link::socket: the descriptor the host left open
    std::string name;      // upper case, at most name_width characters, never empty
    std::string city;      // at most city_width; empty when the file has none
    int user = 0;          // the host's user record number; 0: none given
    int security = -1;     // 0 to 255; -1: the file has none (PCBOARD.SYS)
    int minutes = 0;       // time left, 0 to minutes_max
    char graphics = 'Y';   // 'Y' ANSI, 'N' none, '7' seven-bit
    int node = 0;          // 1 to 255; 0: the file has none (PCBOARD.SYS)
    int page_length = -1;  // -1: the file has none
    char expert = 0;       // 'Y' or 'N'; 0: the file has none
    std::string speed;     // 1 to speed_width characters
    // PCBOARD.SYS only: the file's own bytes, which the door is handed as they are.
    std::string sys_image;
};

struct drop_result {
    std::optional<drop_caller> caller;
    std::string error;  // why the file was rejected; empty when it was read
};

// The kind a file's name gives (any case: hosts on Linux write door32.sys), or none.
std::optional<drop_kind> kind_of_name(std::string_view file_name);
// Reads a drop file's bytes: the kind from its name when it has a known one, otherwise
// from its contents.
drop_result read_drop_file(std::string_view file_name, std::string_view bytes);
drop_result read_drop_file(drop_kind kind, std::string_view bytes);

std::string_view kind_name(drop_kind kind);

}  // namespace pcbboard
