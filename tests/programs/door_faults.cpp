// The door (run_door, as quorvil runs it) with one file fault armed first,
// from QUORVIL_FAULT:
//   OP:K    the K-th call of OP fails with an I/O error; OP is one of open,
//           create, read, write, seek, lock, close, replace, rename
//   full:K  the disk is full from the K-th write or replace on: every write
//           from there stores half its bytes, every replace fails
// At every end of the process it writes to standard error how many calls of
// each kind the file services saw, one line:
//   door_faults calls: open=N create=N ... rename=N full=N
// (full counts writes and replaces), so a test knows whether the K-th call
// was reached. Without QUORVIL_FAULT it runs the door unchanged.
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat/door_main.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

struct op_name {
    const char* name;
    pc::fault_op op;
};
constexpr op_name op_names[] = {
    {"open", pc::fault_op::open},     {"create", pc::fault_op::create},
    {"read", pc::fault_op::read},     {"write", pc::fault_op::write},
    {"seek", pc::fault_op::seek},     {"lock", pc::fault_op::lock},
    {"close", pc::fault_op::close},   {"replace", pc::fault_op::replace},
    {"rename", pc::fault_op::rename},
};

void report_calls() {
    std::string line = "door_faults calls:";
    for (const op_name& o : op_names)
        line += std::string(" ") + o.name + "=" + std::to_string(pc::fault_calls(o.op));
    line += " full=" + std::to_string(pc::fault_calls(pc::fault_op::write) +
                                      pc::fault_calls(pc::fault_op::replace));
    pc::write_stderr(line + "\n");
}

[[noreturn]] void bad_fault(std::string_view text) {
    pc::write_stderr("door_faults: QUORVIL_FAULT=" + std::string(text) +
                     " is not OP:K (OP open, create, read, write, seek, lock, close, replace, "
                     "rename or full; K from 1)\n");
    std::exit(2);
}

void arm_fault(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) bad_fault(text);
    const std::string name(text.substr(0, colon));
    char* end = nullptr;
    const std::string count(text.substr(colon + 1));
    const long nth = std::strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || nth < 1 || nth > 1000000) bad_fault(text);
    if (name == "full") {
        pc::fault_set(pc::fault_op::any, int(nth), pc::fault_kind::short_write, true);
        return;
    }
    for (const op_name& o : op_names) {
        if (name == o.name) {
            pc::fault_set(o.op, int(nth), pc::fault_kind::io_error);
            return;
        }
    }
    bad_fault(text);
}

}  // namespace

int main(int argc, char** argv) {
    pc::hold_end_signals();
    // The first hook registered runs last, after the door's own restores.
    pc::at_restore(report_calls);
    const std::string fault = pc::env_get("QUORVIL_FAULT");
    if (!fault.empty()) arm_fault(fault);
    return quorvil::run_door(argc, argv);
}
