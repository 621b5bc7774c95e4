// Child processes for ffmpeg and ffprobe: started with fork/exec from an
// argument vector (never through a shell, since file names come from the
// user), with optional pipes on standard input and output.
//
// A child runs in its own process group, so a Ctrl-C at the terminal reaches
// only this tool, which then ends its children itself; and it is killed by the
// kernel if this tool dies without ending it. Our ends of its pipes never
// block: every wait on a child or a pipe also watches for an interrupt.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace render {

// The full path of an executable found on PATH, "" when there is none.
std::string findProgram(const std::string& name);

// A file name as ffmpeg's command line takes it: a relative name gets "./" in
// front, so that "a:b.mp4" is not taken for the protocol "a" and "-x.mp4" not
// for an option.
std::string ffmpegFileName(const std::string& path);

// Kills and reaps every child still running, with nothing but calls that are
// safe in a signal handler: a crash ends them before removing its files.
void endChildrenAfterCrash();

class Child {
public:
    Child() = default;
    ~Child();  // a child still running is killed and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is the program's full path. Standard error always goes to a
    // private buffer that errorOutput() reads back.
    bool start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string& error);
    int stdinFd() const { return stdin_; }
    int stdoutFd() const { return stdout_; }
    bool running() const { return pid_ > 0; }
    void closeStdin();
    // Closes both pipes (a child blocked on one of them then sees its end),
    // then waits for the exit: the exit status, 128 + signal for a killed
    // child, -1 when nothing runs. An interrupt meanwhile kills the child.
    int wait();
    // Ends the child at once (pipes closed, SIGKILL) and reaps it.
    void abort();
    // The last few lines the child wrote to standard error.
    std::string errorOutput() const;

private:
    int reap(bool killFirst);

    pid_t pid_ = -1;
    int pidFd_ = -1;  // readable once the child has exited (-1 where the kernel has none)
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;  // anonymous in-memory file
};

// Whole-buffer I/O on our ends of a child's pipes. Both give up when the run
// is interrupted. readFully answers the number of bytes read (short at the end
// of the stream); writeFully fails when the reader has gone.
bool writeFully(int fd, const void* data, size_t size);
size_t readFully(int fd, void* data, size_t size);

// Runs a program to its end and collects its standard output; `input`, when
// given, is written to its standard input meanwhile.
bool runForOutput(const std::vector<std::string>& argv, std::string& output, std::string& error,
                  const std::string* input = nullptr);

}  // namespace render
