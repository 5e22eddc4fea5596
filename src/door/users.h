// PCBoard's user file: 400-byte records, record n at (n - 1) * 400. The
// caller's record is read once at start-up and written back in place at
// close-down, byte for byte, so fields the door does not know are kept.
// The record layout and the caller's record in memory are in state/caller.h.
#pragma once

#include <cstdint>

#include "state/caller.h"

namespace mardux {

// Transfer one record in place, its region locked while it moves where the
// handle can hold the lock; nothing happens for the two-blank record number 2020h.
void read_user(user_record& image, uint16_t record_number);
void write_user(const user_record& image, uint16_t record_number);
// Start-up: reads the caller's record and derives the values above.
void load_user();
// Close-down: brings the time accounting up to date and writes the record back.
void save_user();

}  // namespace mardux
