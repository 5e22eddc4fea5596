// The reset before every test, registered with GoogleTest when the test
// program starts, so tests pass in any order.
#include "unit/support/kit_state.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/node.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/message_params.h"
#include "sysop/kit_hooks.h"

namespace mardux::testing {

void reset_kit_state() {
    session.reset();
    caller.reset();
    board.reset();
    this_node.reset();
    io.reset();
    msg.reset();
    hooks = kit_hooks{};
    install_kit_hooks();
    // The platform as a program finds it: a blank screen, no serial service
    // step, no injected faults, the real clock.
    pc::screen_reset(pc::screen_default_rows);
    pc::serial_set_vector(nullptr);
    pc::serial_test_modem_status(-1);
    pc::fault_clear();
    pc::test_clock_off();
}

namespace {

struct reset_before_each_test : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reset_kit_state(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new reset_before_each_test);
    return true;
}();

}  // namespace

}  // namespace mardux::testing
