// Heap strings and DOS memory blocks: sizes, zero fill, the low-heap warning
// and the two ends of the process (heap overflow, a refused block), the
// latter run in death tests that write standard output to a file.
#include "sys/memory.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "sys/runtime_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "sys/dos_file.h"
#include "sys/text_file.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { file_layer.diag_out = &capture; }
    void TearDown() override {
        file_layer.diag_out = &std_output;
        memory.heap_max_avail = 0x7fffffff;
        memory.dos_mem_limit = 65535 * 16;
    }
    // Runs in a death test's child: standard output goes to a file the test reads.
    static void std_output_to(const std::string& name) {
        assign_text(std_output, name);
        rewrite_text(std_output);
    }
    static std::string temp_name(const char* stem) {
        return (fs::temp_directory_path() / (stem + std::to_string(std::random_device{}())))
            .string();
    }
    static std::string slurp(const std::string& name) { return testing::file_bytes(name); }

    text_file capture;  // collects everything written to it into diag
    std::string diag;
    testing::text_capture collecting{capture, diag};
};

TEST_F(MemoryTest, HeapStringsHoldCountedCopies) {
    heap_str s = nullptr;
    EXPECT_EQ(heap_view(s), "");
    savestr(s, "C:\\PCB\\MAIN\\USERS");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 17);
    EXPECT_EQ(heap_view(s), "C:\\PCB\\MAIN\\USERS");

    savestr(s, heap_view(s).substr(7));  // the old value itself
    EXPECT_EQ(heap_view(s), "MAIN\\USERS");

    savestr(s, "");
    ASSERT_NE(s, nullptr);  // an empty string is a block of one byte
    EXPECT_EQ(s[0], 0);

    savestr(s, std::string(300, 'w'));
    EXPECT_EQ(heap_view(s), std::string(255, 'w'));

    freestr(s);
    EXPECT_EQ(s, nullptr);
    freestr(s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(diag, "");
}

TEST_F(MemoryTest, LowHeapWarnsAndStillStores) {
    struct {
        int32_t largest;
        bool warns;
    } cases[] = {{105, true}, {109, true}, {110, false}, {11, true}};
    for (const auto& c : cases) {
        diag.clear();
        memory.heap_max_avail = c.largest;
        heap_str s = nullptr;
        savestr(s, "0123456789");
        EXPECT_EQ(diag, c.warns ? "out of heap, savestr: [0123456789]\r\n" : "") << c.largest;
        EXPECT_EQ(heap_view(s), "0123456789");
        freestr(s);
    }
}

TEST_F(MemoryTest, HeapOverflowEndsTheProcess) {
    // The run-time error handler ends the door through the fatal path, whose
    // error log lands in the current directory.
    fs::path dir = fs::path(temp_name("mdxheapdir"));
    fs::create_directories(dir);
    std::string out = temp_name("mdxheap");
    EXPECT_EXIT(
        {
            pc::change_dir(dir.string());
            std_output_to(out);
            pc::test_clock_set(
                {2026, 12, 22, 12, 0, 0, 0});  // the fatal path's pause costs nothing
            install_break_handlers();
            memory.heap_max_avail = 10;
            heap_str s = nullptr;
            savestr(s, "0123456789");
        },
        ::testing::ExitedWithCode(99), "");
    EXPECT_NE(slurp((dir / "$door.err").string()).find(" Runtime error: FATAL: Heap overflow PC="),
              std::string::npos);
    fs::remove(out);
    fs::remove_all(dir);
}

TEST_F(MemoryTest, DosBlocksAreWholeZeroedParagraphs) {
    struct {
        uint16_t size;
        uint32_t paragraphs;
    } cases[] = {{1, 1}, {15, 1}, {16, 1}, {17, 2}, {8704, 544}, {65521, 4096}, {65535, 4096}};
    for (const auto& c : cases) {
        uint32_t before = memory.dos_paragraphs_in_use;
        dos_block b = nullptr;
        dos_getmem(b, c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(memory.dos_paragraphs_in_use - before, c.paragraphs) << c.size;
        size_t bytes = size_t(c.paragraphs) * 16;
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        b[bytes - 1] = 0xff;  // the whole rounded block is the caller's
        dos_freemem(b);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(memory.dos_paragraphs_in_use, before);
        dos_freemem(b);
        EXPECT_EQ(memory.dos_paragraphs_in_use, before);
    }
}

TEST_F(MemoryTest, MaxAvailIsWholeParagraphs) {
    EXPECT_EQ(dos_maxavail(), 65535 * 16);
    memory.dos_mem_limit = 1000;
    EXPECT_EQ(dos_maxavail(), 992);
    dos_block b = nullptr;
    dos_getmem(b, 992);  // exactly the largest block still fits
    EXPECT_NE(b, nullptr);
    dos_freemem(b);
}

TEST_F(MemoryTest, RefusedBlockEndsTheProcessWithTheSizes) {
    std::string out = temp_name("mdxdos");
    EXPECT_EXIT(
        {
            std_output_to(out);
            memory.dos_mem_limit = 1000;
            dos_block b = nullptr;
            dos_getmem(b, 8704);
        },
        ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(
        slurp(out),
        "\r\ndos_getmem: Can't allocate 8704 bytes.\r\nLargest available block is 992 bytes.");
    EXPECT_EQ(diag, "");
    fs::remove(out);
}

}  // namespace
}  // namespace mardux
