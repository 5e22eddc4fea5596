// pcbboard relay: one process, one loop. It polls the IRC connection, an inotify watch
// on the chat exchange file (or, where no watch sees every write, a short timed re-read)
// and a pipe its signal handler writes, for as long as the IRC client, the flood limit
// or the re-read has nothing due. Records from the chat file become callers' lines
// (chat_lines), sent through the IRC client (irc_client) as UTF-8 (irc_text); what the
// channel says is appended to the chat file with the door's own append, as lines of the
// relay's node. The node is taken and given back by one pair of functions.
#include "pcbboard/relay.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "chat/chat_file.h"
#include "chat/chat_session.h"
#include "door/node_hold.h"
#include "pcbboard/chat_lines.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "pcbboard/irc_client.h"
#include "pcbboard/irc_line.h"
#include "pcbboard/irc_text.h"
#include "sys/dos_file.h"

namespace pcbboard {

// ---- the relay's node ----

fs::path board_usernet(const fs::path& board) {
    std::error_code ec;
    if (fs::exists(board / "node1" / "PCBOARD.DAT", ec)) return files_of_node(board, 1).usernet;
    return board / "USERNET.XXX";
}

namespace {

bool node_bit(uint8_t byte, int node) {
    return byte >> ((node - 1) % 8) & 1;
}

// Taken: the node held and its record written. A node a live session holds, or one marked
// in use that nobody holds (PCBoard's), is not taken; one whose session is gone is.
bool try_take(relay_node& n, std::fstream& f, const usernet_header_rec& h, int k,
              const std::string& name, std::string& why) {
    mardux::node_holder before;
    int handle = -1;
    const std::string hold_file = mardux::node_hold_file_name(n.usernet.string());
    if (!mardux::take_node_hold(hold_file, uint16_t(k), name, "pcbboard relay", handle, before)) {
        why = "node " + std::to_string(k) + " is " + mardux::node_holder_text(before.rec);
        return false;
    }
    uint8_t byte = 0;
    read_at(f, n.usernet, in_use_byte(h, uint16_t(k)), &byte, 1);
    node_record r;
    read_at(f, n.usernet, node_offset(h, uint16_t(k)), &r, sizeof r);
    const bool marked = node_bit(byte, k) || r.status != 0;
    if (marked && before.kind != mardux::node_holder_kind::gone) {
        mardux::release_node_hold(handle, uint16_t(k));
        why = "node " + std::to_string(k) + " is marked in use in " + n.usernet.string();
        return false;
    }
    if (before.kind == mardux::node_holder_kind::gone)
        std::fprintf(stderr, "pcbboard: node %d taken over from a session that is gone: %s\n", k,
                     mardux::node_holder_who(before.rec).c_str());
    n.node = k;
    n.hold_handle = handle;
    return true;
}

}  // namespace

relay_node take_relay_node(const fs::path& board, int node, const std::string& name,
                           const std::string& city, const std::string& activity) {
    relay_node n;
    n.usernet = board_usernet(board);
    std::fstream f = open_in_place(n.usernet);
    usernet_header_rec h;
    read_at(f, n.usernet, 0, &h, sizeof h);
    if (h.record_size != mardux::node_record_size)
        fail(n.usernet.string() + ": record size " + std::to_string(h.record_size) + ", not 104");
    const int last = std::min<int>(h.node_count, max_nodes);
    if (node > last)
        fail(n.usernet.string() + " holds " + std::to_string(last) + " nodes, not node " +
             std::to_string(node));
    std::string why;
    if (node != 0) {
        if (!try_take(n, f, h, node, name, why)) throw tool_error(exit_node_in_use, why);
    } else {
        // The highest free node: the one a board's callers reach last.
        for (int k = last; k >= 1 && n.node == 0; --k)
            try_take(n, f, h, k, name, why);
        if (n.node == 0)
            throw tool_error(exit_node_in_use, "no node of " + n.usernet.string() + " is free");
    }
    node_record r;
    std::memset(&r, 0, sizeof r);
    r.status = 'D';
    set_zero_filled(r.caller_name, sizeof r.caller_name, name);
    set_zero_filled(r.city, sizeof r.city, city);
    set_zero_filled(r.activity, sizeof r.activity, activity);
    f.close();
    write_node(n.usernet, n.node, r, true);
    return n;
}

void set_relay_activity(const relay_node& n, const std::string& activity) {
    std::fstream f = open_in_place(n.usernet);
    usernet_header_rec h = usernet_header_for(f, n.usernet, n.node);
    node_record r;
    read_at(f, n.usernet, node_offset(h, uint16_t(n.node)), &r, sizeof r);
    set_zero_filled(r.activity, sizeof r.activity, activity);
    write_at(f, n.usernet, node_offset(h, uint16_t(n.node)), &r, sizeof r);
}

void free_relay_node(relay_node& n) {
    if (n.node == 0) return;
    node_record r;
    std::memset(&r, 0, sizeof r);
    write_node(n.usernet, n.node, r, false);
    mardux::release_node_hold(n.hold_handle, uint16_t(n.node));
    n.hold_handle = -1;
    n.node = 0;
}

namespace {

// ---- the command line ----

struct relay_options {
    fs::path board;
    irc_settings irc;
    int node = 0;
    int flood = 10;        // lines a second shown from IRC
    bool notes = true;     // joins, parts, quits, nick changes shown
    size_t queue = 100;    // lines held for the channel while the link is down
    std::string log_file;  // empty: standard error
};

bool nick_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (std::string_view("[]\\`_^{|}").find(c) != std::string_view::npos) return true;
    return !first && ((c >= '0' && c <= '9') || c == '-');
}

void check_nick(const std::string& nick) {
    bool ok = !nick.empty() && nick.size() <= 30;
    for (size_t i = 0; ok && i < nick.size(); ++i)
        ok = nick_char(nick[i], i == 0);
    if (!ok)
        usage_error(
            "--nick must be 1 to 30 letters, digits or []\\`_^{|}- not starting with a "
            "digit or '-', not \"" +
            nick + "\"");
}

// irc[s]://HOST[:PORT]/CHANNEL; the channel's '#' may be left out (or written %23).
void parse_url(const std::string& url, irc_settings& s) {
    std::string rest;
    if (url.rfind("irc://", 0) == 0) {
        rest = url.substr(6);
        s.tls = false;
    } else if (url.rfind("ircs://", 0) == 0) {
        rest = url.substr(7);
        s.tls = true;
    } else {
        usage_error("--irc must be irc://HOST[:PORT]/CHANNEL or ircs://..., not \"" + url + "\"");
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0)
        usage_error("--irc names no host and channel: \"" + url + "\"");
    std::string hostport = rest.substr(0, slash);
    std::string channel = rest.substr(slash + 1);
    if (channel.rfind("%23", 0) == 0) channel = "#" + channel.substr(3);
    if (!channel.empty() && std::string_view("#&+!").find(channel[0]) == std::string_view::npos)
        channel = "#" + channel;
    bool ok = channel.size() >= 2 && channel.size() <= 50;
    for (char c : channel)
        if (uint8_t(c) <= 32 || c == ',' || c == 7 || c == ':' || uint8_t(c) == 127) ok = false;
    if (!ok) usage_error("--irc: \"" + channel + "\" is no channel name");
    s.port = s.tls ? 6697 : 6667;
    if (!hostport.empty() && hostport[0] == '[') {  // [IPv6]:port
        const size_t close = hostport.find(']');
        if (close == std::string::npos) usage_error("--irc: unclosed [ in \"" + url + "\"");
        s.host = hostport.substr(1, close - 1);
        if (close + 1 < hostport.size()) {
            if (hostport[close + 1] != ':') usage_error("--irc: bad port in \"" + url + "\"");
            s.port =
                uint16_t(number_arg(hostport.substr(close + 2), "the port of --irc", 1, 65535));
        }
    } else {
        const size_t colon = hostport.rfind(':');
        s.host = hostport.substr(0, colon);
        if (colon != std::string::npos)
            s.port =
                uint16_t(number_arg(hostport.substr(colon + 1), "the port of --irc", 1, 65535));
    }
    for (char c : s.host)
        if (uint8_t(c) <= 32 || uint8_t(c) == 127) ok = false;
    if (s.host.empty() || !ok) usage_error("--irc names no host: \"" + url + "\"");
    s.channel = channel;
}

// The secrets file: "name = value" lines (blanks around both, '#' comments, empty
// lines). Its values are never shown, in a message or a log.
void read_secrets(const std::string& path, irc_settings& s) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        fail("cannot read the secrets file " + path + ": " + std::strerror(errno));
    if (st.st_mode & 077)
        std::fprintf(
            stderr, "pcbboard: warning: the secrets file %s can be read by others (chmod 600 it)\n",
            path.c_str());
    std::vector<std::string> lines = read_lines(path);
    int number = 0;
    for (const std::string& raw : lines) {
        ++number;
        std::string_view l = raw;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        if (l.empty() || l.front() == '#') continue;
        const size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            fail(path + ": line " + std::to_string(number) + " is not \"name = value\"");
        std::string_view name = l.substr(0, eq), value = l.substr(eq + 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (name == "server_password")
            s.server_password = value;
        else if (name == "sasl_account")
            s.sasl_account = value;
        else if (name == "sasl_password")
            s.sasl_password = value;
        else
            fail(path + ": line " + std::to_string(number) + ": unknown name \"" +
                 std::string(name) + "\" (server_password, sasl_account, sasl_password)");
    }
    if (s.sasl_account.empty() != s.sasl_password.empty())
        fail(path + ": sasl_account and sasl_password go together");
}

relay_options parse_relay_args(const std::vector<std::string>& args) {
    command_line cl = parse_args(args,
                                 {"--irc", "--nick", "--node", "--secrets", "--ca-file", "--flood",
                                  "--log", "--queue", "--timeout"},
                                 {"--no-notes"});
    relay_options o;
    o.board = one_positional(cl, "board directory");
    auto url = flag(cl, "--irc");
    if (!url) usage_error("--irc is required");
    parse_url(*url, o.irc);
    if (o.irc.tls && !irc_tls_available())
        fail(
            "this pcbboard was built without TLS (OpenSSL was not found): ircs:// cannot be used; "
            "install libssl-dev and build again, or use irc://");
    o.irc.nick = flag(cl, "--nick").value_or("quorvil");
    check_nick(o.irc.nick);
    if (auto n = flag(cl, "--node")) o.node = int(number_arg(*n, "--node", 1, max_nodes));
    if (auto f = flag(cl, "--flood")) o.flood = int(number_arg(*f, "--flood", 1, 1000));
    if (auto q = flag(cl, "--queue")) o.queue = size_t(number_arg(*q, "--queue", 0, 100000));
    if (auto t = flag(cl, "--timeout"))
        o.irc.timeout = std::chrono::seconds(number_arg(*t, "--timeout", 1, 3600));
    o.notes = !has_switch(cl, "--no-notes");
    o.log_file = flag(cl, "--log").value_or("");
    if (auto ca = flag(cl, "--ca-file")) {
        if (!o.irc.tls) usage_error("--ca-file is for ircs:// only");
        if (access(ca->c_str(), R_OK) != 0) fail("cannot read the CA file " + *ca);
        o.irc.ca_file = *ca;
    }
    if (auto sf = flag(cl, "--secrets")) read_secrets(*sf, o.irc);
    return o;
}

// ---- the log ----

std::FILE* log_out = stderr;

void log_text(const std::string& text) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(log_out, "%s relay: %s\n", stamp, text.c_str());
    std::fflush(log_out);
}

// ---- signals ----

volatile sig_atomic_t stop_signal = 0;
int signal_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
    stop_signal = sig;
    const int saved = errno;
    if (signal_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(signal_pipe[1], &b, 1);
    }
    errno = saved;
}

void catch_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("cannot make a pipe");
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// ---- the relay ----

// Writes that other machines make to a file here raise no inotify event.
bool on_network_file_system(const fs::path& p) {
    struct statfs st {};
    if (statfs(p.c_str(), &st) != 0) return false;
    for (long type :
         {long(NFS_SUPER_MAGIC), long(SMB_SUPER_MAGIC), long(CIFS_SUPER_MAGIC),
          long(SMB2_SUPER_MAGIC), long(FUSE_SUPER_MAGIC), long(V9FS_MAGIC), long(CEPH_SUPER_MAGIC)})
        if (long(st.f_type) == type) return true;
    return false;
}

// Re-reads of the chat file where no watch sees every write, as the door's idle wait does.
constexpr int blind_reread_ms = 100;
// How often, at most, the chat is told that lines for the channel are being lost.
constexpr std::chrono::seconds lost_note_every{60};

struct relay {
    relay_options o;
    relay_node node;
    quorvil::chat_session chat;
    irc_client irc;
    show_limiter limiter;
    std::map<uint8_t, typed_line> lines;  // each node's line being typed
    // Each chatting node's caller, read from its record when the node enters the chat (or
    // at its first line, for a node that was in the chat before the relay) and forgotten
    // when it leaves: a node changes callers only between an exit and an entry.
    std::map<uint8_t, std::string> names;
    std::string activity;  // the node record's activity text, as written
    bool ever_linked = false;
    bool outage = false;  // the link was up and is down
    irc_time last_lost_note{};
    int watch_fd = -1;  // inotify, -1 without one
    bool blind = true;  // the watch cannot see every write
};

std::string cp437(std::string_view text) {
    return irc_cp437_from_text(text);
}

// The name a node's record gives its caller, in UTF-8; "node N" without one.
std::string read_caller_name(relay& r, uint8_t node) {
    std::string name;
    try {
        std::vector<uint8_t> data = read_file(r.node.usernet);
        usernet_header_rec h{};
        if (data.size() >= sizeof h) std::memcpy(&h, data.data(), sizeof h);
        if (h.record_size == mardux::node_record_size && node >= 1 && node <= h.node_count &&
            size_t(node_offset(h, node)) + sizeof(node_record) <= data.size()) {
            node_record rec;
            std::memcpy(&rec, data.data() + node_offset(h, node), sizeof rec);
            name = trimmed(rec.caller_name, sizeof rec.caller_name);
        }
    } catch (const tool_error&) {
        // No node status file to read: the node's number names it.
    }
    std::string utf8 = irc_utf8_from_cp437(name);
    while (!utf8.empty() && utf8.back() == ' ')
        utf8.pop_back();
    return utf8.empty() ? "node " + std::to_string(node) : utf8;
}

const std::string& caller_name(relay& r, uint8_t node) {
    auto at = r.names.find(node);
    if (at == r.names.end()) at = r.names.emplace(node, read_caller_name(r, node)).first;
    return at->second;
}

// A line of the relay's node into the chat, wrapped as the door wraps, each piece ended
// with Enter; one append, so no other node's keys fall inside it.
void to_chat(relay& r, const std::string& cp437_text) {
    std::vector<uint8_t> codes;
    for (const std::string& piece : chat_wrap(cp437_text)) {
        codes.insert(codes.end(), piece.begin(), piece.end());
        codes.push_back(13);
    }
    if (codes.empty()) return;
    if (codes.size() > size_t(quorvil::chat_batch_max)) codes.resize(quorvil::chat_batch_max);
    quorvil::append_chat_codes(r.chat, codes, uint8_t(r.node.node));
}

// "(12 lines skipped)"
std::string skipped_note(uint64_t n) {
    std::string note(1, '(');
    note += std::to_string(n);
    note += n == 1 ? " line skipped)" : " lines skipped)";
    return note;
}

// A line from IRC, shown when the flood limit lets it through.
void from_irc(relay& r, irc_time now, const std::string& cp437_text) {
    if (cp437_text.empty()) return;
    if (uint64_t n = limiter_take_skipped(r.limiter, now)) to_chat(r, skipped_note(n));
    if (limiter_admit(r.limiter, now)) to_chat(r, cp437_text);
}

void write_activity(relay& r, const std::string& activity) {
    if (activity == r.activity) return;
    r.activity = activity;
    try {
        set_relay_activity(r.node, cp437(activity));
    } catch (const tool_error& e) {
        log_text(std::string("cannot write the node record: ") + e.what());
    }
}

std::string users_activity(const relay& r) {
    const size_t n = r.irc.members.size();
    return "IRC " + r.o.irc.channel + ": " + std::to_string(n) + " user" + (n == 1 ? "" : "s");
}

void say(relay& r, irc_time now, const std::string& text) {
    if (irc_client_say(r.irc, text) || r.irc.phase != irc_phase::joined) return;
    if (now - r.last_lost_note < lost_note_every) return;
    r.last_lost_note = now;
    to_chat(r, "(IRC: too many lines at once; some are not sent)");
}

void chat_record(relay& r, irc_time now, uint8_t code, uint8_t node) {
    if (node == r.node.node || node == 0) return;  // the relay's own, and no node's
    typed_line& l = r.lines[node];
    std::string ended;
    if (code == quorvil::code_entered) {
        l = typed_line();
        r.names.erase(node);  // a new caller, perhaps
        say(r, now,
            "* " + caller_name(r, node) + " entered the chat (node " + std::to_string(node) + ")");
        return;
    }
    if (code == quorvil::code_left) {
        // What stood on the caller's line was seen on the board: it goes too.
        std::string rest = typed_line_take(l);
        const std::string name = caller_name(r, node);
        r.names.erase(node);
        if (!rest.empty()) say(r, now, "<" + name + "> " + irc_utf8_from_cp437(rest));
        say(r, now, "* " + name + " left the chat");
        r.lines.erase(node);
        return;
    }
    if (typed_line_key(l, code, ended))
        say(r, now, "<" + caller_name(r, node) + "> " + irc_utf8_from_cp437(ended));
}

// The watch on the file the chat file's name leads to: at the start, and again when the
// chat file has started afresh.
void watch_chat(relay& r) {
    const fs::path chat = r.o.board / quorvil::chat_file_name;
    if (r.watch_fd >= 0) close(r.watch_fd);
    r.watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (r.watch_fd >= 0 && inotify_add_watch(r.watch_fd, chat.c_str(), IN_MODIFY | IN_ATTRIB) < 0) {
        close(r.watch_fd);
        r.watch_fd = -1;
    }
}

void read_chat(relay& r, irc_time now) {
    static uint8_t records[2 * quorvil::chat_batch_max];
    const int32_t followed = r.chat.files_followed;
    int n;
    while ((n = quorvil::read_chat_records(r.chat, records)) > 0)
        for (int i = 0; i < n; ++i)
            chat_record(r, now, records[2 * i], records[2 * i + 1]);
    // Reading went on to a chat file that started afresh: the watch goes with it.
    if (r.chat.files_followed != followed && !r.blind) watch_chat(r);
}

std::string reason_of(const std::string& text) {
    std::string t = cp437(irc_strip_formatting(text));
    return t.empty() ? "" : " (" + t + ")";
}

void irc_happened(relay& r, irc_time now, const irc_event& e) {
    const std::string nick = cp437(e.nick);
    switch (e.kind) {
        case irc_event_kind::linked: {
            if (r.outage) {
                const size_t late = size_t(std::stoul(e.text));
                const uint64_t lost = r.irc.pacer.lost;
                to_chat(r, "(IRC link back; " + std::to_string(late) + " line" +
                               (late == 1 ? "" : "s") + " sent late, " + std::to_string(lost) +
                               " lost)");
                log_text("link back: " + std::to_string(late) + " lines sent late, " +
                         std::to_string(lost) + " lost");
            } else if (!r.ever_linked) {
                to_chat(r, cp437("(IRC link to " + r.o.irc.channel + " up)"));
            }
            r.irc.pacer.lost = 0;
            r.outage = false;
            r.ever_linked = true;
            write_activity(r, users_activity(r));
            break;
        }
        case irc_event_kind::unlinked:
            r.outage = true;
            r.irc.pacer.lost = 0;
            to_chat(r, "(IRC link down; lines typed now are sent when it is back)");
            write_activity(r, "IRC " + r.o.irc.channel + ": link down");
            break;
        case irc_event_kind::message:
            from_irc(r, now, "<" + nick + "> " + cp437(irc_strip_formatting(e.text)));
            break;
        case irc_event_kind::action:
            from_irc(r, now, "* " + nick + " " + cp437(irc_strip_formatting(e.text)));
            break;
        case irc_event_kind::notice:
            from_irc(r, now, "-" + nick + "- " + cp437(irc_strip_formatting(e.text)));
            break;
        case irc_event_kind::joined:
            if (r.o.notes) from_irc(r, now, "* " + nick + " joined " + cp437(r.o.irc.channel));
            break;
        case irc_event_kind::parted:
            if (r.o.notes)
                from_irc(r, now,
                         "* " + nick + " left " + cp437(r.o.irc.channel) + reason_of(e.text));
            break;
        case irc_event_kind::quit:
            if (r.o.notes) from_irc(r, now, "* " + nick + " quit IRC" + reason_of(e.text));
            break;
        case irc_event_kind::renamed:
            if (r.o.notes) from_irc(r, now, "* " + nick + " is now " + cp437(e.text));
            break;
        case irc_event_kind::kicked:
            if (r.o.notes)
                from_irc(r, now,
                         "* " + nick + " was kicked " + cp437(irc_strip_formatting(e.text)));
            break;
        case irc_event_kind::users:
            if (r.irc.phase == irc_phase::joined) write_activity(r, users_activity(r));
            break;
    }
}

void open_chat(relay& r) {
    const fs::path chat = r.o.board / quorvil::chat_file_name;
    const std::string name = chat.string();
    if (name.size() > mardux::path_max) fail(name + " is longer than the door's paths");
    r.chat.chat_dir = (r.o.board / "").string();
    r.chat.chat_size = quorvil::chat_limits_from_environment().chat_size;
    int16_t h = quorvil::open_chat_file(r.chat);
    if (h == -1) fail("cannot open the chat file " + name);
    r.chat.chat_handle = h;
    r.chat.own_node = int16_t(r.node.node);
    // As a door entering: what was typed before is not read.
    mardux::dos_lseek(h, 0, 2);
    r.chat.read_pos = mardux::dos_tell() & ~int32_t(1);
    watch_chat(r);
    r.blind = r.watch_fd < 0 || on_network_file_system(chat);
    if (r.blind)
        log_text("the chat file is re-read every " + std::to_string(blind_reread_ms) +
                 " ms (no file watch sees every write to it)");
}

// Enters the chat, relays until a signal asks the relay to stop, and leaves the chat.
void chat_until_stopped(relay& r) {
    quorvil::append_chat_code(r.chat, quorvil::code_entered, uint8_t(r.node.node));

    irc_client_start(r.irc, irc_clock::now());
    while (!stop_signal) {
        irc_time now = irc_clock::now();
        read_chat(r, now);
        while (!r.irc.events.empty()) {
            irc_event e = std::move(r.irc.events.front());
            r.irc.events.pop_front();
            irc_happened(r, now, e);
        }
        if (uint64_t n = limiter_take_skipped(r.limiter, now)) to_chat(r, skipped_note(n));
        // Lines the chat just gave leave now when the pace allows.
        irc_client_service(r.irc, 0, now);

        int timeout = irc_client_wait_ms(r.irc, now);
        auto sooner = [&](int ms) {
            if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
        };
        sooner(limiter_wait_ms(r.limiter, now));
        if (r.blind) sooner(blind_reread_ms);
        if (!r.irc.events.empty()) timeout = 0;

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signal_pipe[0], POLLIN, 0};
        const int irc_at = r.irc.fd >= 0 ? int(count) : -1;
        if (irc_at >= 0) fds[count++] = {r.irc.fd, irc_client_poll_events(r.irc), 0};
        const int watch_at = r.watch_fd >= 0 ? int(count) : -1;
        if (watch_at >= 0) fds[count++] = {r.watch_fd, POLLIN, 0};
        const int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            log_text(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (watch_at >= 0 && ready > 0 && fds[watch_at].revents) {
            char events[4096];
            while (read(r.watch_fd, events, sizeof events) > 0) {
            }
        }
        irc_client_service(r.irc, irc_at >= 0 && ready > 0 ? fds[irc_at].revents : 0,
                           irc_clock::now());
    }

    if (stop_signal) log_text("stopping (signal " + std::to_string(int(stop_signal)) + ")");
    quorvil::append_chat_code(r.chat, quorvil::code_left, uint8_t(r.node.node));
    irc_client_stop(r.irc, "board relay stopping");
    mardux::dos_close(r.chat.chat_handle);
    if (r.watch_fd >= 0) close(r.watch_fd);
}

int run_relay(relay& r) {
    const irc_settings& s = r.o.irc;
    r.irc.settings = s;
    r.irc.pacer.queue_max = r.o.queue;
    r.irc.log = log_text;
    r.limiter.per_second = r.o.flood;
    catch_signals();

    const std::string who = cp437(s.channel + " via IRC");
    r.activity = "IRC " + s.channel + ": connecting";
    r.node = take_relay_node(r.o.board, r.o.node, who, cp437(s.host), cp437(r.activity));
    log_text("node " + std::to_string(r.node.node) + " of " + r.o.board.string() + " for " +
             s.channel + " on " + s.host + ":" + std::to_string(s.port) + (s.tls ? " (TLS)" : ""));
    const int number = r.node.node;
    try {
        open_chat(r);
        chat_until_stopped(r);
    } catch (...) {
        free_relay_node(r.node);
        throw;
    }
    free_relay_node(r.node);
    log_text("node " + std::to_string(number) + " given back");
    return 0;
}

}  // namespace

int cmd_relay(const std::vector<std::string>& args) {
    relay r;
    r.o = parse_relay_args(args);
    if (!r.o.log_file.empty()) {
        log_out = std::fopen(r.o.log_file.c_str(), "a");
        if (!log_out) {
            log_out = stderr;
            fail("cannot open the log " + r.o.log_file + ": " + std::strerror(errno));
        }
    }
    return run_relay(r);
}

}  // namespace pcbboard
