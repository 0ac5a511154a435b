// services/file_replace.cpp: the routes of a whole-file write (a temporary renamed over the
// target, a reserved rewrite in place, a plain stream) and the removal of temporaries whose
// writer is gone. Interface and invariants: services/file_replace.h.
#include "services/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyl::files::replace {

namespace {

// {== Internal functions

constexpr int SWEPT_NAMES = 8; // a target's temporaries looked at for leftovers at each write
constexpr int TEMP_NAMES = 100;

// Writes all [n] bytes of [p] from offset [at] (the descriptor's position when negative);
// false with errno set. Large writes go in pieces: the kernel copies a piece while it is
// still in the cache, several times faster than one call over 100 MB.
bool write_full(int fd, const uint8_t* p, size_t n, off_t at = -1) {
    constexpr size_t PIECE = 256 * 1024;
    while (n > 0) {
        size_t piece = std::min(n, PIECE);
        ssize_t w = at < 0 ? ::write(fd, p, piece) : ::pwrite(fd, p, piece, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
        if (at >= 0) at += w;
    }
    return true;
}

// The folder part of [real] (with its "/", or empty) and the name after it.
void split(const std::string& real, std::string& dir, std::string& base) {
    size_t slash = real.rfind('/');
    dir = slash == std::string::npos ? "" : real.substr(0, slash + 1);
    base = slash == std::string::npos ? real : real.substr(slash + 1);
}

// The name of temporary [n] of target [dir][base]: ".NAME.zyl-N.tmp" beside it.
std::string temp_name(const std::string& dir, const std::string& base, int n) {
    return dir + "." + base + ".zyl-" + std::to_string(n) + ".tmp";
}

// Removes temporary [name] when its writer is gone: its lock is free. The name is checked to
// still be the file locked, so that a temporary made anew in between is left alone. False
// when there is no such file.
bool remove_if_stale(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct stat locked, now;
    if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.c_str(), &now) == 0 && now.st_ino == locked.st_ino && now.st_dev == locked.st_dev)
        ::unlink(name.c_str());
    ::close(fd);
    return true;
}

// An unnamed temporary in folder [dir], locked; -1 with errno set where the file system (or
// the /proc that names it at commit) has none.
int make_unnamed(const std::string& dir, mode_t mode) {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    if (!linkable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// A named temporary of target [dir][base] into [temp], locked; -1 with errno set.
int make_named(const std::string& dir, const std::string& base, mode_t mode, std::string& temp) {
    for (int n = 0; n < TEMP_NAMES; n++) {
        temp = temp_name(dir, base, n);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    int e = errno;
    temp.clear();
    errno = e;
    return -1;
}

// Names unnamed temporary [fd] beside target [dir][base], into [temp]; 0 or errno.
int link_unnamed(int fd, const std::string& dir, const std::string& base, std::string& temp) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int n = 0; n < TEMP_NAMES; n++) {
        temp = temp_name(dir, base, n);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) break;
    }
    int e = errno;
    temp.clear();
    return e;
}

int close_target(target& t) {
    int fd = t.fd;
    t.fd = -1;
    return !t.owned || ::close(fd) == 0 ? 0 : errno;
}

// The temporary is named (if it was not), closed and renamed over the target. A duplicate
// keeps it locked until the rename, so that no sweep takes it for a leftover in between.
int finish_temporary(target& t) {
    if (t.unnamed) {
        std::string dir, base;
        split(t.real, dir, base);
        if (int e = link_unnamed(t.fd, dir, base, t.temp)) return e;
    }
    int lock = ::dup(t.fd);
    int e = close_target(t);
    if (!e && ::rename(t.temp.c_str(), t.real.c_str()) != 0) e = errno;
    if (!e) t.temp.clear();
    if (lock >= 0) ::close(lock);
    return e;
}

// The held bytes over the old ones, once they are known to fit: within the file-size limit
// and in space reserved beforehand. A file that stores nothing (those of /proc and /sys)
// has no old content to keep, so one whose system cannot reserve is written all the same.
int finish_in_place(target& t) {
    size_t n = t.held.size();
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && n > limit.rlim_cur) return EFBIG;
    struct stat st;
    if (::fstat(t.fd, &st) != 0) return errno;
    bool stores = st.st_blocks > 0;
    if (n > 0 && ::fallocate(t.fd, FALLOC_FL_KEEP_SIZE, 0, off_t(n)) != 0 &&
        (stores || (errno != EOPNOTSUPP && errno != ENOSYS)))
        return errno;
    if (!write_full(t.fd, t.held.data(), n, 0)) return errno;
    if (st.st_size > off_t(n) && ::ftruncate(t.fd, off_t(n)) != 0 && stores) return errno;
    std::vector<uint8_t>().swap(t.held);
    return close_target(t);
}

// }==

} // namespace

target::~target() {
    if (!temp.empty()) ::unlink(temp.c_str()); // while still locked: see remove_if_stale
    if (fd >= 0 && owned) ::close(fd);
}

int open(const std::string& path, target& t) {
    t.real = path;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            t.real = resolved;
            std::free(resolved);
        }
        // A rename asks only the folder's permission: the file's own is asked for here.
        if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, t.real.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    }
    bool replace = !exists ? (::lstat(path.c_str(), &st) != 0) // a dangling link is written in place
                           : S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (replace) {
        std::string dir, base;
        split(t.real, dir, base);
        // Temporaries take the lowest free number, so the leftovers sit below the first gap.
        for (int n = 0; n < SWEPT_NAMES && remove_if_stale(temp_name(dir, base, n)); n++) {}
        mode_t mode = exists ? 0600 : 0666;
        t.fd = make_unnamed(dir, mode);
        t.unnamed = t.fd >= 0;
        if (t.fd < 0) t.fd = make_named(dir, base, mode, t.temp);
        if (t.fd >= 0) {
            t.how = route::temporary;
            if (exists) {
                (void)!::fchown(t.fd, st.st_uid, st.st_gid);
                ::fchmod(t.fd, st.st_mode & 07777);
            }
            return 0;
        }
        // A folder that takes no new file still lets an existing file be rewritten.
        if (!(exists && (errno == EACCES || errno == EPERM))) return errno;
    }
    if (exists && S_ISREG(st.st_mode)) {
        t.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        t.how = route::in_place;
        return t.fd < 0 ? errno : 0;
    }
    t.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return t.fd < 0 ? errno : 0;
}

int put(target& t, const uint8_t* p, size_t n) {
    if (t.how == route::in_place) {
        t.held.insert(t.held.end(), p, p + n);
        return 0;
    }
    return write_full(t.fd, p, n) ? 0 : errno;
}

int commit(target& t) {
    switch (t.how) {
    case route::temporary: return finish_temporary(t);
    case route::in_place: return finish_in_place(t);
    case route::stream: break;
    }
    return close_target(t);
}

} // namespace zyl::files::replace
