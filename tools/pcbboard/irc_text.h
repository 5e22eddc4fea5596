// Text between IRC and the chat: IRC's formatting codes and every other control
// character taken out of a message, UTF-8 (or the Latin-1 of old clients) turned into
// the chat's code page 437, and CP437 turned into UTF-8 for the channel. The code page's
// own tables are the platform's (platform/charset.h).
#pragma once

#include <string>
#include <string_view>

namespace pcbboard {

// The text without IRC's formatting: 0x02 bold, 0x03 colour with up to two digits and
// optionally a comma and up to two more, 0x04 hex colour with six hex digits and
// optionally a comma and six more, 0x0F reset, 0x11 monospace, 0x16 reverse, 0x1D
// italic, 0x1E strike-through, 0x1F underline. A tab becomes a blank; every other
// control character (NUL, CTCP's 0x01, CR, LF, ESC, DEL) is dropped.
std::string irc_strip_formatting(std::string_view text);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or cut sequences).
bool irc_valid_utf8(std::string_view text);

// Text from IRC in code page 437: UTF-8 when it is well-formed, otherwise each byte a
// Latin-1 character. A character that CP437 lacks, or whose CP437 byte is a control
// code (the PC's pictures for 1 to 31 and 127), becomes '?'; a no-break space a blank.
// Control characters are dropped, so the result holds none of the chat's own codes.
std::string irc_cp437_from_text(std::string_view text);

// CP437 text in UTF-8; control codes become blanks.
std::string irc_utf8_from_cp437(std::string_view cp437);

}  // namespace pcbboard
