// The key decoder: terminal byte sequences in, PC key codes out, fed whole
// and byte by byte; the bounds of the queue and of a sequence.
#include "platform/keyboard.h"
#include "platform/wait.h"

#include <unistd.h>

#include <ostream>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using codes = std::vector<int>;

codes drain() {
    codes out;
    while (pc::keyboard_queued() > 0)
        out.push_back(pc::read_key());
    return out;
}

struct key_case {
    const char* name;
    std::string bytes;
    codes expected;
};
// Test names carry the case; gtest need not print its bytes.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

const key_case key_cases[] = {
    {"plain letters", "abc", {'a', 'b', 'c'}},
    {"enter is CR", "\r", {13}},
    {"delete is backspace", "\x7f\b", {8, 8}},
    {"ctrl-letter", "\x01\x18", {1, 24}},
    {"NUL is Ctrl-2", std::string("\0", 1), {0, 0x03}},
    {"F1 xterm", "\033OP", {0, 0x3B}},
    {"F1 rxvt", "\033[11~", {0, 0x3B}},
    {"F1 linux", "\033[[A", {0, 0x3B}},
    {"F5 linux", "\033[[E", {0, 0x3F}},
    {"F4 xterm", "\033OS", {0, 0x3E}},
    {"F5", "\033[15~", {0, 0x3F}},
    {"F10", "\033[21~", {0, 0x44}},
    {"Shift-F1 xterm", "\033[1;2P", {0, 0x54}},
    {"Shift-F3 xterm", "\033[1;2R", {0, 0x56}},
    {"Shift-F3 old xterm", "\033O2R", {0, 0x56}},
    {"Shift-F3 linux", "\033[25~", {0, 0x56}},
    {"Shift-F10 xterm", "\033[21;2~", {0, 0x5D}},
    {"Shift-F10 linux", "\033[34~", {0, 0x5D}},
    {"F11 outside linux", "\033[23~", {0, 0x85}},
    {"Alt-x", "\033x", {0, 0x2D}},
    {"Alt-X", "\033X", {0, 0x2D}},
    {"Alt-b", "\033b", {0, 0x30}},
    {"Alt-q", "\033q", {0, 0x10}},
    {"Alt-z", "\033z", {0, 0x2C}},
    {"cursor up normal and application", "\033[A\033OA", {0, 0x48, 0, 0x48}},
    {"cursor down", "\033[B\033OB", {0, 0x50, 0, 0x50}},
    {"cursor left right", "\033[D\033[C", {0, 0x4B, 0, 0x4D}},
    {"home in four forms", "\033[1~\033[H\033OH\033[7~", {0, 0x47, 0, 0x47, 0, 0x47, 0, 0x47}},
    {"end in four forms", "\033[4~\033[F\033OF\033[8~", {0, 0x4F, 0, 0x4F, 0, 0x4F, 0, 0x4F}},
    {"page up and down", "\033[5~\033[6~", {0, 0x49, 0, 0x51}},
    {"insert and delete", "\033[2~\033[3~", {0, 0x52, 0, 0x53}},
    {"shift-tab", "\033[Z", {0, 0x0F}},
    {"keys between text", "a\033[Ab", {'a', 0, 0x48, 'b'}},
    {"lone ESC at the end", "\033", {27}},
    {"two ESCs", "\033\033", {27, 27}},
    {"ESC then a digit", "\0331", {27, '1'}},
    {"ESC then CR", "\033\r", {27, 13}},
    {"ESC O alone is Alt-O", "\033O", {0, 0x18}},
    {"ESC [ alone", "\033[", {27, '['}},
    {"unknown CSI dropped whole", "\033[99~a", {'a'}},
    {"mouse report dropped", "\033[<0;12;5Mz", {'z'}},
    {"modified arrow dropped", "\033[1;5Ax", {'x'}},
    {"unknown SS3 dropped", "\033Oxq", {'q'}},
    {"CSI cut by a control", "\033[1\r", {13}},
    {"CSI cut by ESC", "\033[1\033[A", {0, 0x48}},
    {"UTF-8 e-acute", "\xC3\xA9", {0x82}},
    {"UTF-8 box corner", "\xE2\x95\x94", {0xC9}},
    {"UTF-8 pi", "\xCF\x80", {0xE3}},
    {"UTF-8 without a PC character", "\xE2\x82\xAC!", {'!'}},
    {"stray bytes dropped", "\xFF\x80\xC0x", {'x'}},
    {"cut-off UTF-8",
     "\xC3"
     "a",
     {'a'}},
    {"four-byte UTF-8 dropped", "\xF0\x9F\x98\x80y", {'y'}},
    {"overlong UTF-8 taken as its character", "\xE0\x82\xA2", {0x9B}},
    {"overlong ESC is no ESC", "\xE0\x80\x9B[A", {'[', 'A'}},
};

class KeyDecoder : public ::testing::TestWithParam<key_case> {
  protected:
    void SetUp() override {
        pc::keyboard_clear();
        pc::keyboard_clear_sequences();
        pc::keyboard_set_linux_keys(false);
    }
};

TEST_P(KeyDecoder, Whole) {
    pc::keyboard_feed(GetParam().bytes);
    pc::keyboard_flush();
    EXPECT_EQ(drain(), GetParam().expected);
}

TEST_P(KeyDecoder, ByteByByte) {
    for (char c : GetParam().bytes)
        pc::keyboard_feed(std::string_view(&c, 1));
    pc::keyboard_flush();
    EXPECT_EQ(drain(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoder, ::testing::ValuesIn(key_cases), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

class Keyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::keyboard_clear();
        pc::keyboard_clear_sequences();
        pc::keyboard_set_linux_keys(false);
    }
    void TearDown() override {
        pc::keyboard_clear_sequences();
        pc::keyboard_set_linux_keys(false);
    }
};

TEST_F(Keyboard, PauseEndsALoneEscapeButNotACompleteKey) {
    pc::keyboard_feed("\033");
    EXPECT_EQ(pc::keyboard_queued(), 0);  // it may still become a sequence
    pc::keyboard_flush();
    pc::keyboard_feed("[A");
    pc::keyboard_flush();
    EXPECT_EQ(drain(), (codes{27, '[', 'A'}));
}

TEST_F(Keyboard, LoneEscapeAfterTheDelayWithoutAFlush) {
    pc::keyboard_feed("\033");
    // key_pressed ends the pending ESC once the escape delay has passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pc::key_pressed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(drain(), (codes{27}));
}

TEST_F(Keyboard, LinuxShiftF1AndF2) {
    pc::keyboard_set_linux_keys(true);
    pc::keyboard_feed("\033[23~\033[24~");
    EXPECT_EQ(drain(), (codes{0, 0x54, 0, 0x55}));
}

TEST_F(Keyboard, AddedSequenceTakesPrecedence) {
    ASSERT_TRUE(pc::keyboard_add_sequence("\033[A", 0x50));
    pc::keyboard_feed("\033[A");
    EXPECT_EQ(drain(), (codes{0, 0x50}));
}

TEST_F(Keyboard, ShorterKnownSequenceWinsWhenTheLongerDoesNotCome) {
    // "ESC [ 1" is a key of its own here and also begins Home (ESC [ 1 ~).
    ASSERT_TRUE(pc::keyboard_add_sequence("\033[1", 0x3B));
    pc::keyboard_feed("\033[1~");
    EXPECT_EQ(drain(), (codes{0, 0x47}));
    pc::keyboard_feed("\033[1x");
    EXPECT_EQ(drain(), (codes{0, 0x3B, 'x'}));
    pc::keyboard_feed("\033[1");
    pc::keyboard_flush();
    EXPECT_EQ(drain(), (codes{0, 0x3B}));
}

TEST_F(Keyboard, AddedSequencesAreBounded) {
    EXPECT_FALSE(pc::keyboard_add_sequence("OP", 0x3B));
    EXPECT_FALSE(pc::keyboard_add_sequence("\033", 0x3B));
    EXPECT_FALSE(pc::keyboard_add_sequence("\033[" + std::string(14, '1'), 0x3B));
    EXPECT_TRUE(pc::keyboard_add_sequence("\033[" + std::string(13, '1'), 0x3B));
    int added = 1;
    while (pc::keyboard_add_sequence("\033[9" + std::to_string(added) + "~", 0x3C))
        ++added;
    EXPECT_GT(added, 16);
    EXPECT_LT(added, 100);
    // The built-in table still works with the added table full.
    pc::keyboard_feed("\033OP");
    EXPECT_EQ(drain(), (codes{0, 0x3B}));
}

TEST_F(Keyboard, OverlongSequenceIsDiscardedToItsFinalByte) {
    std::string seq = "\033[";
    for (int i = 0; i < 40; ++i)
        seq += "1;";
    seq += "mz";
    pc::keyboard_feed(seq);
    EXPECT_EQ(drain(), (codes{'z'}));
    // Right at the bound: kept until the final byte, then dropped as unknown.
    std::string at_bound = "\033[" + std::string(pc::key_sequence_max - 3, '1') + "~y";
    pc::keyboard_feed(at_bound);
    EXPECT_EQ(drain(), (codes{'y'}));
    // A control byte ends the discarding and counts as typed.
    pc::keyboard_feed("\033[" + std::string(30, '2') + "\r");
    EXPECT_EQ(drain(), (codes{13}));
}

TEST_F(Keyboard, FullQueueDropsKeysAndNeverSplitsAnExtendedKey) {
    pc::keyboard_feed(std::string(pc::keyboard_queue_size + 36, 'a'));
    EXPECT_EQ(pc::keyboard_queued(), pc::keyboard_queue_size);
    pc::keyboard_clear();
    pc::keyboard_feed(std::string(pc::keyboard_queue_size - 1, 'b'));
    pc::keyboard_feed("\033OP");
    pc::keyboard_feed("c");
    codes got = drain();
    ASSERT_EQ(got.size(), size_t(pc::keyboard_queue_size));
    EXPECT_EQ(got.back(), 'c');
    for (size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i], 'b');
}

// Random input, rich in the bytes that make sequences: never more than the
// queue holds, and a 0 is always followed by a scan code.
TEST_F(Keyboard, RandomInputKeepsTheInvariants) {
    const std::string alphabet = std::string("\033\033\033[[[OOO;;~~~0123456789AHPxq\r\x7f\x18") +
                                 "\xC3\xA9\xE2\x95\x94\xF0\x80\xFF" + std::string(1, '\0');
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        int len = int(rng() % 40);
        for (int i = 0; i < len; ++i)
            bytes += alphabet[rng() % alphabet.size()];
        pc::keyboard_feed(bytes);
        if (rng() % 4 == 0) pc::keyboard_flush();
        ASSERT_LE(pc::keyboard_queued(), pc::keyboard_queue_size);
        if (rng() % 3 == 0) continue;  // let the queue fill up now and then
        pc::keyboard_flush();
        codes got = drain();
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != 0) continue;
            ASSERT_LT(i + 1, got.size()) << "a 0 without its scan code";
            ASSERT_NE(got[i + 1], 0);
            ++i;
        }
    }
}

TEST_F(Keyboard, ReadKeyWithoutKeyboardAnswersNoKey) {
    ASSERT_FALSE(pc::keyboard_attached());
    EXPECT_FALSE(pc::key_pressed());
    EXPECT_EQ(pc::read_key(), 255);
}

}  // namespace

// A paste longer than the key queue waits in the terminal until the door
// takes keys, and none of it is lost.
TEST(KeyboardInput, PasteLongerThanTheQueueIsNotLost) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string paste;
    for (int i = 0; i < 5 * pc::keyboard_queue_size; ++i)
        paste += char('a' + i % 26);
    ASSERT_EQ(write(fds[1], paste.data(), paste.size()), ssize_t(paste.size()));
    pc::keyboard_clear();
    pc::keyboard_attach(fds[0]);
    std::string got;
    while (got.size() < paste.size() && pc::key_pressed())
        got += char(pc::read_key());
    pc::keyboard_detach();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, paste);
}

// Keys typed while the door waits for something else are taken into the
// queue by the idle wait itself, so the terminal does not stay readable and
// end every later wait at once.
TEST(KeyboardInput, IdleWaitTakesTypedKeys) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pc::keyboard_clear();
    pc::keyboard_attach(fds[0]);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    pc::idle_wait(1000);  // returns at once: the terminal has input
    EXPECT_EQ(pc::keyboard_queued(), 2);
    pc::keyboard_detach();
    pc::keyboard_clear();
    close(fds[0]);
    close(fds[1]);
}
