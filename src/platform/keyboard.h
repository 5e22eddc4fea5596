// The PC keyboard: a queue of PC key codes, filled by decoding what the
// console terminal sends. An ordinary key is its code; an extended key is 0
// followed by its PC scan code (F1 3Bh, cursor up 48h, Alt-X 2Dh, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// Codes held in the queue; an extended key takes two. Keys past it are dropped.
// Room for a paste: what the terminal has is read in one go.
constexpr int keyboard_queue_size = 4096;
// Longest terminal key sequence kept while it is incomplete; a longer
// sequence is discarded up to its final byte.
constexpr int key_sequence_max = 16;
// How long a lone ESC waits for the rest of a sequence.
constexpr int escape_delay_ms = 50;

// A key is waiting (reads what the terminal has sent first).
bool key_pressed();
// The next key code, waiting for one; 0 then the scan code for an extended
// key. Without a keyboard (headless, end of input) or after a hang-up request
// it does not wait but answers 255, "no key".
uint8_t read_key();

// A code of ordinary typing: a printable character, BS or CR.
constexpr bool typing_code(uint8_t code) {
    return code >= 32 || code == '\b' || code == '\r';
}
// Takes from the front of the queue up to `max` codes of ordinary typing, as
// read_key would give them, and stops at
// any other code, which stays. Reads nothing from the terminal: key_pressed does.
int take_typing(uint8_t* codes, int max);

// Reads the keys from this terminal descriptor from now on (the idle wait
// wakes on it); end of input or a read error detaches it.
void keyboard_attach(int fd);
void keyboard_detach();
// Takes what the terminal has sent into the queue; the idle wait runs it, so
// keys typed during a pause are read at once instead of waking every wait.
void keyboard_service();
bool keyboard_attached();

// Decodes bytes as the terminal sent them into PC keys.
void keyboard_feed(std::string_view bytes);
// The input paused (the escape delay passed or the input ended): what is
// pending is taken as typed, so a lone ESC becomes the key 27.
void keyboard_flush();
// Milliseconds until a half-received sequence (a lone ESC, say) is taken as
// typed, which no descriptor announces; -1 when none is pending.
int keyboard_pending_ms();
// Empties the queue and any half-decoded sequence.
void keyboard_clear();
// Number of codes waiting in the queue.
int keyboard_queued();

// Adds a sequence that the terminal's description gives for an extended key;
// it takes precedence over the built-in table. False when the sequence does
// not begin with ESC, is too long, or the table of added sequences is full.
bool keyboard_add_sequence(std::string_view seq, uint8_t scan);
// Forgets the added sequences.
void keyboard_clear_sequences();
// The Linux console and rxvt send ESC[23~ and ESC[24~ for Shift-F1 and
// Shift-F2; elsewhere these are F11 and F12.
void keyboard_set_linux_keys(bool on);

}  // namespace pc
