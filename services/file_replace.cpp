// services/file_replace.cpp: the routes of a whole-file write (a temporary renamed over the
// target, a reserved rewrite in place from a temporary or from memory, a plain stream) and the
// removal of temporaries whose writer is gone. Interface and invariants: services/file_replace.h.
#include "services/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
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
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// A named temporary of target [dir][base] into [temp], locked; -1 with errno set.
int make_named(const std::string& dir, const std::string& base, mode_t mode, std::string& temp) {
    for (int n = 0; n < TEMP_NAMES; n++) {
        temp = temp_name(dir, base, n);
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// A temporary of target [t.real] into [t]: unnamed where it can be, else named; stale
// temporaries of the target go first. 0, or -1 with errno set.
int make_temporary(target& t, mode_t mode) {
    std::string dir, base;
    split(t.real, dir, base);
    // Temporaries take the lowest free number, so the leftovers sit below the first gap.
    for (int n = 0; n < SWEPT_NAMES && remove_if_stale(temp_name(dir, base, n)); n++) {}
    t.fd = make_unnamed(dir, mode);
    t.unnamed = t.fd >= 0;
    if (t.fd < 0) t.fd = make_named(dir, base, mode, t.temp);
    return t.fd < 0 ? -1 : 0;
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

// SIGINT, SIGTERM and SIGHUP held back on this thread (the one they are taken on) for as long
// as a file is being overwritten in place, then taken as the process's handlers say.
class held_signals {
public:
    held_signals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~held_signals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

private:
    sigset_t old_;
};

// Copies the first [n] bytes of [from] over the start of [to]; false with errno set. The
// kernel copies where it can; a file system that cannot goes through a buffer.
bool copy_over(int from, int to, size_t n) {
    loff_t in = 0, out = 0;
    while (n > 0) {
        ssize_t c = ::copy_file_range(from, &in, to, &out, n, 0);
        if (c > 0) {
            n -= size_t(c);
            continue;
        }
        if (c < 0 && errno == EINTR) continue;
        if (c == 0) { // the temporary is shorter than it was a moment ago
            errno = EIO;
            return false;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    std::vector<uint8_t> buffer(std::min(n, size_t(1) << 20));
    while (n > 0) {
        ssize_t r = ::pread(from, buffer.data(), std::min(n, buffer.size()), in);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        if (!write_full(to, buffer.data(), size_t(r), out)) return false;
        in += r;
        out += r;
        n -= size_t(r);
    }
    return true;
}

// Puts [n] new bytes over [fd]'s old ones with [write], once they are known to fit: within
// the file-size limit and in space reserved beforehand. A file that stores nothing (those of
// /proc and /sys) has no old content to keep, so one whose system cannot reserve is written
// all the same. Returns 0 or an errno value.
template <class Write>
int overwrite(int fd, size_t n, Write write) {
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && n > limit.rlim_cur) return EFBIG;
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    bool stores = st.st_blocks > 0;
    if (n > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(n)) != 0 &&
        (stores || (errno != EOPNOTSUPP && errno != ENOSYS)))
        return errno;
    held_signals hold;
    if (!write()) return errno;
    if (st.st_size > off_t(n) && ::ftruncate(fd, off_t(n)) != 0 && stores) return errno;
    return 0;
}

// The held bytes over the old ones.
int finish_in_place(target& t) {
    const std::vector<uint8_t>& held = t.held;
    if (int e = overwrite(t.fd, held.size(), [&] { return write_full(t.fd, held.data(), held.size(), 0); }))
        return e;
    std::vector<uint8_t>().swap(t.held);
    return close_target(t);
}

// The temporary, complete, copied over the target; then it goes, its name first while it is
// still locked (see remove_if_stale).
int finish_copied(target& t) {
    struct stat st;
    if (::fstat(t.fd, &st) != 0) return errno;
    size_t n = size_t(st.st_size);
    if (int e = overwrite(t.over, n, [&] { return copy_over(t.fd, t.over, n); })) return e;
    if (!t.temp.empty()) ::unlink(t.temp.c_str());
    t.temp.clear();
    int over = t.over;
    t.over = -1;
    if (::close(over) != 0) return errno;
    return close_target(t);
}

// }==

} // namespace

target::~target() {
    if (!temp.empty()) ::unlink(temp.c_str()); // while still locked: see remove_if_stale
    if (fd >= 0 && owned) ::close(fd);
    if (over >= 0) ::close(over);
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
        if (make_temporary(t, exists ? 0600 : 0666) == 0) {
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
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        // A hard-linked file: its new bytes wait in a temporary beside it, where one can be.
        if (!replace && make_temporary(t, 0600) == 0) {
            t.over = fd;
            t.how = route::copied;
            return 0;
        }
        if (!replace && errno != EACCES && errno != EPERM) {
            int e = errno;
            ::close(fd);
            return e;
        }
        t.fd = fd;
        t.how = route::in_place;
        return 0;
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
    case route::copied: return finish_copied(t);
    case route::in_place: return finish_in_place(t);
    case route::stream: break;
    }
    return close_target(t);
}

void prepare(prepared& p, const std::string& path, const uint8_t* bytes, size_t n) {
    p.real = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        p.real = resolved;
        std::free(resolved);
    }
    std::string base;
    split(p.real, p.folder, base);
    for (int k = 0; k < PREPARED_TEMPS; k++) p.temps[k] = temp_name(p.folder, base, k);
    p.bytes.assign(bytes, bytes + n);
}

int write_prepared(prepared& p) {
    // the folder and each above it, as make-dir/deep makes them
    for (char* c = p.folder.data(); *c; c++) {
        if (*c != '/' || c == p.folder.data()) continue;
        *c = '\0';
        ::mkdir(p.folder.c_str(), 0777);
        *c = '/';
    }
    struct stat st;
    bool exists = ::stat(p.real.c_str(), &st) == 0;
    if (exists && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return EPERM;
    for (const std::string& temp : p.temps) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) continue; // another writer's, or a leftover
        if (fd < 0) return errno;
        ::flock(fd, LOCK_EX | LOCK_NB); // not a leftover for a sweep: see remove_if_stale
        if (exists) {
            (void)!::fchown(fd, st.st_uid, st.st_gid);
            ::fchmod(fd, st.st_mode & 07777);
        }
        int e = write_full(fd, p.bytes.data(), p.bytes.size()) ? 0 : errno;
        if (!e && ::rename(temp.c_str(), p.real.c_str()) != 0) e = errno;
        if (e) ::unlink(temp.c_str());
        ::close(fd);
        return e;
    }
    return EEXIST;
}

} // namespace zyl::files::replace
