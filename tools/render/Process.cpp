#include "tools/render/Process.h"

#include "tools/render/OutputFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace render {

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

static void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

Child::~Child() {
    if (pid_ > 0) {
        // Its input closes first: ffmpeg resumes a read that a signal
        // interrupted, so it would wait forever on a pipe we still hold.
        closeStdin();
        terminate();
        wait();
    }
    closeFd(stdin_);
    closeFd(stdout_);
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
    stderr_ = memfd_create("rezodi-render-stderr", MFD_CLOEXEC);
    if (stderr_ < 0) return fail("memfd_create");
    if (pipeStdin ? pipe2(in, O_CLOEXEC) != 0 : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)
        return fail("pipe");
    if (pipeStdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");

    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are allowed (the GL driver runs threads).
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        dup2(in[0], 0);
        if (pipeStdout) dup2(out[1], 1);
        dup2(stderr_, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    closeFd(in[0]);
    closeFd(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    return true;
}

void Child::closeStdin() { closeFd(stdin_); }

int Child::wait() {
    if (pid_ <= 0) return -1;
    closeStdin();  // a child reading from us could not end otherwise
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    closeFd(stdin_);
    closeFd(stdout_);
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Child::terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
}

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
            if (errno == EINTR && !interrupted()) continue;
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
            if (errno == EINTR && !interrupted()) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool runForOutput(const std::vector<std::string>& argv, std::string& output, std::string& error) {
    Child child;
    if (!child.start(argv, false, true, error)) return false;
    char buf[4096];
    size_t n;
    while ((n = readFully(child.stdoutFd(), buf, sizeof buf)) > 0) output.append(buf, n);
    if (interrupted()) {
        error = "interrupted";
        return false;
    }
    const int status = child.wait();
    if (status != 0) {
        error = child.errorOutput();
        if (error.empty()) error = "exit status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace render
