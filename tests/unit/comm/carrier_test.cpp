// The carrier watch, the hang-up and the off-hook sequence against a modem
// scripted in the interrupt 14h vector, under the test clock: what reaches
// the local screen, what the modem is sent, when DTR changes.
#include "comm/carrier.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "comm/fossil.h"
#include "comm/uart.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "term/line_input.h"
#include "unit/support/board_dir.h"
#include "unit/support/fossil_caller.h"

namespace mardux {
namespace {

using testing::screen_text;

// One call of function 06h: the test clock's time when it came and bit 0 of AL, so a test can
// check both the order of the changes and the time between them.
struct dtr_change {
    int32_t at_ms;
    bool on;
};

// Holds both the script a test sets (carrier, input, responses, out_queued) and the record it
// checks afterwards (sent, commands, dtr). The carrier list must not be empty: the handler takes
// its size less one as the last index.
struct fake_modem {
    // Carrier answers of function 03h, one per call; the last one repeats.
    std::vector<bool> carrier = {true};
    size_t carrier_calls = 0;
    std::string input;                   // what the modem has sent back
    std::vector<std::string> responses;  // one per command, after its carriage return
    // Counts just the commands that found a response left in the script; with no responses it
    // stays 0, however much is sent.
    size_t commands = 0;
    std::string sent;
    uint16_t out_queued = 0;  // drained by one per 1Bh call
    std::vector<dtr_change> dtr;
};

// Global because the handler is a plain function and can reach its state no other way.
fake_modem modem;

// Plays the modem and its FOSSIL driver in one: AH picks the function, the answer goes back in AX,
// and function 1Bh fills the record at es_di. Functions without a case leave the registers as they
// came.
void modem_int14(pc::int14_regs& r, uint8_t* es_di) {
    const uint8_t al = uint8_t(r.ax);
    switch (r.ax >> 8) {
        case 0x1C:
            r.ax = 0x1954;
            break;
        case 0x03: {
            // The index stops at the last answer: with {false, true} the calls give 2008h, 2088h
            // and then 2088h for good, bit 7 being the carrier.
            const size_t i = std::min(modem.carrier_calls++, modem.carrier.size() - 1);
            r.ax = uint16_t(0x2008 | (modem.carrier[i] ? 0x80 : 0));
            break;
        }
        case 0x06:
            modem.dtr.push_back({pc::ms_since_midnight(), bool(al & 1)});
            break;
        case 0x0B:
            modem.sent += char(al);
            // The carriage return ends a command, so its response becomes readable only once the
            // whole command was sent.
            if (al == '\r' && modem.commands < modem.responses.size())
                modem.input += modem.responses[modem.commands++];
            r.ax = 1;
            break;
        case 0x20:
            if (modem.input.empty()) {
                r.ax = 0xFFFF;
            } else {
                // The cast keeps a character of 80h or more from spreading its sign into AH, so
                // even FFh comes back as 00FFh and differs from FFFFh, the answer for no input.
                r.ax = uint8_t(modem.input[0]);
                modem.input.erase(0, 1);
            }
            break;
        case 0x1B: {
            fossil_info_record info = {};
            info.in_size = info.in_free = 512;
            info.out_size = 1024;
            info.out_free = uint16_t(1024 - modem.out_queued);
            std::memcpy(es_di, &info, sizeof info);
            // Drained after the record is copied, so the caller sees each count: from 3 queued,
            // the free room reads 1021, 1022, 1023 and at the fourth call 1024, which is empty.
            if (modem.out_queued > 0) --modem.out_queued;
            break;
        }
        default:
            break;
    }
}

class CarrierTest : public testing::BoardDirTest {
  protected:
    pc::int14_handler old = nullptr;

    void SetUp() override {
        BoardDirTest::SetUp();
        modem = fake_modem{};
        // The script must be in the vector before comm_open, whose calls would otherwise go to the
        // earlier handler.
        old = pc::int14_set_vector(modem_int14);
        testing::fossil_caller_on_com1();
        // Equal speeds are the plain case; a test of a slower modem changes the connect speed
        // alone.
        caller.pcb_sys.rec.port_speed.set("19200");
        caller.pcb_sys.rec.connect_speed.set("19200");
        savestr(board.offhook_command, "ATH1M0");
        comm_open();
        // Whatever status calls the opening made are forgotten, so a test's carrier list starts at
        // its first answer.
        modem.carrier_calls = 0;
        screen_text().clear();
    }
    void TearDown() override {
        // Closed while the scripted modem is still in the vector, so that the closing does not
        // reach the restored handler.
        comm_close();
        pc::int14_set_vector(old);
        pc::env_unset("NOCD");
        freestr(board.offhook_command);
        session.local_session = true;
        board.com_port = 0;
        session.session_ended = false;
        // Characters received but not read would otherwise turn up in the next test.
        ring_clear(uart.receive_ring);
        BoardDirTest::TearDown();
    }
    int32_t now() const { return pc::ms_since_midnight(); }
};

TEST_F(CarrierTest, PresentCarrierChangesNothing) {
    check_carrier();
    EXPECT_FALSE(session.session_ended);
    EXPECT_EQ(screen_text(), "");
}

TEST_F(CarrierTest, ABriefDropStillEndsTheSessionButSilently) {
    // The first answer ends the session; the second, with the carrier back, only keeps the message
    // away.
    modem.carrier = {false, true};
    const int32_t start = now();
    check_carrier();
    EXPECT_TRUE(session.session_ended);
    EXPECT_GE(now() - start, 1000) << "looked again a second later";
    EXPECT_EQ(screen_text().find("Carrier Lost"), std::string::npos);
}

TEST_F(CarrierTest, NoMessageOnceTheSessionEndedOrTheLogoffRan) {
    modem.carrier = {false};
    for (int state : {0, 1}) {
        SCOPED_TRACE(state);
        // One condition at a time: state 0 has the session ended with logoff_state at -99, state 1
        // has it running with logoff_state at -85. Each alone must prevent the second look.
        session.session_ended = state == 0;
        session.logoff_state = state == 1 ? -85 : -99;
        const int32_t start = now();
        check_carrier();
        EXPECT_TRUE(session.session_ended);
        EXPECT_EQ(now(), start) << "no second look";
        EXPECT_EQ(screen_text(), "");
    }
}

// A hang-up signal needs no second look: the session ends at once, told as a lost
// carrier is, and the close-down waits for no modem and leaves DTR alone. Each case runs
// in a child, where the signal stays.
TEST_F(CarrierTest, AHangUpSignalEndsTheSessionAtOnce) {
    struct {
        const char* what;
        bool carrier;
        bool local;
    } cases[] = {
        {"the carrier still there", true, false},
        {"the carrier gone too", false, false},
        {"a local session", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modem.carrier = {c.carrier};
        modem.dtr.clear();
        session.local_session = c.local;
        // A failed expectation inside the child would not be reported by the parent, so the child
        // folds its checks into the exit code: 0 only if all of them hold.
        EXPECT_EXIT(
            {
                static std::string told;
                hooks.session_lost = [](std::string_view m) { told = m; };
                pc::install_signal_handlers(nullptr);
                std::raise(SIGHUP);
                const int32_t start = now();
                check_carrier();
                const bool at_once = now() - start < 10;
                drop_carrier();
                const bool no_wait = now() - start < 10 && modem.dtr.empty();
                std::_Exit(session.session_ended && at_once && no_wait && told == "Carrier Lost ..."
                               ? 0
                               : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Before the channel is opened (a fatal error at start-up shows its report) there is no
// line to lose: no second look, no end of the session.
TEST_F(CarrierTest, NoLineToLoseBeforeTheChannelIsOpened) {
    comm_close();
    modem.carrier = {false};
    const int32_t start = now();
    check_carrier();
    EXPECT_FALSE(session.session_ended);
    EXPECT_EQ(now(), start);
    // The same missing carrier now ends the session, which shows that the closed channel alone
    // made the difference.
    comm_open();
    check_carrier();
    EXPECT_TRUE(session.session_ended);
}

TEST_F(CarrierTest, NocdOrALocalSessionNeverLoseTheCarrier) {
    modem.carrier = {false};
    // Being set is what counts, so an empty value is enough.
    pc::env_set("NOCD", "");
    check_carrier();
    EXPECT_FALSE(session.session_ended);
    pc::env_unset("NOCD");
    session.local_session = true;
    check_carrier();
    EXPECT_FALSE(session.session_ended);
}

TEST_F(CarrierTest, DropCarrierWaitsLongerWhenTheModemIsSlowerThanThePort) {
    struct {
        // The connect speed is compared with the port's 19200 from SetUp. DTR must fall within 100
        // ms after the given wait: for 2400, from 5000 to 5099 ms after the start.
        const char* connect;
        int32_t before_dtr_ms;
    } cases[] = {{"19200", 100}, {"2400 ", 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        caller.pcb_sys.rec.connect_speed.set(c.connect);
        modem.dtr.clear();
        // Three characters still queued take three 1Bh calls to drain, so a count of 0 afterwards
        // shows that the queue was polled until empty.
        modem.out_queued = 3;
        screen_text().clear();
        const int32_t start = now();
        drop_carrier();
        EXPECT_EQ(screen_text(), "Drop Carrier ....  ");
        EXPECT_EQ(modem.out_queued, 0) << "the last text went out first";
        ASSERT_EQ(modem.dtr.size(), 1u);
        EXPECT_FALSE(modem.dtr[0].on) << "DTR is lowered and left low";
        const int32_t waited = modem.dtr[0].at_ms - start;
        EXPECT_GE(waited, c.before_dtr_ms);
        EXPECT_LT(waited, c.before_dtr_ms + 100);
        EXPECT_GE(now() - modem.dtr[0].at_ms, 500);
    }
}

TEST_F(CarrierTest, DropCarrierStopsWhenTheCallerHungUpAlready) {
    modem.carrier = {false};
    drop_carrier();
    EXPECT_EQ(screen_text(), "Drop Carrier .");
    EXPECT_TRUE(modem.dtr.empty());

    // NOCD forces the carrier, so the scripted loss goes unseen and all four dots appear. The
    // first call left no DTR change, hence exactly one in the end.
    pc::env_set("NOCD", "1");
    screen_text().clear();
    drop_carrier();
    EXPECT_EQ(screen_text(), "Drop Carrier ....  ") << "NOCD: always the full sequence";
    EXPECT_EQ(modem.dtr.size(), 1u);
}

TEST_F(CarrierTest, ModemResponseNeedsALineOfTwoCharactersOrTimesOut) {
    // An empty line before the text does not end the wait, as the first case shows, and a question
    // mark at the end of a response marks a wait that timed out.
    struct {
        std::string from_modem;
        std::string response;
    } cases[] = {
        {"\r\nOK\r\n", "OK"},
        {"OK\r\nMORE\r\n", "OK"},
        {"0\r\n", "0?"},  // one character and a line feed do not end the wait
        {"", "?"},
        {"O\x01K\r\n", "OK"},  // characters other than printable ones are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from_modem);
        ring_clear(uart.receive_ring);  // the rest of a case is the next response, not this one's
        modem.input = c.from_modem;
        screen_text().clear();
        const int32_t start = now();
        read_modem_response();
        EXPECT_EQ(io.stacked_line.view(), c.response);
        EXPECT_EQ(screen_text(), c.response + " ");
        if (c.response.back() == '?') {
            EXPECT_GE(now() - start, 1000) << "the clock counts whole seconds";
            EXPECT_LE(now() - start, 2100);
        }
    }
}

TEST_F(CarrierTest, OffHookSkipsTheEchoAndStopsAtOk) {
    modem.carrier = {false};
    modem.input = "RING\r\n";  // waiting before the first attempt: read once to clear it
    // The echo ends in a carriage return of its own, so it is read as a response first, the empty
    // line is passed over, and OK comes from the next read. Each response is shown with a space
    // after it.
    modem.responses = {"ATH1M0\r\r\nOK\r\n"};
    go_off_hook();
    EXPECT_EQ(modem.sent, "ATH1M0\r");
    EXPECT_EQ(screen_text(), "Going Off-Hook ... RING ATH1M0 OK \r\n");
    ASSERT_EQ(modem.dtr.size(), 3u);
    EXPECT_TRUE(modem.dtr[0].on);
    EXPECT_FALSE(modem.dtr[1].on);
    EXPECT_TRUE(modem.dtr[2].on);
    // The line must stay low for at least 200 ms between the two raises.
    EXPECT_GE(modem.dtr[2].at_ms - modem.dtr[1].at_ms, 200);
}

TEST_F(CarrierTest, OffHookTriesSixTimesWithAModemThatAnswersErrors) {
    modem.carrier = {false};
    // More responses than attempts, so that the limit of six ends the loop and not a modem fallen
    // silent.
    modem.responses.assign(10, "ERROR\r\n");
    go_off_hook();
    EXPECT_EQ(modem.commands, 6u);
    const std::string six = "ATH1M0\rATH1M0\rATH1M0\rATH1M0\rATH1M0\rATH1M0\r";
    EXPECT_EQ(modem.sent, six);
}

TEST_F(CarrierTest, OffHookStopsAfterOneAttemptWithASilentModem) {
    modem.carrier = {false};
    go_off_hook();
    EXPECT_EQ(modem.sent, "ATH1M0\r");
    // A single question mark: the one attempt timed out, and with nothing waiting beforehand there
    // was no clearing read to show another.
    EXPECT_EQ(screen_text(), "Going Off-Hook ... ? \r\n");
}

TEST_F(CarrierTest, OffHookLeavesALineInUseAlone) {
    modem.carrier = {true};
    go_off_hook();
    EXPECT_EQ(modem.sent, "");
    EXPECT_EQ(screen_text(), "Going Off-Hook ... ") << "nothing more is shown";
}

TEST_F(CarrierTest, OffHookDoesNothingInALocalSessionOrWithoutAPort) {
    modem.carrier = {false};
    // Each condition is tried alone: first a local session that has a port, then a remote one
    // without.
    session.local_session = true;
    go_off_hook();
    session.local_session = false;
    board.com_port = 0;
    go_off_hook();
    // Put back before TearDown, which closes the channel first and clears the port only later.
    board.com_port = 1;
    EXPECT_EQ(modem.sent, "");
    EXPECT_TRUE(modem.dtr.empty());
    EXPECT_EQ(screen_text(), "");
}

}  // namespace
}  // namespace mardux
