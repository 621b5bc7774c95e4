// Child processes for ffmpeg and ffprobe: started with fork/exec from an
// argument vector (never through a shell, since file names come from the
// user), with optional pipes on standard input and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace render {

// The full path of an executable found on PATH, "" when there is none.
std::string findProgram(const std::string& name);

class Child {
public:
    Child() = default;
    ~Child();  // a child still running is terminated and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is the program's full path. Standard error always goes to a
    // private buffer that errorOutput() reads back.
    bool start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string& error);
    int stdinFd() const { return stdin_; }
    int stdoutFd() const { return stdout_; }
    void closeStdin();
    // Closes its standard input, then waits for the exit: the exit status,
    // 128 + signal for a killed child, -1 when nothing runs.
    int wait();
    void terminate();
    // The last few lines the child wrote to standard error.
    std::string errorOutput() const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;  // anonymous in-memory file
};

// Whole-buffer I/O on pipes. Both retry after a signal unless the run has been
// interrupted. readFully answers the number of bytes read (short at the end).
bool writeFully(int fd, const void* data, size_t size);
size_t readFully(int fd, void* data, size_t size);

// Runs a program to its end and collects its standard output.
bool runForOutput(const std::vector<std::string>& argv, std::string& output, std::string& error);

}  // namespace render
