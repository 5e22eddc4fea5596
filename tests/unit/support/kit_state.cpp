// The reset before every test, registered with GoogleTest when the test
// program starts, so tests pass in any order.
#include <gtest/gtest.h>

#include "unit/support/kit_state.h"

namespace mardux::testing {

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
