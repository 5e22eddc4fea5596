// The door shows the file as the sysop's dump screen (ZULDUMP, on F8, which then ends the
// session). Each figure is the difference of two runs that differ only in the file: the large
// one and a short file with the same first and last lines. So the door's leaving the chat and
// closing down, and cat's own start, are not counted; what is left is the cost of the text.
#include "chatbench/display_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "chatbench/proc_stats.h"

namespace chatbench {

namespace fs = std::filesystem;

namespace {

constexpr const char* end_marker = "END OF THE DISPLAY FILE";
constexpr int show_timeout_ms = 120000;
constexpr const char* dump_key = "\033[19~";  // F8 on an xterm

// Plain text in lines of up to 78 characters, a colour code starting every eighth line, as
// a sysop's bulletin has. The first line asks for no More prompts, the last is the marker.
void write_display_file(const fs::path& file, size_t size) {
    static const char* words[] = {"board", "callers",    "the",     "files", "upload",
                                  "of",    "nodes",      "message", "a",     "door",
                                  "and",   "chat",       "sysop",   "today", "new",
                                  "in",    "conference", "weekly",  "to",    "modem"};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "$NONSTOP$\r\n";
    size_t written = 11, w = 0;
    for (int line = 0; written + 30 < size; ++line) {
        std::string l = line % 8 == 0 ? (line % 16 == 0 ? "@X0E" : "@X0B") : "";
        while (l.size() < 70) {
            l += words[w++ % (sizeof words / sizeof *words)];
            l += ' ';
        }
        l.pop_back();
        l += "\r\n";
        out << l;
        written += l.size();
    }
    out << end_marker << "\r\n";
}

struct shown {
    double ms = NAN;     // until the marker was on the terminal
    double bytes = NAN;  // everything the terminal received until the process ended
};

// Runs a door to the chat, then shows the dump screen and follows it to the door's end.
shown door_run(const programs& p, const fs::path& board, const fs::path& file) {
    fs::copy_file(file, board / "ZULDUMP", fs::copy_options::overwrite_existing);
    std::vector<node_pty> nodes;
    if (!start_doors(p, board, 1, door_mode::local, nodes)) return {};
    shown s;
    nodes[0].bytes = 0;
    nodes[0].text.clear();
    auto t0 = steady::now();
    if (write(nodes[0].master, dump_key, 5) == 5 &&
        wait_for_text(nodes, end_marker, show_timeout_ms))
        s.ms = ms_since(t0);
    while (ms_since(t0) < show_timeout_ms && pump(nodes, 50, nullptr)) {
    }
    if (!std::isnan(s.ms)) s.bytes = double(nodes[0].bytes);
    finish(nodes, '\x11');
    return s;
}

shown cat_run(const fs::path& file) {
    std::vector<node_pty> nodes;
    auto t0 = steady::now();
    std::string name = file.string();
    nodes.push_back(spawn_on_pty(true, [&] {
        keep_node_processor(1);  // where the door's node 1 runs
        execl("/bin/cat", "cat", name.c_str(), (char*)nullptr);
    }));
    while (ms_since(t0) < show_timeout_ms && pump(nodes, 50, nullptr)) {
    }
    shown s;
    s.ms = ms_since(t0);
    s.bytes = double(nodes[0].bytes);
    finish(nodes, '\x11');
    return s;
}

}  // namespace

display_figures measure_display(const programs& p, const fs::path& board, int kib, int runs) {
    display_figures f;
    if (!make_board(p, board, 1)) return f;
    fs::path big = board / "BIG.TXT", small = board / "SMALL.TXT";
    write_display_file(big, size_t(kib) * 1024);
    write_display_file(small, 0);
    f.file_bytes = double(fs::file_size(big));
    std::vector<double> door_ms, door_bytes, cat_ms, cat_bytes;
    for (int r = 0; r < runs; ++r) {
        shown db = door_run(p, board, big);
        shown ds = door_run(p, board, small);
        if (!std::isnan(db.ms) && !std::isnan(ds.ms)) {
            door_ms.push_back(db.ms - ds.ms);
            door_bytes.push_back(db.bytes - ds.bytes);
        }
        shown cb = cat_run(big), cs = cat_run(small);
        cat_ms.push_back(cb.ms - cs.ms);
        cat_bytes.push_back(cb.bytes - cs.bytes);
    }
    f.door_ms = median(door_ms);
    f.door_bytes = median(door_bytes);
    f.cat_ms = median(cat_ms);
    f.cat_bytes = median(cat_bytes);
    f.measured = true;
    return f;
}

}  // namespace chatbench
