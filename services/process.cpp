// services/process.cpp: the process service: argv splitting, spawning with redirections, the
// poll loop over the child's pipes and the reaping of unwaited children.
#include "services/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zyl::process {

namespace {

// {== Internal functions

// Bytes read from a captured pipe at a time: the size asked of the pipes.
constexpr size_t CHUNK = 1 << 20;

// Children started without waiting; each is reaped by a later run once it has ended.
std::vector<pid_t> started_children;

struct fd_set_guard {
    int fds[8];
    int n = 0;
    int add(int fd) { return fds[n++] = fd; }
    void close_one(int& fd) {
        if (fd < 0) return;
        ::close(fd);
        for (int i = 0; i < n; i++)
            if (fds[i] == fd) fds[i] = -1;
        fd = -1;
    }
    ~fd_set_guard() {
        for (int i = 0; i < n; i++)
            if (fds[i] >= 0) ::close(fds[i]);
    }
};

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int status_of(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

int wait_child(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status_of(st);
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    wait_child(pid);
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The child's end of stream [s] for standard stream [target] (0, 1 or 2) into [child]; for a
// pipe the parent's end goes to [parent]. False when a file or a pipe cannot be opened.
bool open_stream(const stream_spec& s, int target, fd_set_guard& fds, int& child, int& parent, int& null_fd) {
    child = parent = -1;
    switch (s.kind) {
    case stream_kind::inherit: return true;
    case stream_kind::null_device:
        if (null_fd < 0) null_fd = fds.add(::open("/dev/null", O_RDWR | O_CLOEXEC));
        child = null_fd;
        return child >= 0;
    case stream_kind::file:
        child = target == 0 ? ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)
                            : ::open(s.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (child < 0) return false;
        fds.add(child);
        return true;
    case stream_kind::bytes: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) < 0) return false;
        child = fds.add(target == 0 ? p[0] : p[1]);
        parent = fds.add(target == 0 ? p[1] : p[0]);
        ::fcntl(parent, F_SETFL, O_NONBLOCK);
        // Larger pipes mean fewer wake-ups for big transfers; refused sizes are harmless.
        ::fcntl(parent, F_SETPIPE_SZ, int(CHUNK));
        return true;
    }
    }
    return false;
}

// How far a drain of a captured stream got.
enum class drained { for_now, at_end, refused };

// Reads what [fd] has, a [chunk] of CHUNK bytes at a time, into [sink]. An error other than
// EAGAIN ends the capture as its end would.
drained drain(int fd, uint8_t* chunk, capture_sink& sink) {
    for (;;) {
        ssize_t n = ::read(fd, chunk, CHUNK);
        if (n > 0) {
            if (!sink.take(chunk, size_t(n))) return drained::refused;
            if (size_t(n) < CHUNK) return drained::for_now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN ? drained::for_now : drained::at_end;
    }
}

// Feeds the input and drains the captures until all are at their end, then waits for the
// child. [r] receives the outcome. Whatever a sink raises goes on once the child is reaped.
void pump(const spec& s, pid_t pid, int in_fd, int out_fd, int err_fd, fd_set_guard& fds, result& r) {
    size_t sent = 0;
    std::unique_ptr<uint8_t[]> chunk(out_fd >= 0 || err_fd >= 0 ? new uint8_t[CHUNK] : nullptr);
    int64_t deadline = s.timeout_ms >= 0 ? now_ms() + s.timeout_ms : -1;
    if (in_fd >= 0 && s.in.length == 0) fds.close_one(in_fd);
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd p[3];
        int n = 0, i_in = -1, i_out = -1, i_err = -1;
        if (in_fd >= 0) i_in = n, p[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) i_out = n, p[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) i_err = n, p[n++] = {err_fd, POLLIN, 0};
        int wait_ms = -1;
        if (deadline >= 0) {
            wait_ms = int(std::max<int64_t>(0, deadline - now_ms()));
            if (wait_ms == 0) {
                kill_and_reap(pid);
                r.how = outcome::timed_out;
                return;
            }
        }
        int ready = ::poll(p, nfds_t(n), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (i_in >= 0 && p[i_in].revents) {
            ssize_t w = ::write(in_fd, s.in.data + sent, std::min<size_t>(s.in.length - sent, 1 << 20));
            if (w > 0) sent += size_t(w);
            // A child that stops reading (EPIPE) leaves the rest of its input unread.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == s.in.length) fds.close_one(in_fd);
        }
        drained out = drained::for_now, err = drained::for_now;
        try {
            if (i_out >= 0 && p[i_out].revents) out = drain(out_fd, chunk.get(), *s.out.sink);
            if (i_err >= 0 && p[i_err].revents && out != drained::refused)
                err = drain(err_fd, chunk.get(), *s.err.sink);
        } catch (const std::bad_alloc&) {
            kill_and_reap(pid);
            r.how = outcome::no_memory;
            return;
        } catch (...) {
            kill_and_reap(pid);
            throw;
        }
        if (out == drained::refused || err == drained::refused) {
            r.error_too_large = err == drained::refused;
            kill_and_reap(pid);
            r.how = outcome::too_large;
            return;
        }
        if (out == drained::at_end) fds.close_one(out_fd);
        if (err == drained::at_end) fds.close_one(err_fd);
    }
    if (deadline < 0) {
        r.status = wait_child(pid);
        r.how = outcome::exited;
        return;
    }
    for (;;) {
        int st = 0;
        pid_t w = ::waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            r.status = status_of(st);
            r.how = outcome::exited;
            return;
        }
        if (w < 0 && errno != EINTR) {
            r.how = outcome::exited;
            return;
        }
        if (now_ms() >= deadline) {
            kill_and_reap(pid);
            r.how = outcome::timed_out;
            return;
        }
        timespec nap = {0, 2000000};
        nanosleep(&nap, nullptr);
    }
}

// What a shell does for program [s].argv[0] that is not there, without one: "NAME: not
// found" on the error stream [err_fd] (or into its capture), and status 127 for a call that
// waits. One that would not have been waited for did not start.
void report_missing(const spec& s, int err_fd, result& r) {
    std::string text = s.argv[0] + ": not found\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (s.err.kind == stream_kind::bytes) s.err.sink->take(bytes, text.size());
    else if (s.err.kind == stream_kind::file) (void)!::write(err_fd, text.data(), text.size());
    else if (s.err.kind == stream_kind::inherit) (void)!::write(2, text.data(), text.size());
    bool piped = s.in.kind == stream_kind::bytes || s.out.kind == stream_kind::bytes || s.err.kind == stream_kind::bytes;
    if (!s.wait && !piped) return;
    r.how = outcome::exited;
    r.status = 127;
}

// }==

} // namespace

bool byte_capture::take(const uint8_t* p, size_t n) {
    if (n > limit - bytes.size()) return false;
    bytes.insert(bytes.end(), p, p + n);
    return true;
}

bool split_command(std::string_view text, std::vector<std::string>& argv) {
    std::string word;
    bool in_word = false;
    size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\0') return false;
        if (blank(c)) {
            if (in_word) argv.push_back(std::move(word)), word.clear(), in_word = false;
            i++;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return false;
            std::string_view inner = text.substr(i + 1, close - i - 1);
            if (inner.find('\0') != std::string_view::npos) return false;
            word.append(inner);
            i = close + 1;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i >= n || text[i] == '\0') return false;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) i++;
                word += text[i];
            }
            i++;
        } else if (c == '\\' && i + 1 < n) {
            if (text[i + 1] == '\0') return false;
            word += text[i + 1];
            i += 2;
        } else {
            word += c;
            i++;
        }
    }
    if (in_word) argv.push_back(std::move(word));
    return true;
}

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path || !*name || std::strchr(name, '/')) return false;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

void reap_started() {
    std::erase_if(started_children, [](pid_t pid) {
        int st;
        pid_t w = ::waitpid(pid, &st, WNOHANG);
        return w == pid || (w < 0 && errno == ECHILD);
    });
}

result run(const spec& s) {
    reap_started();
    result r;
    if (s.argv.empty()) return r;
    fd_set_guard fds;
    int null_fd = -1;
    int child[3], parent[3];
    const stream_spec* streams[3] = {&s.in, &s.out, &s.err};
    for (int i = 0; i < 3; i++) {
        if (!open_stream(*streams[i], i, fds, child[i], parent[i], null_fd)) return r;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int i = 0; i < 3; i++) {
        if (child[i] >= 0) posix_spawn_file_actions_adddup2(&fa, child[i], i);
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (s.detach) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    auto spawn = [&](const std::vector<std::string>& args) {
        std::vector<char*> v;
        for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        return posix_spawnp(&r.pid, v[0], &fa, &attr, v.data(), environ);
    };
    int e = spawn(s.argv);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (e != 0) {
        r.pid = 0;
        if (e == ENOENT && s.missing_is_127) report_missing(s, child[2], r);
        return r;
    }
    for (int i = 0; i < 3; i++) {
        if (child[i] >= 0 && child[i] != null_fd) fds.close_one(child[i]);
    }
    fds.close_one(null_fd);
    bool piped = parent[0] >= 0 || parent[1] >= 0 || parent[2] >= 0;
    if (!s.wait && !piped) {
        started_children.push_back(r.pid);
        r.how = outcome::started;
        return r;
    }
    pump(s, r.pid, parent[0], parent[1], parent[2], fds, r);
    return r;
}

} // namespace zyl::process
