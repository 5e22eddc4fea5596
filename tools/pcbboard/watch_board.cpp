// pcbboard who and watch: the board seen from a shell. The who list from the node status
// file as the door shows it, and the chat exchange file followed as it grows, each node's
// text in the colour the door gives another node's text, with its announcements.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_file.h"
#include "comm/key_codes.h"
#include "comm/key_input.h"
#include "door/node_hold.h"
#include "door/node_status.h"
#include "pcbboard/board_files.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "platform/charset.h"
#include "term/colour.h"

namespace pcbboard {

namespace {

// The board's node status file and caller-log stem, from node 1's PCBOARD.DAT when the
// board has one, else the names the board tool gives them.
struct board_names {
    fs::path usernet;
    std::string caller_log;  // the node number is appended
};

board_names names_of(const fs::path& board) {
    std::error_code ec;
    if (fs::exists(board / "node1" / "PCBOARD.DAT", ec)) {
        node_files nf = files_of_node(board, 1);
        return {nf.usernet, board_path(nf.dat_lines[29]).string()};
    }
    return {board / "USERNET.XXX", (board / "CALLER").string()};
}

struct usernet_view {
    usernet_header_rec header{};
    std::vector<uint8_t> data;

    bool holds(uint16_t node) const {
        return node >= 1 && node <= header.node_count &&
               header.record_size == mardux::node_record_size &&
               size_t(node_offset(header, node)) + sizeof(node_record) <= data.size();
    }
    bool in_use(uint16_t node) const {
        size_t at = size_t(in_use_byte(header, node));
        return at < data.size() && (data[at] >> ((node - 1) % 8) & 1);
    }
    node_record record(uint16_t node) const {
        node_record r;
        std::memcpy(&r, data.data() + node_offset(header, node), sizeof r);
        return r;
    }
};

usernet_view read_usernet(const fs::path& p) {
    usernet_view v;
    v.data = read_file(p);
    if (v.data.size() >= sizeof v.header) std::memcpy(&v.header, v.data.data(), sizeof v.header);
    return v;
}

// A name or status from the node status file for the sysop's terminal: CP437 in UTF-8,
// and a control character, which would move or clear that terminal, as a blank.
std::string utf8_of(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        uint8_t u = uint8_t(c);
        if (u >= 128)
            out.append(pc::cp437_utf8[u].bytes, pc::cp437_utf8[u].size);
        else if (u < 32 || u == 127)
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Renders chat records as the door shows another node's records: the speaker's colour
// when the speaker changes, the door's word wrap at 79 columns, backspaces, Enter, and
// "NAME on node N Entered Chat" / "Exited Chat" on lines of their own.
class chat_renderer {
  public:
    explicit chat_renderer(fs::path usernet) : usernet_(std::move(usernet)) {}

    void show(uint8_t code, uint8_t node) {
        if (code < 32 && code != quorvil::code_entered && code != mardux::backspace_key &&
            code != mardux::enter_key && code != quorvil::code_left) {
            prev_ = code;
            return;
        }
        if (node != speaker_) {
            out_ += node_colour(node);
            speaker_ = node;
        }
        switch (code) {
            case quorvil::code_left:
                announce(node, "Exited Chat");
                break;
            case quorvil::code_entered:
                announce(node, "Entered Chat");
                break;
            case mardux::no_key_code:
                break;
            case ' ':
                if (column_ > 78)
                    new_line();
                else
                    put(" ");
                break;
            case mardux::backspace_key:
            case mardux::delete_key:
                if (column_ > 1) {
                    out_ += "\b \b";
                    --column_;
                }
                break;
            case mardux::enter_key:
                new_line();
                break;
            default:
                if ((prev_ == ' ' && column_ > 68) || column_ > 78) new_line();
                put(std::string(1, char(code)));
                break;
        }
        prev_ = code;
    }

    // What has been rendered since the last call.
    std::string take() { return std::exchange(out_, std::string()); }

    // The colour the door gives another node's text, in the kit's own colour codes.
    static std::string node_colour(uint8_t node) {
        static const mardux::colour_state kit_colours;
        return "\033[" +
               std::string(kit_colours.colour_codes[quorvil::node_colour_index(node)].view()) + "m";
    }

  private:
    void put(const std::string& cp437) {
        out_ += utf8_of(cp437);  // the chat's own codes never come here
        column_ += int(cp437.size());
    }
    void new_line() {
        out_ += "\n";
        column_ = 1;
    }
    void announce(uint8_t node, std::string_view text) {
        std::string name;
        try {
            usernet_view v = read_usernet(usernet_);
            if (v.holds(node)) {
                node_record r = v.record(node);
                name = trimmed(r.caller_name, sizeof r.caller_name);
            }
        } catch (const tool_error&) {
            // Without the node status file the announcement has no name, as in the door.
        }
        new_line();
        put(name + " on node " + std::to_string(node) + " " + std::string(text));
        new_line();
    }

    fs::path usernet_;
    std::string out_;
    int column_ = 1;
    uint8_t speaker_ = 0;
    uint8_t prev_ = '?';
};

volatile sig_atomic_t stop_watching = 0;

void on_stop(int) {
    stop_watching = 1;
}

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int cmd_who(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {});
    fs::path board = one_positional(cl, "board directory");
    board_names names = names_of(board);
    usernet_view v = read_usernet(names.usernet);
    if (v.data.size() < sizeof v.header) fail(names.usernet.string() + " has no header");
    std::printf("Node         Status         Idle Time         Caller Name and Location\n");
    std::printf("---- ---------------------- --------- --------------------------------------\n");
    const int holds = mardux::open_node_holds(mardux::node_hold_file_name(names.usernet.string()));
    for (uint16_t k = 1; k <= v.header.node_count && v.holds(k); ++k) {
        node_record r = v.record(k);
        if (!mardux::who_lists(v.in_use(k), r, mardux::read_node_holder(holds, k).kind)) continue;
        // The idle time of the node's caller log, by the door's rule.
        const std::string log = names.caller_log + std::to_string(k);
        const mardux::who_line w = mardux::who_list_line(k, r, mardux::caller_log_idle_text(log));
        std::string line = std::string(w.number.view()) + " " + (w.available ? "*" : " ") +
                           std::string(w.status.view()) + "  " + std::string(w.name.view());
        if (!w.city.empty()) line += " - " + std::string(w.city.view());
        std::printf("%s\n", utf8_of(line).c_str());
    }
    mardux::close_node_holds(holds);
    std::printf("\n * = Node available for CHAT request.\n");
    return 0;
}

int cmd_watch(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {}, {"--from-start"});
    fs::path board = one_positional(cl, "board directory");
    board_names names = names_of(board);
    fs::path chat = board / quorvil::chat_file_name;
    int fd = open(chat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + chat.string() + ": " + std::strerror(errno));

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    // inotify wakes the loop at once when a node appends; the time-out keeps it going on a
    // file system that sends no events (a network share).
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watched = watch >= 0 ? inotify_add_watch(watch, chat.c_str(), IN_MODIFY | IN_ATTRIB) : -1;
    if (watch >= 0 && watched < 0) {
        close(watch);
        watch = -1;
    }
    struct stat st;
    off_t pos = 0;
    if (!has_switch(cl, "--from-start") && fstat(fd, &st) == 0) pos = st.st_size & ~off_t(1);

    chat_renderer render(names.usernet);
    std::vector<uint8_t> buf(65536);
    while (!stop_watching) {
        if (fstat(fd, &st) == 0 && st.st_size < pos) pos = 0;  // the file was emptied
        ssize_t got;
        while ((got = pread(fd, buf.data(), buf.size(), pos)) >= 2) {
            size_t whole = size_t(got) & ~size_t(1);  // a record still being written waits
            for (size_t i = 0; i < whole; i += 2)
                render.show(buf[i], buf[i + 1]);
            pos += off_t(whole);
            write_out(render.take());
        }
        // A chat file that started afresh ends on its mark, moved aside: the new one by
        // the name goes on from its start, and the watch moves to it.
        struct stat named;
        if (quorvil::chat_on_mark(int32_t(pos)) && stat(chat.c_str(), &named) == 0 &&
            (named.st_ino != st.st_ino || named.st_dev != st.st_dev)) {
            const int next = open(chat.c_str(), O_RDONLY | O_CLOEXEC);
            if (next >= 0) {
                close(fd);
                fd = next;
                pos = 0;
                if (watch >= 0) {
                    inotify_rm_watch(watch, watched);
                    watched = inotify_add_watch(watch, chat.c_str(), IN_MODIFY | IN_ATTRIB);
                }
                continue;
            }
        }
        struct pollfd p = {watch, POLLIN, 0};
        if (watch >= 0) {
            if (poll(&p, 1, 500) > 0) {
                char events[4096];
                while (read(watch, events, sizeof events) > 0) {
                }
            }
        } else {
            poll(nullptr, 0, 100);
        }
    }
    write_out("\033[0m\n");
    if (watch >= 0) close(watch);
    close(fd);
    return 0;
}

}  // namespace pcbboard
