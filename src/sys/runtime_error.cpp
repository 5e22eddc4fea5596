// Run-time errors and break handling: the exit-handler chain that the language
// run-time would keep, the door's handler at its head turning an error into the
// fatal path, and the signal set-up (Ctrl-C and Ctrl-Break harmless, faults made
// run-time errors). How the fatal path reports is the fatal-error module's.
#include "sys/runtime_error.h"

#include <csignal>
#include <cstdio>
#include <new>

#include "platform/process.h"
#include "sys/fatal.h"
#include "sys/utils.h"

namespace mardux {

namespace {

using exit_handler = void (*)();

// Head of the exit-handler chain; each handler is taken off before it runs,
// so a handler that puts back its predecessor runs once.
exit_handler exit_proc = nullptr;
// The handler that was in force before install_break_handlers.
exit_handler saved_exit_handler = nullptr;

// The run-time error state: the code and, for an error, the failing address.
int16_t exit_code = 0;
bool error_address_set = false;
uint32_t error_address = 0;

// Runs the chain, then the run-time's own report of an error nobody took,
// and ends the process with the error's code.
[[noreturn]] void halt(int16_t code, uint32_t address) {
    exit_code = code;
    error_address = address;
    error_address_set = true;
    while (exit_proc != nullptr) {
        exit_handler p = exit_proc;
        exit_proc = nullptr;
        p();
    }
    if (error_address_set) {
        std::fprintf(stderr, "Runtime error %d at %04X:%04X.\n", int(exit_code),
                     unsigned(error_address >> 16), unsigned(error_address & 0xffff));
        std::fflush(stderr);
    }
    pc::exit_process(int(uint16_t(exit_code) & 0xff));
}

// The door's exit handler: back to the previous handler first, then an error
// becomes the door's ordinary fatal error with exit code 99.
void door_exit_handler() {
    exit_proc = saved_exit_handler;
    if (!error_address_set) return;
    str<128> message = "Runtime error: ";
    message += error_text(exit_code);
    message += " PC=";
    message += hex_word(uint16_t(error_address >> 16));
    message += ":";
    message += hex_word(uint16_t(error_address & 0xffff));
    error_address_set = false;
    fatal_exit(message.view());
}

// There is no segmented code address on Linux. The stand-in is the failing
// call's distance from a fixed point of the kit's code, low 32 bits split into
// segment and offset: like the DOS figure it is the same for every run of one
// build, so two reports of one fault can be matched.
uint32_t code_address(const void* return_address) {
    return uint32_t(reinterpret_cast<uintptr_t>(return_address) -
                    reinterpret_cast<uintptr_t>(&install_break_handlers));
}

// Faults arrive without their address; they report 0000:0000.
void fatal_signal(int signal) {
    int16_t code = 216;  // general protection fault, as the protected-mode run-time numbers it
    if (signal == SIGFPE) code = 200;
    halt(code, 0);
}

struct error_name {
    int16_t code;
    const char* text;
};
constexpr error_name error_names[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {8, "Not enough memory"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
    {208, "Overlay Manager not initialized"},
    {209, "Error accessing overlay"},
};

}  // namespace

void install_break_handlers() {
    // DOS's break flag and the critical-error vector have no counterpart: the
    // terminal back end reads keys without signals, and a failing disk call
    // comes back to the file layer as an ordinary error.
    pc::install_signal_handlers(fatal_signal);
    std::set_new_handler([] { runtime_error(203); });
    if (exit_proc != door_exit_handler) {
        saved_exit_handler = exit_proc;
        exit_proc = door_exit_handler;
    }
}

str<80> error_text(int16_t code) {
    str<80> text;
    if (code >= 1 && code <= 99) {
        text = "DOS";
    } else if (code >= 100 && code <= 149) {
        text = "I/O";
    } else if (code >= 150 && code <= 199) {
        text = "CRITICAL";
    } else if (code >= 200 && code <= 249) {
        text = "FATAL";
    } else {
        text = "UNKNOWN";
    }
    text += ": ";
    for (const error_name& e : error_names) {
        if (e.code == code) {
            text += e.text;
            return text;
        }
    }
    text += int_to_str(code);
    return text;
}

[[gnu::noinline]] void runtime_error(int16_t code) {
    halt(code, code_address(__builtin_return_address(0)));
}

[[gnu::noinline]] int16_t range_check_i16(int32_t value) {
    if (value < -32768 || value > 32767) halt(201, code_address(__builtin_return_address(0)));
    return int16_t(value);
}

}  // namespace mardux
