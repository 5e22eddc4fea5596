/*
 * Turns a command's arguments into checked values. parse_args sorts them into positionals and
 * flags, and the other functions look things up in that result and check it. Bad input ends in
 * usage_error and a failed operation in fail; both throw a tool_error and differ in the exit code
 * it carries.
 */
#include "pcbboard/cli.h"

#include <charconv>

namespace pcbboard {

void usage_error(const std::string& why) {
    throw tool_error(exit_usage, why);
}

void fail(const std::string& why) {
    throw tool_error(exit_failure, why);
}

namespace {

bool named(std::initializer_list<std::string_view> names, std::string_view a) {
    for (std::string_view k : names)
        if (a == k) return true;
    return false;
}

}  // namespace

command_line parse_args(const std::vector<std::string>& args,
                        std::initializer_list<std::string_view> known,
                        std::initializer_list<std::string_view> switches) {
    command_line cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only a leading "--" marks an option, so "-5" is a positional.
        if (a.rfind("--", 0) != 0) {
            cl.positional.push_back(a);
            continue;
        }
        bool is_switch = named(switches, a);
        if (!is_switch && !named(known, a)) usage_error("unknown option " + a);
        if (!is_switch && i + 1 >= args.size()) usage_error(a + " needs a value");
        for (const auto& f : cl.flags)
            if (f.first == a) usage_error(a + " given twice");
        // An option takes the next argument whatever it looks like, even one starting with "--";
        // ++i keeps the loop from reading it again. A switch is stored with an empty value.
        cl.flags.emplace_back(a, is_switch ? std::string() : args[++i]);
    }
    return cl;
}

std::optional<std::string> flag(const command_line& cl, std::string_view name) {
    for (const auto& f : cl.flags)
        if (f.first == name) return f.second;
    return std::nullopt;
}

bool has_switch(const command_line& cl, std::string_view name) {
    return flag(cl, name).has_value();
}

long number_arg(std::string_view text, std::string_view what, long lo, long hi) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end test rejects trailing text: "12x" stops at the x. Empty text, a leading space or
    // "+", and numbers too big for a long are refused as well.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        usage_error(std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + std::string(text) + "\"");
    return v;
}

long required_number(const command_line& cl, std::string_view name, long lo, long hi) {
    auto v = flag(cl, name);
    if (!v) usage_error(std::string(name) + " is required");
    return number_arg(*v, name, lo, hi);
}

std::string one_positional(const command_line& cl, std::string_view what) {
    if (cl.positional.size() != 1) usage_error("expected one " + std::string(what));
    return cl.positional[0];
}

}  // namespace pcbboard
