/*
 * Moves bytes between a board's files and memory, and builds the fields and records that go into
 * them. The writers of new files share write_and_close, which hands back an error number so that
 * its caller can remove the partial file before calling fail(). Work on a node starts from its
 * PCBOARD.DAT, which names the users file and the node status file. The status file's header has
 * to be read and checked next, because node_offset and in_use_byte compute their positions from
 * it. write_node follows that order: header, record, then the in-use bit under a lock.
 */
#include "pcbboard/board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "pcbboard/cli.h"

namespace pcbboard {

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot open " + p.string());
    // The empty braces make the end-of-stream iterator, so an empty file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const void* data, size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // The stream buffers, so a full disk may show only at the flush; left to the destructor, that
    // error would be lost.
    if (!out.flush()) fail("cannot write " + p.string());
}

namespace {

// Writes all the bytes to a new file's descriptor and closes it (flushed to the disk first
// when asked); the error number of the first failure, 0 for none. A write that takes
// nothing (a full disk) is ENOSPC.
int write_and_close(int fd, const void* data, size_t size, bool to_disk) {
    const char* at = static_cast<const char*>(data);
    size_t left = size;
    int error = 0;
    while (left > 0 && !error) {
        ssize_t n = write(fd, at, left);
        // A signal came before any byte was taken, so the same write is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else {
            // A write may take only part: if 4 of 10 bytes went, the next round starts 4 further
            // on with 6 left.
            at += n;
            left -= size_t(n);
        }
    }
    if (!error && to_disk && fsync(fd) != 0) error = errno;
    // The close runs after a failure too, so the descriptor is not leaked, but its error counts
    // only when no earlier one is held.
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

}  // namespace

fs::path stage_file(const fs::path& p, const void* data, size_t size) {
    fs::path staged = p;
    // The name stays in p's directory, so the later rename does not cross file systems, and the
    // process number keeps two running tools apart: PCBOARD.SYS in process 1234 is staged as
    // PCBOARD.SYS.new1234.
    staged += ".new" + std::to_string(getpid());
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot write " + p.string() + ": " + std::strerror(errno));
    if (int error = write_and_close(fd, data, size, true)) {
        unlink(staged.c_str());
        fail("cannot write " + p.string() + ": " + std::strerror(error));
    }
    return staged;
}

void discard_staged(const fs::path& staged) {
    unlink(staged.c_str());
}

void create_file(const fs::path& p, const void* data, size_t size) {
    // O_EXCL makes the test for an existing name and the creation one step, so no other process
    // can slip a file in between.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) fail(p.string() + " exists already; it is left as it was");
    if (fd < 0) fail("cannot make " + p.string() + ": " + std::strerror(errno));
    if (int error = write_and_close(fd, data, size, false)) {
        unlink(p.c_str());
        fail("cannot write " + p.string() + ": " + std::strerror(error));
    }
}

void replace_file(const fs::path& p, const void* data, size_t size) {
    struct stat st;
    // Comes first because p must already exist and its mode is needed for the new file.
    if (stat(p.c_str(), &st) != 0) fail("cannot read " + p.string() + ": " + std::strerror(errno));
    const fs::path staged = stage_file(p, data, size);
    // The staged file was made with the umask's permissions, so it gets the old ones before the
    // rename shows it under p's name. The mask drops the file type: 0100644 becomes 0644.
    if (chmod(staged.c_str(), st.st_mode & 07777) != 0 || rename(staged.c_str(), p.c_str()) != 0) {
        // Saved before the unlink in discard_staged, which may change errno.
        int error = errno;
        discard_staged(staged);
        fail("cannot replace " + p.string() + ": " + std::strerror(error));
    }
}

std::fstream open_in_place(const fs::path& p) {
    // Opening for both in and out without trunc keeps the contents and fails on a missing file
    // instead of making one.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) fail("cannot open " + p.string());
    return f;
}

void read_at(std::fstream& f, const fs::path& p, std::streamoff pos, void* data, size_t size) {
    f.seekg(pos);
    f.read(static_cast<char*>(data), std::streamsize(size));
    // A short read sets the fail state as well, so a record cut off by the end of the file is an
    // error.
    if (!f)
        fail("cannot read " + std::to_string(size) + " bytes at " + std::to_string(pos) + " of " +
             p.string());
}

void write_at(std::fstream& f, const fs::path& p, std::streamoff pos, const void* data,
              size_t size) {
    f.seekp(pos);
    f.write(static_cast<const char*>(data), std::streamsize(size));
    if (!f.flush()) fail("cannot write " + p.string());
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot open " + p.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

range_lock::range_lock(const fs::path& p, int64_t offset, int64_t length) {
    // A write lock needs a descriptor open for writing; this one is separate from any stream the
    // caller has on the file.
    fd_ = open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + p.string() + ": " + std::strerror(errno));
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    int rc;
    do
        rc = fcntl(fd_, F_OFD_SETLKW, &fl);
    while (rc < 0 && errno == EINTR);
    // These three errors are taken to mean that locks are not to be had here; the object then
    // exists without holding one.
    if (rc < 0 && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP)
        fail("cannot lock " + p.string() + ": " + std::strerror(errno));
}

range_lock::~range_lock() {
    // Closing the descriptor also drops the lock, so no unlock call is needed.
    if (fd_ >= 0) close(fd_);
}

fs::path board_path(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return fs::path(text);
}

std::string usernet_name_from_dat(std::string line41) {
    size_t at = line41.find(".DAT");
    // The dot is kept: in USERNET.DAT it is found at 7 and the three characters from 8 on become
    // XXX. A name without .DAT comes back unchanged.
    if (at != std::string::npos) line41.replace(at + 1, 3, "XXX");
    return line41;
}

std::string trimmed(const char* field, size_t size) {
    // Without the cast, CP437 letters above 127 would be negative where char is signed, and would
    // be cut off as blanks.
    while (size > 0 && uint8_t(field[size - 1]) <= 32)
        --size;
    return std::string(field, size);
}

void set_zero_filled(char* field, size_t size, std::string_view text) {
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    std::memset(field, 0, size);
    // A text that fills the field leaves no closing zero: ABCDEFG in a field of 5 is stored as
    // ABCDE.
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void set_flag(char (&f)[2], bool on) {
    std::memcpy(f, on ? "-1" : " 0", 2);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

namespace {

std::string two_digits(int v) {
    char b[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
    return b;
}

}  // namespace

std::tm local_now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    if (const std::tm* p = std::localtime(&t)) tm = *p;
    return tm;
}

std::string yymmdd(const std::tm& tm) {
    // tm_year counts from 1900 and tm_mon from 0, so March 2005 (105 and 2) gives 0503.
    return two_digits(tm.tm_year % 100) + two_digits(tm.tm_mon + 1) + two_digits(tm.tm_mday);
}

std::string hh_mm(const std::tm& tm) {
    return two_digits(tm.tm_hour) + ":" + two_digits(tm.tm_min);
}

uint16_t bitmap_size(uint16_t n) {
    return mardux::usernet_bitmap_size(n);
}

std::streamoff node_offset(const usernet_header_rec& h, uint16_t node) {
    // Six header bytes and two bitmaps come before the records, and nodes count from 1. With
    // bitmaps of 2 bytes and records of 104, node 3 starts at 6 + 4 + 208 = 218.
    return 6 + 2 * std::streamoff(bitmap_size(h.node_count)) +
           std::streamoff(node - 1) * h.record_size;
}

std::streamoff in_use_byte(const usernet_header_rec& h, uint16_t node) {
    // The in-use bitmap is the second of the two, eight nodes to a byte: node 10 is in its byte 1.
    return 6 + bitmap_size(h.node_count) + (node - 1) / 8;
}

std::string status_text(uint8_t letter) {
    return std::string(mardux::node_status_text(letter));
}

namespace {

// A node past the board's last says how many the board has (its node directories, each
// with a PCBOARD.DAT); a missing one below the last is only a missing file.
void check_node_exists(const fs::path& dir, int node, const fs::path& dat) {
    std::error_code ec;
    if (fs::exists(dat, ec)) return;
    int nodes = 0, last = 0;
    for (int k = 1; k <= max_nodes; ++k)
        if (fs::exists(dir / ("node" + std::to_string(k)) / "PCBOARD.DAT", ec)) {
            ++nodes;
            last = k;
        }
    // A gap below the last node is left to read_lines, whose error names the file that cannot be
    // opened.
    if (node < last) return;
    // Directories 1 to 3 read "3 nodes (node1 to node3)"; 1, 2 and 4 read "3 nodes, the last
    // node4".
    const std::string count = std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
    const std::string last_dir = "node" + std::to_string(last);
    std::string has = "no nodes";
    if (nodes == 1 && last == 1)
        has = "1 node (node1)";
    else if (nodes == last)
        has = count + " (node1 to " + last_dir + ")";
    else if (nodes > 0)
        has = count + ", the last " + last_dir;
    fail("node " + std::to_string(node) + " is past the last node of " + dir.string() +
         ": it has " + has + ", and there is no " + dat.string());
}

}  // namespace

node_files files_of_node(const fs::path& dir, int node) {
    fs::path dat = dir / ("node" + std::to_string(node)) / "PCBOARD.DAT";
    check_node_exists(dir, node, dat);
    std::vector<std::string> l = read_lines(dat);
    if (l.size() < 41) fail(dat.string() + " has fewer than 41 lines");
    return {dat, board_path(l[28]), board_path(usernet_name_from_dat(l[40])), std::move(l)};
}

usernet_header_rec usernet_header_for(std::fstream& f, const fs::path& p, int node) {
    usernet_header_rec h;
    read_at(f, p, 0, &h, sizeof h);
    if (h.record_size != mardux::node_record_size)
        fail(p.string() + ": record size " + std::to_string(h.record_size) + ", not 104");
    if (node > h.node_count)
        fail(p.string() + " holds " + std::to_string(h.node_count) + " nodes, not node " +
             std::to_string(node));
    return h;
}

void set_in_use(std::fstream& f, const fs::path& p, const usernet_header_rec& h, int node,
                bool on) {
    uint8_t byte = 0;
    std::streamoff at = in_use_byte(h, uint16_t(node));
    // The byte also holds seven neighbours' bits, so the lock must span both the read and the
    // write, or a change made meanwhile to another node would be undone.
    range_lock lock(p, at);
    read_at(f, p, at, &byte, 1);
    uint8_t bit = uint8_t(1 << ((node - 1) % 8));
    byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    write_at(f, p, at, &byte, 1);
}

void write_node(const fs::path& usernet, int node, const node_record& r, bool in_use) {
    std::fstream f = open_in_place(usernet);
    usernet_header_rec h = usernet_header_for(f, usernet, node);
    // Written before the bit, so whoever sees a newly set bit finds the record already there.
    write_at(f, usernet, node_offset(h, uint16_t(node)), &r, sizeof r);
    set_in_use(f, usernet, h, node, in_use);
}

pcboard_sys_record caller_sys_record(const sys_caller& c, const std::tm& now) {
    pcboard_sys_record s;
    // Fields not set below stay blank rather than holding stray memory.
    std::memset(&s, ' ', sizeof s);
    set_flag(s.display_flag, true);
    set_flag(s.printer_flag, false);
    set_flag(s.page_bell_flag, false);
    set_flag(s.caller_alarm_flag, true);
    s.sysop_flag = ' ';
    set_flag(s.error_corrected_flag, false);
    s.graphics_letter = c.graphics;
    s.port_speed.set("19200");
    s.connect_speed.set(c.speed);
    s.user_record = c.user;
    // For a one-word name find gives npos, and substr then takes the whole name.
    s.first_name.set(c.name.substr(0, c.name.find(' ')));
    // Minutes since midnight: 13:45 is 825.
    s.logon_minute = int16_t(now.tm_hour * 60 + now.tm_min);
    s.minutes_adjust = int16_t(0);
    s.logon_time.set(hh_mm(now));
    s.time_limit = int16_t(c.minutes);
    s.download_limit = int16_t(32767);
    s.conference = 0;
    s.conf_add_minutes = int16_t(0);
    s.credit_minutes = int16_t(0);
    s.full_name.set(c.name);
    s.minutes_left = int16_t(c.minutes);
    s.conference16 = uint16_t(0);
    return s;
}

}  // namespace pcbboard
