// The board tool's drop-file readers on the forms hosts write: line ends, a DOS end of
// file, lower-case names, values past a field's range or width, and the files rejected
// with the line that is wrong.
#include "pcbboard/drop_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcbboard {
namespace {

// Each field is followed by `end`, the last one included, so n fields make n complete lines and an
// empty vector makes an empty text.
std::string lines(const std::vector<std::string>& fields, const char* end = "\r\n") {
    std::string text;
    for (const std::string& f : fields)
        text += f + end;
    return text;
}

// A valid eleven-line DOOR32.SYS, with line n at index n - 1. The table tests replace a single
// line of it before each read, so a changed result comes from that line.
std::vector<std::string> door32_fields() {
    return {"2", "5", "115200", "Host 1.0", "3", "Jane Roe", "jr", "20", "45", "1", "4"};
}

std::vector<std::string> door_sys_fields() {
    std::vector<std::string> f(52, "0");
    f[0] = "COM1:";
    f[1] = "38400";
    f[3] = "2";
    f[9] = "Carol Nunez";
    f[10] = "Portland, OR";
    f[14] = "30";
    f[18] = "60";
    f[19] = "GR";
    f[20] = "24";
    f[21] = "Y";
    f[25] = "4";
    f[35] = "cn";
    return f;
}

TEST(DropFilesTest, Door32AsHostsWriteIt) {
    // CR LF or LF, blanks around values, a Ctrl-Z after the text, lines after the 11th.
    std::vector<std::string> f = door32_fields();
    f[5] = "  Jane Roe  ";
    f.push_back("extra line");
    for (const char* end : {"\r\n", "\n"}) {
        // The text after the Ctrl-Z must not count as a further line or upset the fields, and the
        // twelfth line pushed above must be ignored as well.
        drop_result r = read_drop_file("door32.sys", lines(f, end) + "\x1a garbage");
        ASSERT_TRUE(r.caller) << r.error;
        const drop_caller& c = *r.caller;
        EXPECT_EQ(c.kind, drop_kind::door32);
        EXPECT_EQ(c.link, caller_link::socket);
        EXPECT_EQ(c.socket_fd, 5);
        EXPECT_EQ(c.name, "JANE ROE");
        EXPECT_EQ(c.user, 3);
        EXPECT_EQ(c.security, 20);
        EXPECT_EQ(c.minutes, 45);
        EXPECT_EQ(c.graphics, 'Y');
        EXPECT_EQ(c.node, 4);
        EXPECT_EQ(c.speed, "99999");
    }
}

TEST(DropFilesTest, Door32FieldsMappedAndCut) {
    struct row {
        int line;
        std::string value;
        std::string name;
        int minutes;
        char graphics;
        caller_link link;
    };
    // Each row changes one line and lists the whole expected outcome. The 40-letter name comes
    // back as 25 capitals, and 99999 minutes come back as 32767, the largest signed 16-bit value.
    const row rows[] = {
        {6, "", "JR", 45, 'Y', caller_link::socket},  // no real name: the handle
        {6, std::string(40, 'a'), std::string(25, 'A'), 45, 'Y', caller_link::socket},
        {9, "99999", "JANE ROE", 32767, 'Y', caller_link::socket},
        {10, "0", "JANE ROE", 45, 'N', caller_link::socket},
        {1, "0", "JANE ROE", 45, 'Y', caller_link::local},
        {1, "1", "JANE ROE", 45, 'Y', caller_link::stdio},
    };
    for (const row& r : rows) {
        std::vector<std::string> f = door32_fields();
        f[size_t(r.line - 1)] = r.value;
        drop_result d = read_drop_file("DOOR32.SYS", lines(f));
        // ASSERT leaves the test here when no caller was read, because the checks below go through
        // `caller`.
        ASSERT_TRUE(d.caller) << r.line << ": " << d.error;
        EXPECT_EQ(d.caller->name, r.name) << r.line;
        EXPECT_EQ(d.caller->minutes, r.minutes) << r.line;
        EXPECT_EQ(d.caller->graphics, r.graphics) << r.line;
        EXPECT_EQ(d.caller->link, r.link) << r.line;
        // A descriptor of zero or more must come with a socket link and with no other, so the
        // local and stdio rows expect a negative one.
        EXPECT_EQ(d.caller->socket_fd >= 0, r.link == caller_link::socket) << r.line;
    }
}

TEST(DropFilesTest, DoorSysBothForms) {
    std::vector<std::string> f = door_sys_fields();
    drop_result r = read_drop_file("door.sys", lines(f));
    ASSERT_TRUE(r.caller) << r.error;
    // COM1: names a serial port, yet the link is standard I/O, since this format carries no socket
    // descriptor.
    EXPECT_EQ(r.caller->link, caller_link::stdio);
    EXPECT_EQ(r.caller->node, 2);
    EXPECT_EQ(r.caller->name, "CAROL NUNEZ");
    EXPECT_EQ(r.caller->city, "Portland, OR");
    EXPECT_EQ(r.caller->security, 30);
    EXPECT_EQ(r.caller->minutes, 60);
    EXPECT_EQ(r.caller->page_length, 24);
    EXPECT_EQ(r.caller->expert, 'Y');
    EXPECT_EQ(r.caller->user, 4);
    EXPECT_EQ(r.caller->speed, "38400");

    // The 31-line form, local, seven-bit, told by its contents under another name.
    f.resize(31);
    f[0] = "COM0:";
    // Lower case on purpose: 7e must be taken like 7E and give the graphics letter '7'.
    f[19] = "7e";
    r = read_drop_file("DOOR1.SYS", lines(f));
    ASSERT_TRUE(r.caller) << r.error;
    EXPECT_EQ(r.caller->kind, drop_kind::door_sys);
    EXPECT_EQ(r.caller->link, caller_link::local);
    EXPECT_EQ(r.caller->speed, "Local");
    EXPECT_EQ(r.caller->graphics, '7');
}

TEST(DropFilesTest, RejectedWithTheLineThatIsWrong) {
    struct row {
        const char* kind;
        int line;
        std::string value;
        std::string error;
    };
    // The expected texts are fragments. The first row of each kind also checks the file name in
    // front of the line number, the others start at the line number.
    const row rows[] = {
        {"door32", 1, "3", "DOOR32.SYS: line 1: the comm type"},
        {"door32", 2, "-1", "line 2: the comm port or socket descriptor"},
        {"door32", 5, "x", "line 5: the user record number"},
        {"door32", 8, "256", "line 8: the security level must be a number from 0 to 255"},
        {"door32", 9, "-5", "line 9: the minutes left"},
        {"door32", 10, "5", "line 10: the emulation"},
        {"door32", 11, "256", "line 11: the node number"},
        {"door32", 6, "Jane\x07", "line 6: the real name holds a control character"},
        {"door", 1, "COMX:", "DOOR.SYS: line 1: the comm port"},
        {"door", 4, "0", "line 4: the node number"},
        {"door", 10, "", "line 10: the full name is empty"},
        {"door", 20, "RIP", "line 20: graphics must be GR, NG or 7E"},
        {"door", 22, "maybe", "line 22: expert mode must be Y or N"},
    };
    for (const row& r : rows) {
        bool door32 = std::string(r.kind) == "door32";
        std::vector<std::string> f = door32 ? door32_fields() : door_sys_fields();
        f[size_t(r.line - 1)] = r.value;
        if (!door32 && r.line == 10) f[35] = "";  // no alias to fall back on
        drop_result d = read_drop_file(door32 ? "door32.sys" : "DOOR.SYS", lines(f));
        EXPECT_FALSE(d.caller) << r.error;
        EXPECT_NE(d.error.find(r.error), std::string::npos) << d.error;
    }
    // An empty text counts as zero lines, not as one empty line.
    EXPECT_NE(read_drop_file("door32.sys", "").error.find("has 0 lines, not the 11"),
              std::string::npos);
    EXPECT_NE(read_drop_file("x", "hello").error.find("cannot tell the kind"), std::string::npos);
}

}  // namespace
}  // namespace pcbboard
