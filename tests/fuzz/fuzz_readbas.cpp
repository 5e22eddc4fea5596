// The configuration line reader: a fuzzed text file read with the typed
// readers. Input: 8 bytes of program, then the file. Each program byte, used
// in turn, names a reader (its value mod 12) and its capacity, field size or
// line count (its value / 12); the program runs until four readers in a row
// found the end of the file. Every text fits its capacity and holds no CR or
// LF, Ctrl-Z only as the end-of-file marker alone; items have no leading
// blanks and no comment; fields stop at commas; directories are upper case.
// A number outside 16 bits read by getint is the range-check run-time error
// (exit code 201), as documented. closefile gives every byte and handle back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/readbas.h"
#include "fuzz_support.h"
#include "state/io.h"
#include "sys/memory.h"
#include "sys/str.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

constexpr size_t program_size = 8;
constexpr int max_steps = 4096;

bool is_eof_marker(std::string_view s) {
    return s.size() == 1 && s[0] == readbas_eof;
}

// A line as the readers return it: no line end inside, Ctrl-Z only alone.
void check_line(std::string_view s, size_t capacity) {
    FUZZ_CHECK(s.size() <= capacity);
    FUZZ_CHECK(s.find_first_of("\r\n") == std::string_view::npos);
    if (!is_eof_marker(s)) FUZZ_CHECK(s.find(readbas_eof) == std::string_view::npos);
}

void run_step(uint8_t op, int arg) {
    const int capacity = arg * 12;
    switch (op) {
        case 0: {
            str<255> line;
            getline(line, capacity);
            check_line(line.view(), size_t(capacity));
            break;
        }
        case 1: {
            str<255> item;
            getitem(item, capacity);
            check_line(item.view(), size_t(capacity));
            if (!is_eof_marker(item.view())) {
                FUZZ_CHECK(item.at(0) > 32 || item.empty());
                FUZZ_CHECK(item.view().find(io.comment_char) == std::string_view::npos);
            }
            break;
        }
        case 2:
            getint();
            break;
        case 3:
            getlong();
            break;
        case 4:
            getbool();
            break;
        case 5: {
            heap_str s = nullptr;
            getstr(s);
            check_line(heap_view(s), 254);
            freestr(s);
            break;
        }
        case 6:
            skipline();
            check_line(io.input_line.view(), 255);
            break;
        case 7:
            skiplines(int16_t(arg - 2));
            break;
        case 8: {
            str<255> field;
            getfield(field, arg);
            const size_t max = arg < 1 ? 1 : size_t(arg);
            FUZZ_CHECK(field.size() <= max);
            if (!is_eof_marker(field.view())) {
                FUZZ_CHECK(field.view().find_first_of(",\r\n\x1a") == std::string_view::npos);
            }
            break;
        }
        case 9: {
            str<65> dir;
            getdir(dir);
            FUZZ_CHECK(dir.size() <= 65);
            for (size_t i = 0; i < dir.size(); ++i)
                FUZZ_CHECK(!(dir[i] >= 'a' && dir[i] <= 'z'));
            break;
        }
        case 10: {
            int16_t n = 0;
            getnum(n);
            break;
        }
        default:
            endfile();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const std::string_view program = in.take(program_size);
    const std::string path = scratch_path("READ.CNF");
    write_file(path, in.rest());
    const int fd_mark = lowest_free_fd();

    bool ended = !run_guarded([&] {
        openfile(path);
        FUZZ_CHECK(reader.readbas_ok);
        int at_end = 0;
        for (int step = 0; step < max_steps && at_end < 4 && !program.empty(); ++step) {
            const uint8_t b = uint8_t(program[size_t(step) % program.size()]);
            run_step(b % 12, b / 12);
            at_end = endfile() ? at_end + 1 : 0;
        }
        closefile();
    });
    if (ended) {
        end_must_be({201});
        return 0;
    }
    FUZZ_CHECK(reader.readbas_buf == nullptr);
    FUZZ_CHECK(memory.dos_paragraphs_in_use == 0);
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    return 0;
}
