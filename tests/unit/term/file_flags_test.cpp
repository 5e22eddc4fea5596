// File flags: names added from the stacked answers or asked for, removed one
// at a time or all, the list shown, and the full list's warning.
#include "term/file_flags.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;

// The list of flagged files is a global that lasts from one call to the next, so it is emptied
// before and after each test.
class FileFlagsTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        flagged_files.clear();
    }
    void TearDown() override {
        flagged_files.clear();
        DoorScreenTest::TearDown();
    }
    static bool saw(const std::string& part) { return sent().find(part) != std::string::npos; }
};

TEST_F(FileFlagsTest, NamesOnOneLineAreAddedWithoutALeadingBlank) {
    // A semicolon separates names just as a blank does. The names are stored in upper case with
    // single blanks between them, and the stacked line is used up.
    io.stacked_line = "a.zip;b.zip";
    flag_files();
    EXPECT_EQ(flagged_files, "A.ZIP B.ZIP");
    EXPECT_EQ(io.stacked_line, "");
    io.stacked_line = "C.ZIP";
    flag_files();
    EXPECT_EQ(flagged_files, "A.ZIP B.ZIP C.ZIP");
}

TEST_F(FileFlagsTest, WithNothingStackedTheListIsShownAndNamesAsked) {
    type("x.zip\r");
    flag_files();
    EXPECT_TRUE(saw("No flags present."));
    EXPECT_TRUE(saw("Filename(s) to flag: (U)nflag, (Enter)=none? "));
    EXPECT_EQ(flagged_files, "X.ZIP");

    type("\r");  // no name: nothing changes
    flag_files();
    EXPECT_TRUE(saw("Flagged files: X.ZIP\r\n"));
    EXPECT_EQ(flagged_files, "X.ZIP");
}

TEST_F(FileFlagsTest, UnflagOneAllOrAMissingName) {
    flagged_files = "A.ZIP B.ZIP C.ZIP";
    // A leading U passes the rest of the line on to unflagging. One blank goes with B.ZIP, so the
    // names on either side stay separated by a single one.
    io.stacked_line = "U B.ZIP";
    flag_files();
    EXPECT_EQ(flagged_files, "A.ZIP C.ZIP");
    EXPECT_TRUE(saw("Flagged files: A.ZIP C.ZIP"));

    io.stacked_line = "A.ZIP";
    unflag_files();
    EXPECT_EQ(flagged_files, " C.ZIP");  // the blank left in front is harmless

    forget_sent();
    io.stacked_line = "Q.ZIP";
    unflag_files();
    EXPECT_TRUE(saw("No such flag: Q.ZIP\r\n"));
    EXPECT_EQ(flagged_files, " C.ZIP");

    forget_sent();
    // With nothing stacked the question is asked, and "*" as the answer empties the list.
    io.stacked_line.clear();
    type("*\r");
    unflag_files();
    EXPECT_TRUE(saw("Filename(s) to UNflag: (*)all, (Enter)=none? "));
    EXPECT_EQ(flagged_files, "");
    EXPECT_TRUE(saw("No flags present."));
}

TEST_F(FileFlagsTest, AFullListKeepsItsFirst255CharactersAndWarns) {
    std::string names;
    // Each name takes 11 characters with its blank, 330 in all. The list has room for 23 whole
    // names (253 characters) and "FI" of the next, so the cut may fall inside a name.
    for (int i = 0; i < 30; ++i)
        names += "FILE" + std::to_string(10 + i) + ".ZIP ";  // 30 names of 10 characters
    io.stacked_line = names;
    flag_files();
    EXPECT_EQ(flagged_files.size(), 255u);
    EXPECT_EQ(flagged_files.view(), std::string_view(names).substr(0, 255));
    EXPECT_TRUE(
        saw("WARNING:  Too many files flagged!  Please download before flagging any more."));
}

}  // namespace
}  // namespace mardux
