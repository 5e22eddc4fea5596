// What passes between the caller and the door: keys queued for input,
// answers typed ahead, the current answer word and the output line counter.
// Key input owns pending_keys, line input the answers, the output core the
// current line; the serial driver's Control-K purge empties them all. The
// line counter is the pager's record (term/pager.h): its values are named
// and it changes through the verbs below, which sit here beside it because
// the serial driver, the output core and the line editor, all below the
// pager, change it too. `io.reset()` starts them over.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

struct io_state {
    // Keys returned before any other source, taken from the front.
    str<128> pending_keys;
    str<255> stacked_line;    // answers typed and not yet used, upper-cased
    str<255> input_line;      // the current answer word (a zero byte follows it)
    int16_t input_value = 0;  // the number formed by the digits of input_line
    // Lines since the last pause, and the output's state word: the values
    // in `page` below. Written only by the verbs below and by two counts of
    // the More prompt's: a positioned screen's cursor row (more_check) and
    // the page length + 1 (force_more). Tested as a signed number.
    int16_t line_count = 0;
    // Everything put out since the last text that began with a carriage return.
    str<255> current_line;
    // Every piece of output is also printed; a printer time-out turns it off.
    bool printer_echo = false;
    // The configuration reader cuts lines at its first occurrence: '#' at
    // start, ';' once the answer translation has read a file (never set back).
    char comment_char = '#';

    void reset() { *this = io_state{}; }
};

extern io_state io;

// The values of line_count. From first_line up it counts the lines since the
// last pause, and the More prompt is due past the caller's page length; the
// ranges beyond any page, and below 0, are states of the output.
namespace page {
constexpr int16_t nothing_counted = 0;  // start-up; the chat loop on every pass
constexpr int16_t first_line = 1;       // a question, a pause or a clear screen starts a page
// new_line counts from count_most on at count_wrap: with no More prompt due
// (a short page, prompts off) a long display never counts into `stopped`.
constexpr int16_t count_most = 999;
constexpr int16_t count_wrap = 100;
// 1000 to 1999: the caller answered No at a More prompt; displays and the
// More check stop until the next answer word is taken.
constexpr int16_t stopped = 1000;
// 2000 to 8000: the line editor redraws its prompt line before the next key,
// and a key wait gives Control-K at once.
constexpr int16_t redraw = 2000;
constexpr int16_t redraw_at_start = 3000;  // above: the editor redraws as it starts, too
// Above 8000: Control-K aborted the output; the next put_text echoes it.
constexpr int16_t abort_echo = 8000;
constexpr int16_t aborted = 9000;    // what purge_buffers sets
constexpr int16_t logoff = -10000;   // the logoff messages: no pauses
constexpr int16_t nonstop = -30000;  // 30000 more lines before a pause is due
}  // namespace page

// Reading the counter.

// Output is to stop: the caller answered No, a redraw is due or an abort pending.
inline bool output_stopped() {
    return io.line_count >= page::stopped;
}
// The caller answered No at a More prompt, and no answer word was taken since.
inline bool stopped_by_answer() {
    return io.line_count >= page::stopped && io.line_count < page::redraw;
}
// The line editor is to redraw its prompt line (also while an abort is pending).
inline bool redraw_requested() {
    return io.line_count >= page::redraw;
}
// Control-K aborted the output and the abort has not been echoed yet.
inline bool abort_pending() {
    return io.line_count > page::abort_echo;
}

// The verbs: every change of line_count but the pager's own counts.

// Nothing counted yet: start-up, and the chat loop on every pass.
inline void reset_line_count() {
    io.line_count = page::nothing_counted;
}
// A page starts: a question or a pause was answered, the screen cleared, the sysop is back.
inline void start_page() {
    io.line_count = page::first_line;
}
// One more line end (new_line).
inline void count_line() {
    io.line_count =
        int16_t(io.line_count == page::count_most ? page::count_wrap : io.line_count + 1);
}
// The caller answered No at a More prompt.
inline void stop_output() {
    io.line_count = page::stopped;
}
// Non-stop output: $NONSTOP$, the More prompt's "NS", an answer ending in " NS".
inline void nonstop() {
    io.line_count = page::nonstop;
}
// The logoff messages go out without pauses.
inline void logoff_nonstop() {
    io.line_count = page::logoff;
}
// pending_keys emptied, and the line editor redraws its prompt before the next key.
inline void request_redraw() {
    io.pending_keys.clear();
    io.line_count = page::redraw;
}
// Control-K from the caller or the local keyboard (purge_buffers).
inline void abort_output() {
    io.line_count = page::aborted;
}
// put_text echoes an abort: the prompt line is redrawn, and keys typed since stay.
inline void redraw_after_abort() {
    io.line_count = page::redraw;
}

}  // namespace mardux
