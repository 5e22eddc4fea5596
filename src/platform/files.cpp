// DOS file services over POSIX: DOS names become Linux paths, errno becomes
// DOS error codes, and region locks become open-file-description locks. The
// retries, reports and remembered names of the kit's file layer are left to
// sys/dos_file; this module only answers each call as DOS would.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pc {

namespace {

// One armed fault: counts down the calls it applies to, then fires.
struct fault_rule {
    fault_op op;
    fault_kind kind;
    int countdown;
    bool sticky;
    bool fired;
    uint16_t code;
};
constexpr int max_faults = 8;
fault_rule faults[max_faults];
int fault_count = 0;
// Calls of each kind, by fault_op (`any` itself unused).
long calls_seen[int(fault_op::any)] = {};

// The search of find_first, walked by find_next.
std::vector<find_entry> found;
size_t found_next = 0;

// Where each regular file this module opened stands, so that a seek to where
// the handle already is costs no system call: the chat reads its file from
// where the last read ended many times a second. Nothing else moves these
// descriptors (they are private to the door and closed on exec); a call that
// fails part-way forgets the position. Devices and pipes are not followed:
// their seeks keep their own answers.
constexpr int known_positions = 1024;
int64_t position[known_positions];
bool position_known[known_positions] = {};
bool regular_file[known_positions] = {};

void follow_handle(int handle, bool regular) {
    if (handle < 0 || handle >= known_positions) return;
    regular_file[handle] = regular;
    position[handle] = 0;
    position_known[handle] = regular;
}

void forget_position(int handle) {
    if (handle >= 0 && handle < known_positions) position_known[handle] = false;
}

void note_position(int handle, int64_t at) {
    if (handle < 0 || handle >= known_positions || !regular_file[handle]) return;
    position[handle] = at;
    position_known[handle] = true;
}

void note_advance(int handle, int64_t by) {
    if (handle >= 0 && handle < known_positions && position_known[handle]) position[handle] += by;
}

bool known_at(int handle, int64_t at) {
    return handle >= 0 && handle < known_positions && position_known[handle] &&
           position[handle] == at;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory's entry whose name equals `name` ignoring case; the smallest
// such name when several differ only in case, so the choice is stable.
bool find_ignoring_case(const std::string& dir, std::string_view name, std::string* actual) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool found_one = false;
    while (struct dirent* e = readdir(d)) {
        std::string_view candidate(e->d_name);
        if (!same_ignoring_case(candidate, name)) continue;
        if (!found_one || candidate < *actual) *actual = std::string(candidate);
        found_one = true;
    }
    closedir(d);
    return found_one;
}

// The fault that this call meets, if any: counts the call against every
// rule it applies to.
const fault_rule* fault_for(fault_op op) {
    ++calls_seen[int(op)];
    const fault_rule* hit = nullptr;
    for (int i = 0; i < fault_count; ++i) {
        fault_rule& r = faults[i];
        if (r.kind == fault_kind::short_write && op != fault_op::write && op != fault_op::replace)
            continue;
        if (r.kind == fault_kind::lock_refused && op != fault_op::lock) continue;
        if (r.op != fault_op::any && r.op != op) continue;
        if (r.fired && !r.sticky) continue;
        if (!r.fired && --r.countdown > 0) continue;
        r.fired = true;
        if (hit == nullptr) hit = &r;
    }
    return hit;
}

uint16_t fault_code(const fault_rule& r, fault_op op) {
    if (r.kind == fault_kind::lock_refused) return dos_lock_violation;
    if (r.code != 0) return r.code;
    return op == fault_op::open || op == fault_op::create ? dos_access_denied : dos_read_fault;
}

// A missing file answers 2, a missing directory on its way 3, as DOS tells them apart.
uint16_t open_error(int e, const std::string& path) {
    const uint16_t code = dos_error_for(e, dos_access_denied);
    if (code == dos_file_not_found && !is_directory(parent_of(path))) return dos_path_not_found;
    return code;
}

// Linux answers EBADF for reading a write-only handle, where DOS says access denied.
uint16_t handle_error(int e, int handle) {
    if (e == EBADF && fcntl(handle, F_GETFD) >= 0) return dos_access_denied;
    return dos_error_for(e, dos_read_fault);
}

dos_call failed(uint16_t code) {
    return dos_call{code, 0};
}
dos_call done(uint32_t value) {
    return dos_call{dos_ok, value};
}

// Wildcard match of one part of a name: `*` any run, `?` one character or,
// at the end of the part, none.
bool match_part(std::string_view pat, std::string_view name) {
    if (pat.empty()) return name.empty();
    if (pat[0] == '*') {
        for (size_t skip = 0; skip <= name.size(); ++skip)
            if (match_part(pat.substr(1), name.substr(skip))) return true;
        return false;
    }
    if (name.empty()) return pat.find_first_not_of('?') == std::string_view::npos;
    if (pat[0] != '?' && upper(pat[0]) != upper(name[0])) return false;
    return match_part(pat.substr(1), name.substr(1));
}

void split_at_last_dot(std::string_view s, std::string_view* base, std::string_view* ext,
                       bool* dotted) {
    const size_t dot = s.find_last_of('.');
    *dotted = dot != std::string_view::npos;
    *base = *dotted ? s.substr(0, dot) : s;
    *ext = *dotted ? s.substr(dot + 1) : std::string_view();
}

// DOS matches base name and extension separately. A pattern without a dot
// that ends in `*` takes any extension, so "*" finds every entry.
bool dos_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*") return true;
    std::string_view pbase, pext, nbase, next;
    bool pdot, ndot;
    split_at_last_dot(pattern, &pbase, &pext, &pdot);
    split_at_last_dot(name, &nbase, &next, &ndot);
    if (!pdot && !pattern.empty() && pattern.back() == '*') pext = "*";
    return match_part(pbase, nbase) && match_part(pext, next);
}

bool has_wildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// Writes all of `size` bytes; false with errno set on failure.
bool write_all(int fd, const char* p, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

uint16_t dos_error_for(int linux_errno, uint16_t other) {
    switch (linux_errno) {
        case ENOENT:
            return dos_file_not_found;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return dos_path_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return dos_access_denied;
        case EMFILE:
        case ENFILE:
            return dos_too_many_open;
        case EBADF:
            return dos_invalid_handle;
        default:
            return other;
    }
}

std::string linux_path(std::string_view dos_name) {
    std::string path;
    std::string_view rest = dos_name;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        const char var[] = {'Z', 'U', 'L', 'D', 'R', 'I', 'V', 'E', '_', upper(rest[0]), '\0'};
        const char* root = getenv(var);
        path = root != nullptr && root[0] != '\0' ? std::string(root) : std::string("/");
        rest.remove_prefix(2);
    } else if (!rest.empty() && is_separator(rest[0])) {
        path.push_back('/');
    }
    // Once a component is missing, the ones after it cannot be looked up.
    bool looking = true;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i]))
            ++i;
        size_t end = i;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        if (end == i) break;
        std::string_view part = rest.substr(i, end - i);
        i = end;
        std::string actual(part);
        if (looking && part != "." && part != "..") {
            struct stat st;
            if (lstat(join(path, part).c_str(), &st) != 0) {
                if (!find_ignoring_case(path, part, &actual)) looking = false;
            }
        }
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(actual);
    }
    if (path.empty()) path.push_back('.');
    return path;
}

dos_call file_open(std::string_view dos_name, int mode) {
    if (const fault_rule* f = fault_for(fault_op::open))
        return failed(fault_code(*f, fault_op::open));
    static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // The sharing bits (40h and the like) mean nothing here: Linux denies no one.
    const int how = mode & 7;
    if (how > 2) return failed(dos_invalid_access);
    const std::string path = linux_path(dos_name);
    int fd;
    do
        fd = open(path.c_str(), access[how] | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(open_error(errno, path));
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        return failed(dos_access_denied);
    }
    follow_handle(fd, known && S_ISREG(st.st_mode));
    return done(uint32_t(fd));
}

dos_call file_create(std::string_view dos_name) {
    if (const fault_rule* f = fault_for(fault_op::create))
        return failed(fault_code(*f, fault_op::create));
    const std::string path = linux_path(dos_name);
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        // Creating cannot miss the file itself: a missing name is a missing directory.
        return failed(e == ENOENT ? dos_path_not_found : open_error(e, path));
    }
    struct stat st;
    follow_handle(fd, fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    return done(uint32_t(fd));
}

dos_call file_create_new(std::string_view dos_name) {
    if (const fault_rule* f = fault_for(fault_op::create))
        return failed(fault_code(*f, fault_op::create));
    const std::string path = linux_path(dos_name);
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST) return failed(dos_file_exists);
        return failed(e == ENOENT ? dos_path_not_found : open_error(e, path));
    }
    follow_handle(fd, true);
    return done(uint32_t(fd));
}

dos_call file_close(int handle) {
    // Linux frees the descriptor even when close reports an error (a faulted
    // close too frees it); retrying could close another file.
    follow_handle(handle, false);
    const int result = close(handle);
    const int e = errno;
    if (const fault_rule* f = fault_for(fault_op::close))
        return failed(fault_code(*f, fault_op::close));
    if (result != 0 && e == EBADF) return failed(dos_invalid_handle);
    return done(0);
}

dos_call file_read(int handle, void* buffer, uint16_t count) {
    if (const fault_rule* f = fault_for(fault_op::read))
        return failed(fault_code(*f, fault_op::read));
    ssize_t n;
    do
        n = read(handle, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        forget_position(handle);
        return failed(handle_error(errno, handle));
    }
    note_advance(handle, n);
    return done(uint32_t(n));
}

dos_call file_write(int handle, const void* buffer, uint16_t count) {
    if (const fault_rule* f = fault_for(fault_op::write)) {
        if (f->kind != fault_kind::short_write) return failed(fault_code(*f, fault_op::write));
        count = uint16_t(count / 2);
    }
    if (count == 0) {
        // As under DOS, a write of no bytes cuts (or extends) the file at the position.
        const off_t at = lseek(handle, 0, SEEK_CUR);
        if (at < 0 || ftruncate(handle, at) != 0) return failed(handle_error(errno, handle));
        return done(0);
    }
    const char* p = static_cast<const char*>(buffer);
    uint32_t written = 0;
    while (written < count) {
        const ssize_t n = write(handle, p + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSPC) break;
        if (n < 0) {
            forget_position(handle);
            if (written > 0) break;
            return failed(handle_error(errno, handle));
        }
        if (n == 0) break;
        written += uint32_t(n);
    }
    note_advance(handle, written);
    return done(written);
}

dos_call file_seek(int handle, int32_t offset, int method) {
    if (const fault_rule* f = fault_for(fault_op::seek))
        return failed(fault_code(*f, fault_op::seek));
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method < 0 || method > 2) return failed(dos_invalid_function);
    if (method == 0 && offset >= 0 && known_at(handle, offset)) return done(uint32_t(offset));
    const off_t pos = lseek(handle, off_t(offset), whence[method]);
    if (pos < 0) {
        forget_position(handle);
        return failed(errno == EINVAL ? dos_invalid_function : handle_error(errno, handle));
    }
    // A position past 4 GB does not fit the DOS answer; it is not kept either.
    if (pos <= off_t(UINT32_MAX))
        note_position(handle, pos);
    else
        forget_position(handle);
    return done(uint32_t(pos));
}

namespace {

dos_call set_lock(int handle, uint32_t offset, uint32_t length, short type) {
    // DOS locks nothing for a zero length; to POSIX it would mean "to the end of the file and
    // beyond".
    if (length == 0) return fcntl(handle, F_GETFD) >= 0 ? done(0) : failed(dos_invalid_handle);
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    int rc;
    do
        rc = fcntl(handle, F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return done(0);
    switch (errno) {
        case EAGAIN:
        case EACCES:
            return failed(dos_lock_violation);
        case EBADF:
            return failed(dos_invalid_handle);
        // No such locks on this file system: DOS without SHARE, which the kit runs unlocked.
        case EINVAL:
        case ENOLCK:
        case EOPNOTSUPP:
            return failed(dos_invalid_function);
        default:
            return failed(dos_access_denied);
    }
}

}  // namespace

dos_call file_lock(int handle, uint32_t offset, uint32_t length) {
    if (const fault_rule* f = fault_for(fault_op::lock))
        return failed(fault_code(*f, fault_op::lock));
    // A handle opened for reading only can hold a shared lock only (Linux
    // refuses it an exclusive one); it still keeps writers out of the region.
    const dos_call exclusive = set_lock(handle, offset, length, F_WRLCK);
    if (exclusive.ok() || exclusive.error != dos_invalid_handle) return exclusive;
    const int flags = fcntl(handle, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) != O_RDONLY) return exclusive;
    return set_lock(handle, offset, length, F_RDLCK);
}

dos_call file_unlock(int handle, uint32_t offset, uint32_t length) {
    return set_lock(handle, offset, length, F_UNLCK);
}

bool file_lock_held(int handle, uint32_t offset, uint32_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    if (fcntl(handle, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

void file_inherit(int handle, bool inherit) {
    const int flags = fcntl(handle, F_GETFD);
    if (flags != -1) fcntl(handle, F_SETFD, inherit ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

dos_call file_delete(std::string_view dos_name) {
    const std::string path = linux_path(dos_name);
    if (is_directory(path)) return failed(dos_access_denied);
    if (unlink(path.c_str()) != 0) return failed(open_error(errno, path));
    return done(0);
}

dos_call file_rename(std::string_view from, std::string_view to) {
    if (const fault_rule* f = fault_for(fault_op::rename))
        return failed(fault_code(*f, fault_op::rename));
    const std::string source = linux_path(from);
    const std::string target = linux_path(to);
    if (is_directory(source)) return failed(dos_access_denied);
    // RENAME_NOREPLACE keeps the check and the rename one step, so a file that
    // appears meanwhile is never overwritten; link and unlink do the same
    // where the file system lacks it.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return done(0);
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        if (link(source.c_str(), target.c_str()) == 0) {
            unlink(source.c_str());
            return done(0);
        }
        e = errno;
    }
    if (e == EEXIST) return failed(dos_access_denied);
    if (e == EXDEV) return failed(dos_not_same_device);
    // A missing target directory is a missing path, as for the source.
    if (e == ENOENT && access(source.c_str(), F_OK) == 0) return failed(open_error(e, target));
    return failed(open_error(e, source));
}

dos_call file_rename_over(std::string_view from, std::string_view to) {
    if (const fault_rule* f = fault_for(fault_op::rename))
        return failed(fault_code(*f, fault_op::rename));
    const std::string source = linux_path(from);
    const std::string target = linux_path(to);
    if (is_directory(source) || is_directory(target)) return failed(dos_access_denied);
    if (rename(source.c_str(), target.c_str()) == 0) return done(0);
    const int e = errno;
    if (e == EXDEV) return failed(dos_not_same_device);
    if (e == ENOENT && access(source.c_str(), F_OK) == 0) return failed(open_error(e, target));
    return failed(open_error(e, source));
}

dos_call file_replace(std::string_view dos_name, const void* data, uint32_t size) {
    if (const fault_rule* f = fault_for(fault_op::replace)) {
        if (f->kind != fault_kind::short_write) return failed(fault_code(*f, fault_op::replace));
        // A full disk: the new file is cut short, so the old one stays as it was.
        return failed(dos_read_fault);
    }
    std::string path = linux_path(dos_name);
    // Replace the file a link points at, not the link.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) path = real;
    const std::string dir = parent_of(path);
    if (!is_directory(dir)) return failed(dos_path_not_found);

    mode_t perms;
    struct stat old;
    if (stat(path.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) return failed(dos_access_denied);
        perms = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        perms = 0666 & ~mask;
    }
    // One temporary name per file: a replace that was killed half-way leaves
    // its file behind, and the next replace of the same file removes it. The
    // one writer of a file at a time is its node.
    std::string temp = join(dir, ".");
    temp.append(last_component(path)).append(".new");
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failed(open_error(errno, temp));
    bool ok = fchmod(fd, perms) == 0 || errno == EPERM;
    ok = ok && write_all(fd, static_cast<const char*>(data), size) && fsync(fd) == 0;
    const int e = errno;
    if (close(fd) != 0 && ok) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) {
        // The rename itself reaches the disk with the directory.
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return done(size);
    }
    const int rename_errno = ok ? errno : e;
    unlink(temp.c_str());
    return failed(dos_error_for(rename_errno, dos_read_fault));
}

dos_call file_size(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return failed(dos_invalid_handle);
    return done(st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size));
}

namespace {

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.links = uint64_t(st.st_nlink);
    return id;
}

}  // namespace

file_identity handle_identity(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return {};
    return identity_of(st);
}

file_identity name_identity(std::string_view dos_name) {
    struct stat st;
    if (stat(linux_path(dos_name).c_str(), &st) != 0) return {};
    return identity_of(st);
}

dos_call find_first(std::string_view dos_pattern, find_entry* out) {
    found.clear();
    found_next = 0;
    // The pattern's last component is matched; the directory part is looked up as any name.
    size_t cut = dos_pattern.size();
    while (cut > 0 && !is_separator(dos_pattern[cut - 1]) && !(cut == 2 && dos_pattern[1] == ':'))
        --cut;
    const std::string_view pattern = dos_pattern.substr(cut);
    if (pattern.empty()) return failed(dos_file_not_found);
    std::string dir = cut == 0 ? std::string(".") : linux_path(dos_pattern.substr(0, cut));
    if (cut == 2 && dos_pattern[1] == ':')
        dir = linux_path(std::string(dos_pattern.substr(0, 2)) + "\\");
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return failed(errno == ENOENT || errno == ENOTDIR ? dos_path_not_found : dos_access_denied);
    const bool wild = has_wildcard(pattern);
    while (struct dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (wild ? !dos_match(pattern, name) : !same_ignoring_case(pattern, name)) continue;
        struct stat st;
        if (stat(join(dir, name).c_str(), &st) != 0) continue;
        find_entry entry;
        entry.name = std::string(name);
        entry.is_dir = S_ISDIR(st.st_mode);
        entry.size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
        struct tm local;
        time_t mtime = st.st_mtime;
        localtime_r(&mtime, &local);
        entry.stamp = date_time{local.tm_year + 1900,
                                local.tm_mon + 1,
                                local.tm_mday,
                                local.tm_hour,
                                local.tm_min,
                                local.tm_sec,
                                0};
        found.push_back(entry);
    }
    closedir(d);
    // Directory order on Linux is arbitrary; sorted names keep a search repeatable.
    std::sort(found.begin(), found.end(),
              [](const find_entry& a, const find_entry& b) { return a.name < b.name; });
    if (found.empty()) return failed(dos_file_not_found);
    return find_next(out);
}

dos_call find_next(find_entry* out) {
    if (found_next >= found.size()) return failed(dos_no_more_files);
    if (out != nullptr) *out = found[found_next];
    ++found_next;
    return done(0);
}

void fault_set(fault_op op, int nth, fault_kind kind, bool sticky, uint16_t code) {
    if (fault_count >= max_faults) return;
    faults[fault_count++] = fault_rule{op, kind, nth < 1 ? 1 : nth, sticky, false, code};
}

void fault_clear() {
    fault_count = 0;
}

long fault_calls(fault_op op) {
    if (op != fault_op::any) return calls_seen[int(op)];
    long total = 0;
    for (long n : calls_seen)
        total += n;
    return total;
}

}  // namespace pc
