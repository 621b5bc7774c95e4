#include "tools/render/OutputFiles.h"

#include "tools/render/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

namespace render {

// The temporary files not yet committed, for a crash to remove: a list the
// fatal signals' handler walks with nothing but loads and unlink, both safe
// in a signal handler. Changed only under the lock.
struct PendingFile {
    std::atomic<PendingFile*> next{nullptr};
    std::string path;
};

namespace {
// A handler may write only a few kinds of object; volatile sig_atomic_t is the one the language
// provides for it.
volatile sig_atomic_t gSignal = 0;

void onSignal(int sig) {
    // The first signal is kept, so interruptSignal() reports what started the shutdown even if
    // another kind follows.
    if (!gSignal) gSignal = sig;
}

std::atomic<PendingFile*> gPending{nullptr};
std::mutex gPendingLock;

PendingFile* addPending(const std::string& path) {
    auto* file = new PendingFile;
    file->path = path;
    const std::lock_guard<std::mutex> lock(gPendingLock);
    file->next.store(gPending.load());
    gPending.store(file);
    return file;
}

void removePending(PendingFile* file) {
    if (!file) return;
    {
        const std::lock_guard<std::mutex> lock(gPendingLock);
        for (std::atomic<PendingFile*>* link = &gPending; PendingFile* at = link->load(); link = &at->next)
            if (at == file) {
                link->store(at->next.load());
                break;
            }
    }
    delete file;
}

// A crash (a fault, an abort) ends the children, removes the temporary
// files, then ends the process as the signal would have.
void onCrash(int sig) {
    endChildrenAfterCrash();
    for (PendingFile* at = gPending.load(); at; at = at->next.load()) unlink(at->path.c_str());
    signal(sig, SIG_DFL);
    raise(sig);
}

// A bare "out.png" has an empty parent path; "." is something open() can take.
std::string folderOf(const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    return dir.empty() ? "." : dir.string();
}

bool syncPath(const std::string& path, int flags, std::string& error) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // errno is looked at only when fsync failed. The message is made before close, which could
    // change errno.
    const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    if (!ok) error = std::strerror(errno);
    close(fd);
    return ok;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked call in this thread returns EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
    sigaction(SIGXFSZ, &ign, nullptr);
    struct sigaction crash {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) sigaction(sig, &crash, nullptr);
}

bool interrupted() { return gSignal != 0; }
int interruptSignal() { return gSignal; }

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string& error) {
    // There is no O_CREAT: the file must already exist, as it does after create, and it keeps the
    // permissions set there.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* p = static_cast<const char*>(data);
    int failure = 0;
    while (!failure && size > 0) {
        const ssize_t n = write(fd, p, size);
        // Interrupted before a byte was written, so the same write is tried again. A short write
        // instead moves p on, and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    // A full disk may show only here, when the data is flushed.
    if (!failure && fsync(fd) != 0) failure = errno;
    // Runs on every path so the descriptor is not leaked, but the first failure is the one
    // reported.
    if (close(fd) != 0 && !failure) failure = errno;
    if (failure) error = std::strerror(failure);
    return !failure;
}

bool OutputFiles::create(const std::string& target, std::string& tempPath, std::string& error) {
    const std::filesystem::path t(target);
    const std::string dir = folderOf(target);
    const std::string ext = t.extension().string();
    // Hidden, beside the target (so the final rename stays on one file system),
    // keeping the extension for tools that look at it.
    std::string pattern = (std::filesystem::path(dir) / ("." + t.stem().string() + ".rezodi-XXXXXX")).string() + ext;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; the finished output gets the usual
    // permissions a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    tempPath = name.data();
    files_.push_back({tempPath, target, addPending(tempPath)});
    return true;
}

bool OutputFiles::commit(std::string& error) {
    std::string why;
    // Everything reaches the disk before any old file is replaced.
    for (const auto& [temp, target, pending] : files_)
        if (!syncPath(temp, O_RDONLY, why)) {
            error = "cannot write " + target + ": " + why;
            return false;
        }
    std::set<std::string> folders;
    for (auto& [temp, target, pending] : files_) {
        const int r = noClobber_ ? renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                                 : std::rename(temp.c_str(), target.c_str());
        if (r != 0) {
            error = "cannot write " + target + ": " +
                    (errno == EEXIST ? std::string("it exists (--no-clobber)") : std::strerror(errno));
            return false;
        }
        temp.clear();
        removePending(pending);
        pending = nullptr;
        folders.insert(folderOf(target));
    }
    files_.clear();
    for (const std::string& folder : folders)
        if (!syncPath(folder, O_RDONLY | O_DIRECTORY, why)) {
            error = "cannot write into " + folder + ": " + why;
            return false;
        }
    return true;
}

void OutputFiles::discard() {
    for (const auto& file : files_) {
        if (!file.temp.empty()) std::remove(file.temp.c_str());
        removePending(file.pending);
    }
    files_.clear();
}

}  // namespace render
