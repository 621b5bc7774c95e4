#include "tools/render/OutputFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace render {

namespace {
volatile sig_atomic_t gSignal = 0;

void onSignal(int sig) { gSignal = sig; }
}  // namespace

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
}

bool interrupted() { return gSignal != 0; }
int interruptSignal() { return gSignal; }

bool OutputFiles::create(const std::string& target, std::string& tempPath, std::string& error) {
    const std::filesystem::path t(target);
    std::filesystem::path dir = t.parent_path();
    if (dir.empty()) dir = ".";
    const std::string ext = t.extension().string();
    // Hidden, beside the target (so the final rename stays on one file system),
    // keeping the extension for tools that look at it.
    std::string pattern = (dir / ("." + t.stem().string() + ".rezodi-XXXXXX")).string() + ext;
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
    files_.emplace_back(tempPath, target);
    return true;
}

bool OutputFiles::commit(std::string& error) {
    for (auto& [temp, target] : files_) {
        if (std::rename(temp.c_str(), target.c_str()) != 0) {
            error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        }
        temp.clear();
    }
    files_.clear();
    return true;
}

void OutputFiles::discard() {
    for (const auto& file : files_)
        if (!file.first.empty()) std::remove(file.first.c_str());
    files_.clear();
}

}  // namespace render
