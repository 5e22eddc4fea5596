// The kit's file copy and move.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

// Copies a file in blocks; a copy that fails part-way leaves no destination.
// True when the copy completed.
bool copy_file(std::string_view source, std::string_view destination);
// Renames the file (and gives it the current date and time), or copies it
// and deletes the source when the rename is refused; 0, or the error of the
// step that failed (39 for a copy that could not complete without one).
uint16_t move_file(std::string_view source, std::string_view destination);

}  // namespace mardux
