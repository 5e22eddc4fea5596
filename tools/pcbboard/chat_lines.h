// Lines of the chat as the door shows them. A caller's keys arrive one record at a time;
// typed_line edits them as the caller's own screen does (backspaces erase, Enter and the
// door's word wrap end the line), so what leaves the board is what stood on the line when
// it ended, never what was typed and erased. The same word wrap breaks a text from IRC
// into the lines a door would show it in from the first column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pcbboard {

// The door's line: at most this many characters, and a word that would start past
// column chat_wrap_column after a blank goes to the next line.
constexpr size_t chat_line_width = 78;
constexpr size_t chat_wrap_column = 68;

// One node's line being typed.
struct typed_line {
    std::string text;    // CP437, what stands on the line now
    uint8_t prev = '?';  // the last code typed, as the door's word wrap reads it
};

// Takes one chat code typed on the node. When it ends the line (Enter, or the word wrap
// moving on to a new line) the line as it stood, less trailing blanks, goes to `ended`
// and true is returned; an empty line gives false. Codes 1 and 17 (entry, exit) and the
// control codes the door ignores leave the line as it is.
bool typed_line_key(typed_line& l, uint8_t code, std::string& ended);
// The line typed so far, less trailing blanks, and the line emptied (a caller who left).
std::string typed_line_take(typed_line& l);

// A CP437 text broken into the lines the door's word wrap makes of it from column 1,
// each less trailing blanks; blank lines are left out.
std::vector<std::string> chat_wrap(std::string_view cp437);

}  // namespace pcbboard
