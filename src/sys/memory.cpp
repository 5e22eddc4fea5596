// Heap strings and DOS-style memory blocks. Strings come from the program's
// heap, blocks from calloc with a one-paragraph header that records their size
// (as DOS keeps its memory control block in front of each block). Warnings go
// to the file layer's diag_out; a refused block is reported on standard output.
#include "sys/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "sys/dos_file.h"
#include "sys/runtime_error.h"
#include "sys/text_file.h"

namespace mardux {

namespace {

constexpr uint32_t paragraph = 16;

uint32_t& block_paragraphs(dos_block b) {
    return *reinterpret_cast<uint32_t*>(b - paragraph);
}

}  // namespace

memory_state memory;

std::string_view heap_view(heap_str s) {
    if (s == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(s + 1), s[0]);
}

void savestr(heap_str& var, std::string_view text) {
    if (text.size() > 255) text = text.substr(0, 255);
    std::string copy(text);  // text may live in the block released next
    freestr(var);
    int32_t len = int32_t(copy.size());
    if (memory.heap_max_avail < len + 100) {
        writeln_text(*file_layer.diag_out, "out of heap, savestr: [" + copy + "]");
    }
    if (memory.heap_max_avail < len + 1) runtime_error(203);
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(len) + 1));
    if (block == nullptr) runtime_error(203);
    block[0] = uint8_t(len);
    if (len > 0) std::memcpy(block + 1, copy.data(), size_t(len));
    var = block;
}

void freestr(heap_str& var) {
    if (var == nullptr) return;
    std::free(var);
    var = nullptr;
}

int32_t dos_maxavail() {
    int32_t limit = memory.dos_mem_limit;
    if (limit < 0) limit = 0;
    if (limit > max_dos_bytes) limit = max_dos_bytes;
    return limit / int32_t(paragraph) * int32_t(paragraph);
}

void dos_getmem(dos_block& var, uint16_t size) {
    // Rounded in 32 bits: in 16 bits a size above 65520 would wrap to a block
    // of one paragraph or none, and the zero fill would run past its end.
    uint32_t paragraphs = (uint32_t(size) + paragraph - 1) / paragraph;
    uint8_t* raw = nullptr;
    if (int64_t(paragraphs) * paragraph <= int64_t(dos_maxavail())) {
        raw = static_cast<uint8_t*>(std::calloc(paragraphs + 1, paragraph));
    }
    if (raw == nullptr) {
        write_text(std_output, "\r\ndos_getmem: Can't allocate " + std::to_string(size) +
                                   " bytes.\r\nLargest available block is " +
                                   std::to_string(dos_maxavail()) + " bytes.");
        flush_text(std_output);
        pc::exit_process(99);
    }
    var = raw + paragraph;
    block_paragraphs(var) = paragraphs;
    memory.dos_paragraphs_in_use += paragraphs;
}

void dos_freemem(dos_block& var) {
    if (var == nullptr) return;
    memory.dos_paragraphs_in_use -= block_paragraphs(var);
    std::free(var - paragraph);
    var = nullptr;
}

}  // namespace mardux
