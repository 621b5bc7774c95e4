// Transfer lanes (TransferLanes.h) on EGL: each lane a thread with a context
// of its own on the display of the context current where they are made, the
// caller's textures reached through EGL images. For drivers that copy on
// the calling thread (hostkit::copiesOnCallingThread()): on zink the lanes'
// writes do not reach the caller's texture. Made and destroyed on the
// caller's thread, before its context goes.
#pragma once

#include "tools/hostkit/TransferLanes.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostkit {

class EglLanes final : public TransferLanes {
public:
    // Up to `count` lanes, their contexts made on their own threads: count()
    // says 0 until all are, and stays 0 where the display lacks EGL images of
    // textures or a lane's context cannot be made (error() says why, once
    // waitStarted() has returned).
    explicit EglLanes(int count);
    ~EglLanes() override;
    EglLanes(const EglLanes&) = delete;
    EglLanes& operator=(const EglLanes&) = delete;

    int count() const override { return usable_.load(std::memory_order_acquire); }
    // Returns once every lane's context is made or has failed.
    void waitStarted();
    void start(Job job, void* context) override;
    void finish() override;
    int share(GLuint texture) override;
    void unshare(int handle) override;
    GLuint texture(int lane, int handle) override;
    GLuint framebuffer(int lane, int handle) override;
    const std::string& error() const { return error_; }

    // The lanes a host on this machine gets beside its own thread: a lane
    // for every three cores the process may use, at least one and at most
    // four; none on two cores or fewer, where the draw takes both and the
    // lanes measured no gain.
    static int suggestedCount();

private:
    struct Objects {
        GLuint texture = 0;
        GLuint framebuffer = 0;
    };
    struct Lane {
        std::thread thread;
        void* context = nullptr;                 // EGLContext
        std::map<int, Objects> objects;          // by handle; the lane's thread alone uses it
    };

    void loop(int lane);
    bool makeContext(Lane& lane);
    void stopAll();
    Objects& objects(int lane, int handle);

    void* display_ = nullptr;  // EGLDisplay
    void* config_ = nullptr;   // EGLConfig
    void (*targetTexture_)(GLenum, void*) = nullptr;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::map<int, void*> images_;  // EGLImage by handle
    int nextHandle_ = 1;
    std::string error_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job job_ = nullptr;
    void* jobContext_ = nullptr;
    unsigned long generation_ = 0;
    int running_ = 0;  // lanes still in the job, or still starting
    int failed_ = 0;   // lanes whose context could not be made
    bool started_ = false;
    std::atomic<int> usable_{0};
    bool stopping_ = false;
};

}  // namespace hostkit
