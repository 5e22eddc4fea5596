// The one way a lower layer reaches a higher one. Each hook is a call that a
// module below makes into a module above it (named after each entry); the
// table starts empty and install_kit_hooks (sysop/kit_hooks.h) fills all of
// it when a program starts. Every caller works with the table empty: the hook
// is skipped, and what is left is the lower layer's own part of the job.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

struct kit_hooks {
    // Key input and the output core, on an extended local key: the sysop's
    // function keys act on its scan code (sysop/function_keys).
    void (*sysop_key)(uint8_t scan_code) = nullptr;
    // The key wait, at the seconds of a waited minute when it refreshes the
    // status line; `bell`: the inactivity warning is due (sysop/status_line).
    void (*wait_second)(int32_t elapsed, bool bell) = nullptr;
    // Time limits, display files, external commands: the status line in form
    // 0..3 (sysop/status_line).
    void (*draw_status)(int form) = nullptr;
    // Start-up's first draw, and the LOCAL close-down's clearing, of the status rows.
    void (*status_start)() = nullptr;
    void (*status_clear)() = nullptr;
    // Carrier watch, key input and time limits, when the session ends under
    // the caller: the reason on a new line, shown and logged (term/activity_log).
    void (*session_lost)(std::string_view reason) = nullptr;
    // Time limits: a notice for the caller, macros expanded and acted on (term/prompt).
    void (*show_notice)(std::string_view text) = nullptr;
    // The fatal path: the error log, sysop and caller told, the channel
    // closed and the pause, before the exit (term/fatal_report).
    void (*fatal_report)(std::string_view message) = nullptr;
    // Help files: this node's activity in the node status file (door/node_status).
    void (*set_activity)(std::string_view text) = nullptr;
    // Line input, before it waits for an answer: the chat-request poll
    // (door/chat_request).
    void (*before_answer)() = nullptr;
    // The pause prompt (term/prompt): the answer translation of its answer
    // word, which may show a file or run a command (sysop/answer_translation).
    void (*translate_answer)(std::string_view base_name) = nullptr;
};

extern kit_hooks hooks;

}  // namespace mardux
