// Outputs are written under temporary names beside their targets and renamed
// into place only when the whole run has succeeded, so a failed or interrupted
// run leaves neither a half-written file nor a clobbered older one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace render {

class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles() { discard(); }
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Creates an empty temporary file in the target's folder, with the
    // target's extension, and remembers the pair.
    bool create(const std::string& target, std::string& tempPath, std::string& error);
    // Renames every temporary file onto its target, in creation order.
    bool commit(std::string& error);
    // Removes every temporary file not yet committed.
    void discard();

private:
    std::vector<std::pair<std::string, std::string>> files_;  // temporary, target
};

// SIGINT and SIGTERM only raise a flag (no SA_RESTART, so blocking pipe I/O
// returns); the render loop sees it and unwinds, removing its temporary files.
// SIGPIPE is ignored so a dead ffmpeg shows up as a write error.
void installSignalHandlers();
bool interrupted();
int interruptSignal();

}  // namespace render
