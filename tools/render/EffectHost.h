// The FFGL host proper: the process's headless GL 4.1 context, the plug-in
// library found and loaded through hostkit, and effect surfaces that take a
// picture as their input texture and render it into a host framebuffer of
// the output size.
#pragma once

#include "tools/hostkit/EffectSurface.h"
#include "tools/hostkit/LoadedPlugin.h"
#include "tools/hostkit/Controls.h"
#include "tools/render/FrameQueue.h"
#include "tools/render/Picture.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace render {

using hostkit::Assignment;

// The library `chosen` names (--plugin), else the one hostkit::findPlugin
// finds, loaded and initialised; null with `error` set when that fails.
// fixedStep > 0 sets the plug-in's fixed time step (fx::kFixedStepVariable),
// which it reads once, so this comes before the library is loaded.
std::unique_ptr<hostkit::LoadedPlugin> loadPlugin(const std::string& chosen, double fixedStep, std::string& error);
bool createContext(std::string& error);
// Makes the process's context on a thread of its own while the run inspects
// its input; createContext() then takes it over on the calling thread. The
// destructor waits for it, if createContext() did not.
class ContextStart {
public:
    ContextStart();
    ~ContextStart();
    ContextStart(const ContextStart&) = delete;
    ContextStart& operator=(const ContextStart&) = delete;
};
// Waits for the GL work of the run, if a context was made, before the process ends.
void finishGlWork();

// An instance drawing width x height pixels, with the given changes applied.
bool createEffect(hostkit::EffectSurface& effect, int width, int height, const std::vector<Assignment>& settings,
                  std::string& error);
// Runs `steps` frames of the effect into its framebuffer; a signal ends them.
bool drawFrames(hostkit::EffectSurface& effect, int steps, std::string& error);
// The same into `target`: its input and framebuffer instead of the effect's.
bool drawFrames(const hostkit::Instance& instance, const hostkit::HostSurface& target, int steps,
                std::string& error);
// Uploads `input` (any size: the plug-in scales it to the output), runs
// `steps` frames and reads the host framebuffer back into `output`.
bool renderPicture(hostkit::EffectSurface& effect, const Picture& input, int steps, Picture& output,
                   std::string& error);

// An effect surface of the process's context, destroyed with the object.
using Effect = hostkit::Owned<hostkit::EffectSurface>;

// The frames of one instance drawn in turn into a few input textures and
// framebuffers of the output size, so that the GL thread never waits for a
// frame it has just drawn: frame n's draw is fenced and flushed as soon as
// it is queued, its read-back into a pixel buffer is queued after frame
// n + 1's draw and fenced, and the bytes are taken after frame n + 2's, by
// when the fence has passed on a GPU and on a rasteriser's threads alike
// while the later frames keep them busy.
class DrawRing {
public:
    static constexpr int kSlots = 3;
    DrawRing() = default;
    ~DrawRing() { destroy(); }
    DrawRing(const DrawRing&) = delete;
    DrawRing& operator=(const DrawRing&) = delete;

    // `slots` of them (1 to kSlots): a run of fewer frames needs no more.
    bool create(int width, int height, int slots, std::string& error);
    void destroy();

    int slots() const { return count_; }
    // The input texture and framebuffer frame n is drawn with.
    hostkit::HostSurface& slot(long n) { return slots_[static_cast<size_t>(n % count_)]; }
    // After frame n's draw: fenced, and its commands sent on at once.
    void submit(long n);
    // Queues the copy of frame n's picture into its pixel buffer, fenced.
    bool startRead(long n);
    // Waits for that fence (the copy long done when taken two frames later)
    // and copies width x height x 4 bytes to `out`.
    bool finishRead(long n, uint8_t* out);
    // After frame n's read-back was queued elsewhere (the GL side's colour
    // conversion): a fence that finishRead's wait or wait() takes.
    void fence(long n);
    // Waits for frame n's fence, if any; false when GL fails or a signal comes.
    bool wait(long n);
    // How long the GL thread waited on fences.
    Clock::duration waited() const { return waited_; }

private:
    hostkit::HostSurface slots_[kSlots];
    GLsync fences_[kSlots] = {};
    int count_ = kSlots;
    Clock::duration waited_{};
};

// Pixel buffers mapped once for the whole run (GL 4.4's persistent, coherent
// mapping) that frames are read back into: the GL thread queues the copy of
// a frame into a free one, and once that frame's fence has passed a colour
// lane converts straight from the mapped bytes, then hands the buffer back.
// The GL thread copies nothing (on a GPU the copy is the card's DMA into
// memory the CPU reads). Before GL 4.4 create() fails and the run reads back
// through DrawRing instead.
class MappedReadBacks {
public:
    MappedReadBacks() = default;
    ~MappedReadBacks() { destroy(); }
    MappedReadBacks(const MappedReadBacks&) = delete;
    MappedReadBacks& operator=(const MappedReadBacks&) = delete;

    // Up to `count` buffers of width x height RGBA, mapped; false (nothing
    // made) where the context cannot. The first is made here, the others as
    // the run first needs them, while the first frames draw.
    bool create(int width, int height, int count);
    void destroy();
    bool ready() const { return !buffers_.empty(); }

    // The GL thread's side. A free buffer, or a new one, waiting while the
    // lanes hold them all; -1 once closed or on a signal.
    int acquire();
    // Queues the copy of framebuffer `fbo`'s picture into buffer b.
    void startRead(int b, GLuint fbo);
    // Buffer b's bytes, bottom row first, once the copy's fence has passed.
    const uint8_t* bytes(int b) const { return buffers_[static_cast<size_t>(b)].bytes; }

    // Any thread: buffer b is free again.
    void release(int b);
    // Ends every acquire(), now and later: the lanes have stopped.
    void close();
    // How long acquire() waited for the lanes.
    Clock::duration waited() const { return waited_; }

private:
    struct Buffer {
        GLuint name = 0;
        const uint8_t* bytes = nullptr;
        bool free = true;
    };
    // A mapped buffer more, under the lock; false when GL cannot make it.
    bool add();

    int width_ = 0, height_ = 0;
    size_t most_ = 0;
    std::vector<Buffer> buffers_;
    std::mutex mutex_;
    std::condition_variable freed_;
    bool closed_ = false;
    Clock::duration waited_{};
};

// A frame read back, for the colour lanes: its own bytes, or a mapped
// buffer's (then `buffer` says which, to hand back once converted).
struct DrawnFrame {
    FrameBytes bytes;
    const uint8_t* mapped = nullptr;
    int buffer = -1;
    bool empty() const { return bytes.empty(); }
    const uint8_t* data() const { return mapped ? mapped : bytes.data(); }
};

}  // namespace render
