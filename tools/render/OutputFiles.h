// Outputs are written under temporary names beside their targets and renamed
// into place only when the whole run has succeeded, so a failed or interrupted
// run leaves neither a half-written file nor a clobbered older one. Every
// write is checked and every file reaches the disk before its rename: a full
// disk is a failure, never a short file put in place of a good one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace render {

struct PendingFile;

class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles() { discard(); }
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // With noClobber, commit never replaces an existing file.
    void setNoClobber(bool on) { noClobber_ = on; }
    // Creates an empty temporary file in the target's folder, with the
    // target's extension, and remembers the pair.
    bool create(const std::string& target, std::string& tempPath, std::string& error);
    // Syncs every temporary file, then renames each onto its target, in
    // creation order, and syncs the folders.
    bool commit(std::string& error);
    // Removes every temporary file not yet committed.
    void discard();

private:
    struct File {
        std::string temp, target;
        PendingFile* pending;  // what a crash removes
    };
    std::vector<File> files_;
    bool noClobber_ = false;
};

// Writes the bytes over the file at path and syncs it; the error is the
// reason alone (such as "No space left on device").
bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string& error);

// SIGINT and SIGTERM only raise a flag; the render loop and every wait on a
// child or a pipe see it and unwind, ending the children and removing the
// temporary files. SIGPIPE is ignored so a dead ffmpeg shows up as a write
// error, and SIGXFSZ so a file size limit shows up as one too. A crash
// removes the temporary files before the process ends.
void installSignalHandlers();
bool interrupted();
int interruptSignal();

}  // namespace render
