// The board tool's drop-file readers and what the bridge writes for the caller they
// describe. Byte 0 picks the file's name (0 door32.sys, 1 DOOR.SYS, 2 pcboard.sys, 3 a
// name that says nothing, so the contents decide); the rest is the file, in a buffer of
// exactly its size so that a read past the text is caught. A read file gives a caller
// whose fields fit their widths; a rejected one gives a reason and no caller. The caller
// is then planned and written into a sample board made once: a plan that fails leaves
// every file of the board as it was, and a written one puts the caller's name in the
// USERS record, PCBOARD.SYS and the node's record, with no other USERS record changed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "pcbboard/door_files.h"
#include "pcbboard/drop_files.h"

using namespace pcbboard;
namespace fz = mardux::fuzzing;

namespace {

const char* const names[4] = {"door32.sys", "DOOR.SYS", "pcboard.sys", "dropfile"};

struct sample_board {
    fs::path root;
    std::string users, usernet;
};

const sample_board& board() {
    static const sample_board b = [] {
        sample_board s;
        s.root = fz::scratch_path("b");
        std::streambuf* out = std::cout.rdbuf(nullptr);  // the tool's one-line report
        cmd_make({s.root.string(), "--nodes", "2"});
        std::cout.rdbuf(out);
        s.users = fz::read_file((s.root / "USERS").string());
        s.usernet = fz::read_file((s.root / "USERNET.XXX").string());
        return s;
    }();
    return b;
}

void check_fields(const drop_caller& c) {
    FUZZ_CHECK(!c.name.empty() && c.name.size() <= name_width);
    for (char ch : c.name)
        FUZZ_CHECK(uint8_t(ch) >= 32 && uint8_t(ch) != 127 && !(ch >= 'a' && ch <= 'z'));
    FUZZ_CHECK(c.name.back() != ' ');
    FUZZ_CHECK(c.city.size() <= city_width);
    FUZZ_CHECK(!c.speed.empty() && c.speed.size() <= speed_width);
    FUZZ_CHECK(c.security >= -1 && c.security <= 255);
    FUZZ_CHECK(c.minutes >= 0 && c.minutes <= minutes_max);
    FUZZ_CHECK(c.user >= 0 && c.user <= 65535);
    FUZZ_CHECK(c.graphics == 'Y' || c.graphics == 'N' || c.graphics == '7');
    FUZZ_CHECK(c.page_length >= -1 && c.page_length <= 255);
    FUZZ_CHECK(c.expert == 0 || c.expert == 'Y' || c.expert == 'N');
    FUZZ_CHECK((c.link == caller_link::socket) == (c.socket_fd >= 0));
    FUZZ_CHECK(c.kind == drop_kind::pcboard_sys ? c.node == 0 : c.node >= 1 && c.node <= 255);
    FUZZ_CHECK(c.kind == drop_kind::pcboard_sys || c.sys_image.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sample_board& b = board();
    fz::write_file((b.root / "USERS").string(), b.users);
    fz::write_file((b.root / "USERNET.XXX").string(), b.usernet);
    std::error_code ec;
    fs::remove(b.root / "node1" / "PCBOARD.SYS", ec);

    const std::string name = names[size > 0 ? data[0] % 4 : 0];
    const size_t text_size = size > 0 ? size - 1 : 0;
    std::unique_ptr<char[]> text(new char[text_size ? text_size : 1]);
    if (text_size) std::memcpy(text.get(), data + 1, text_size);
    const drop_result r = read_drop_file(name, std::string_view(text.get(), text_size));
    FUZZ_CHECK(r.caller.has_value() == r.error.empty());
    if (!r.caller) return 0;
    const drop_caller& c = *r.caller;
    check_fields(c);
    if (c.kind == drop_kind::pcboard_sys)
        FUZZ_CHECK(c.sys_image == std::string_view(text.get(), text_size));

    door_plan plan;
    try {
        plan = plan_door(b.root, c, c.node ? c.node % 2 + 1 : 1, local_now());
    } catch (const tool_error&) {
        FUZZ_CHECK(fz::read_file((b.root / "USERS").string()) == b.users);
        FUZZ_CHECK(fz::read_file((b.root / "USERNET.XXX").string()) == b.usernet);
        FUZZ_CHECK(!fs::exists(b.root / "node1" / "PCBOARD.SYS"));
        return 0;
    }
    write_door_files(plan);

    const std::string users = fz::read_file((b.root / "USERS").string());
    const size_t rec = sizeof(user_record);
    FUZZ_CHECK(users.size() == b.users.size() + (plan.new_user ? rec : 0));
    for (size_t at = 0; at < b.users.size(); at += rec)
        if (at != size_t(plan.user_number - 1) * rec)
            FUZZ_CHECK(users.compare(at, rec, b.users, at, rec) == 0);
    FUZZ_CHECK(users.compare(size_t(plan.user_number - 1) * rec, c.name.size(), c.name) == 0);
    const std::string sys = fz::read_file((plan.node_dir / "PCBOARD.SYS").string());
    FUZZ_CHECK(sys.size() == plan.sys.size());
    if (c.kind != drop_kind::pcboard_sys) FUZZ_CHECK(sys.compare(84, c.name.size(), c.name) == 0);
    FUZZ_CHECK(uint8_t(sys[23]) + 256 * uint8_t(sys[24]) == plan.user_number);
    return 0;
}
