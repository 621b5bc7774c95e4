#include "tools/render/Process.h"

#include "tools/render/OutputFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace render {

namespace {

// The children now running, for a crash to end before it removes the
// temporary files: an encoder still starting could otherwise create its
// output after the name was removed. Slots hold a pid or 0; lock-free, so
// the fatal signals' handler may read them.
constexpr int kChildSlots = 64;
std::atomic<pid_t> gChildren[kChildSlots];

void remember(pid_t pid) {
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

void forget(pid_t pid) {
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

// How often a blocked wait looks at the interrupt flag. Signals may land on
// any of the GL driver's threads, so a blocking call in this thread cannot
// count on being cut short by one.
constexpr int kPollMs = 50;

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Waits until fd is ready for `events`; false when interrupted or on error.
bool waitReady(int fd, short events) {
    for (;;) {
        if (interrupted()) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, kPollMs);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string ffmpegFileName(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return "./" + path;
}

namespace {
constexpr int kPipeBytes = 1 << 20;
}  // namespace

void endChildrenAfterCrash() {
    for (std::atomic<pid_t>& slot : gChildren)
        if (const pid_t pid = slot.load(); pid > 0) kill(pid, SIGKILL);
    // Reaped, so that no call a child was in the middle of outlives this.
    for (std::atomic<pid_t>& slot : gChildren)
        if (const pid_t pid = slot.load(); pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
}

Child::~Child() {
    abort();
    closeFd(stderr_);
}

bool Child::start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string& error) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) closeFd(*fd);
        closeFd(stderr_);
        return false;
    };
    closeFd(stderr_);
    stderr_ = memfd_create("rezodi-render-stderr", MFD_CLOEXEC);
    if (stderr_ < 0) return fail("memfd_create");
    if (pipeStdin ? pipe2(in, O_CLOEXEC) != 0 : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)
        return fail("pipe");
    if (pipeStdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
    // Our ends never block (see waitReady); the child's ends stay blocking.
    // Frames are megabytes: a pipe of 1 MiB, where the system allows it,
    // moves one in a few wake-ups instead of one per 64 KiB.
    for (int fd : {in[1], out[0]})
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        }

    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are allowed (the GL driver runs threads).
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        // Its own process group: the terminal's Ctrl-C is ours to handle.
        setpgid(0, 0);
        // Killed with us if we die without ending it (SIGKILL, a crash).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in[0], 0);
        if (pipeStdout) dup2(out[1], 1);
        dup2(stderr_, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    remember(pid);
    // A descriptor of the child (close-on-exec) that poll() reports readable
    // when it exits, so that a wait needs no SIGCHLD handler (the crash
    // handler reaps with waitpid alone) and sleeps no longer than it must.
    closeFd(pidFd_);
#ifdef SYS_pidfd_open
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    closeFd(in[0]);
    closeFd(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    return true;
}

void Child::closeStdin() { closeFd(stdin_); }

int Child::reap(bool killFirst) {
    closeFd(stdin_);
    closeFd(stdout_);
    if (pid_ <= 0) return -1;
    if (killFirst) kill(pid_, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) {
            forget(pid_);
            pid_ = -1;
            closeFd(pidFd_);
            return -1;
        }
        if (r == 0) {
            if (!killFirst && interrupted()) {
                kill(pid_, SIGKILL);
                killFirst = true;
            }
            // Until it exits, or for a while to look at the interrupt flag again.
            if (pidFd_ >= 0) {
                pollfd p{pidFd_, POLLIN, 0};
                poll(&p, 1, kPollMs);
            } else {
                usleep(5000);
            }
        }
    }
    forget(pid_);
    pid_ = -1;
    closeFd(pidFd_);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int Child::wait() { return reap(false); }

void Child::abort() { reap(true); }

std::string Child::errorOutput() const {
    if (stderr_ < 0) return "";
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(stderr_, buf, sizeof buf, offset)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        offset += n;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // ffmpeg may say a lot; the end says why it stopped.
    size_t pos = text.size();
    for (int lines = 0; lines < 8 && pos != std::string::npos && pos > 0; ++lines) pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

bool writeFully(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if ((errno == EAGAIN || errno == EINTR) && waitReady(fd, POLLOUT)) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

size_t readFully(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0) {
            if ((errno == EAGAIN || errno == EINTR) && waitReady(fd, POLLIN)) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool runForOutput(const std::vector<std::string>& argv, std::string& output, std::string& error,
                  const std::string* input) {
    Child child;
    if (!child.start(argv, input != nullptr, true, error)) return false;
    // Feeds the input and drains the output together: a child may fill its
    // output pipe before it has read all of its input.
    size_t fed = 0;
    if (input && input->empty()) child.closeStdin();
    char buf[65536];
    for (;;) {
        if (interrupted()) {
            error = "interrupted";
            return false;
        }
        pollfd fds[2] = {{child.stdoutFd(), POLLIN, 0}, {child.stdinFd(), POLLOUT, 0}};
        const nfds_t count = child.stdinFd() >= 0 ? 2 : 1;
        if (poll(fds, count, kPollMs) < 0 && errno != EINTR) break;
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(child.stdinFd(), input->data() + fed, input->size() - fed);
            if (n > 0) fed += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == input->size()) child.closeStdin();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(child.stdoutFd(), buf, sizeof buf);
            if (n > 0) output.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
    }
    const int status = child.wait();
    if (interrupted()) {
        error = "interrupted";
        return false;
    }
    if (status != 0) {
        error = child.errorOutput();
        if (error.empty()) error = "exit status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace render
