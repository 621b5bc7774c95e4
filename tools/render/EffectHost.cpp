#include "tools/render/EffectHost.h"

#include "tools/hostkit/EglContext.h"
#include "tools/render/OutputFiles.h"

#include <EGL/egl.h>

#include <algorithm>
#include <chrono>

namespace render {

std::unique_ptr<hostkit::LoadedPlugin> loadPlugin(const std::string& chosen, double fixedStep, std::string& error) {
    if (fixedStep > 0) hostkit::setFixedStep(fixedStep);
    auto plugin = std::make_unique<hostkit::LoadedPlugin>(hostkit::findPlugin(chosen));
    if (plugin->ok()) return plugin;
    error = plugin->loaded() ? plugin->error() : "plug-in: " + plugin->error();
    return nullptr;
}

namespace {
bool contextMade = false;

// Waits for a fence in slices, so that a signal is seen while slow work
// finishes; false when it did not signal (interrupted, or an error).
bool waitForFence(GLsync f, bool flush) {
    constexpr GLuint64 kSlice = 100000000;  // ns
    GLenum state = hostkit::gl.glClientWaitSync(f, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    while (state == GL_TIMEOUT_EXPIRED && !interrupted()) state = hostkit::gl.glClientWaitSync(f, 0, kSlice);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}
}  // namespace

namespace {
std::thread contextMaker;
}  // namespace

ContextStart::ContextStart() {
    if (contextMaker.joinable()) return;
    contextMaker = std::thread([] {
        // Made here and let go, for the GL thread to make current.
        if (hostkit::processContext().valid())
            eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
}

ContextStart::~ContextStart() {
    if (contextMaker.joinable()) contextMaker.join();
}

bool createContext(std::string& error) {
    if (contextMaker.joinable()) {
        contextMaker.join();
        hostkit::processContext().makeCurrent();
    }
    const hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        error = "no OpenGL 4.1 core context: " + context.error();
        return false;
    }
    contextMade = true;
    return true;
}

// Workaround "finish-before-exit": a run that ends between frames (a signal
// in the step loop of a slow rate) may leave draws queued; zink on lavapipe
// compiles them on a thread of its own, which can crash as exit() unloads
// the libraries. Waiting for them costs nothing on the way out.
void finishGlWork() {
    if (contextMade) hostkit::gl.glFinish();
}

bool createEffect(hostkit::EffectSurface& effect, int width, int height, const std::vector<Assignment>& settings,
                  std::string& error) {
    if (!effect.create(width, height, GL_RGBA8)) {
        error = effect.error();
        return false;
    }
    // Settings come by index: the controls have already matched the user's names.
    const hostkit::Plugin& plugin = effect.instance().plugin();
    for (const Assignment& a : settings) {
        const uint32_t r = a.isText ? plugin.setText(effect.handle(), a.index, a.text.c_str())
                                    : plugin.setFloat(effect.handle(), a.index, a.value);
        if (r != ffgl::kSuccess) {
            const char* name = plugin.parameterName(a.index);
            error = std::string("the plug-in refused the value of ") + (name ? name : "a parameter");
            return false;
        }
    }
    return true;
}

bool renderPicture(hostkit::EffectSurface& effect, const Picture& input, int steps, Picture& output,
                   std::string& error) {
    if (!effect.uploadRGBA8(input.rgba.data(), input.width, input.height)) {
        error = "cannot make a " + std::to_string(input.width) + "x" + std::to_string(input.height) + " texture";
        return false;
    }
    if (!drawFrames(effect, steps, error)) return false;
    output.width = effect.surface().width();
    output.height = effect.surface().height();
    output.rgba = effect.surface().readBytes();
    return true;
}

bool drawFrames(hostkit::EffectSurface& effect, int steps, std::string& error) {
    return drawFrames(effect.instance(), effect.surface(), steps, error);
}

bool drawFrames(const hostkit::Instance& instance, const hostkit::HostSurface& target, int steps,
                std::string& error) {
    // A slow rate takes thousands of steps per frame. At most about three
    // batches of them are queued at a time, so that a signal ends the run
    // without the driver still working through thousands of draws at exit;
    // each wait is on a batch two behind the one just queued.
    constexpr int kBatch = 32;
    GLsync before = nullptr, last = nullptr;
    bool ok = true;
    for (int i = 0; i < steps && ok; ++i) {
        if (interrupted()) {
            error = "interrupted";
            ok = false;
        } else if (target.draw(instance) != ffgl::kSuccess) {
            error = "the plug-in failed to render a frame";
            ok = false;
        } else if (steps > kBatch && (i + 1) % kBatch == 0) {
            if (before) {
                waitForFence(before, false);
                hostkit::gl.glDeleteSync(before);
            }
            before = last;
            last = hostkit::gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            hostkit::gl.glFlush();
        }
    }
    for (GLsync f : {before, last})
        if (f) hostkit::gl.glDeleteSync(f);
    return ok;
}

bool DrawRing::create(int width, int height, int slots, std::string& error) {
    destroy();
    count_ = std::clamp(slots, 1, kSlots);
    for (int i = 0; i < count_; ++i)
        if (!slots_[i].createOutput(width, height, GL_RGBA8) || !slots_[i].uploadRGBA8(nullptr, width, height)) {
            destroy();
            error = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
            return false;
        }
    return true;
}

void DrawRing::destroy() {
    for (int i = 0; i < kSlots; ++i) {
        if (fences_[i]) hostkit::gl.glDeleteSync(fences_[i]);
        fences_[i] = nullptr;
        slots_[i].destroy();
    }
}

void DrawRing::submit(long n) { fence(n); hostkit::gl.glFlush(); }

void DrawRing::fence(long n) {
    GLsync& f = fences_[n % count_];
    if (f) hostkit::gl.glDeleteSync(f);
    f = hostkit::gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool DrawRing::startRead(long n) {
    if (!slot(n).startRead()) return false;
    fence(n);
    return true;
}

bool DrawRing::wait(long n) {
    GLsync& f = fences_[n % count_];
    if (!f) return true;
    const Clock::time_point start = Clock::now();
    const bool signalled = waitForFence(f, true);
    waited_ += Clock::now() - start;
    hostkit::gl.glDeleteSync(f);
    f = nullptr;
    return signalled;
}

bool DrawRing::finishRead(long n, uint8_t* out) { return wait(n) && slot(n).finishRead(out); }

namespace {
// glBufferStorage is GL 4.4's, beyond the entry points hostkit loads.
PFNGLBUFFERSTORAGEPROC bufferStorage() {
    static const auto entry = reinterpret_cast<PFNGLBUFFERSTORAGEPROC>(eglGetProcAddress("glBufferStorage"));
    return entry;
}
}  // namespace

bool MappedReadBacks::create(int width, int height, int count) {
    destroy();
    const GLint major = hostkit::getInt(GL_MAJOR_VERSION), minor = hostkit::getInt(GL_MINOR_VERSION);
    if (major * 10 + minor < 44 || !bufferStorage() || width <= 0 || height <= 0 || count <= 0) return false;
    width_ = width;
    height_ = height;
    most_ = static_cast<size_t>(count);
    closed_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    return add();
}

bool MappedReadBacks::add() {
    const GLsizeiptr size = static_cast<GLsizeiptr>(width_) * height_ * 4;
    constexpr GLbitfield kAccess = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    const GLint previous = hostkit::getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    Buffer b;
    hostkit::gl.glGenBuffers(1, &b.name);
    hostkit::gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, b.name);
    bufferStorage()(GL_PIXEL_PACK_BUFFER, size, nullptr, kAccess);
    b.bytes = static_cast<const uint8_t*>(hostkit::gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, kAccess));
    hostkit::gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    if (!b.bytes) {
        hostkit::gl.glDeleteBuffers(1, &b.name);
        return false;
    }
    buffers_.push_back(b);
    return true;
}

void MappedReadBacks::destroy() {
    // Deleting a buffer unmaps it.
    for (const Buffer& b : buffers_) hostkit::gl.glDeleteBuffers(1, &b.name);
    buffers_.clear();
}

int MappedReadBacks::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (closed_ || interrupted()) return -1;
        for (size_t i = 0; i < buffers_.size(); ++i)
            if (buffers_[i].free) {
                buffers_[i].free = false;
                return static_cast<int>(i);
            }
        if (buffers_.size() < most_ && add()) {
            buffers_.back().free = false;
            return static_cast<int>(buffers_.size() - 1);
        }
        // A signal sets a flag and wakes no one: look at it now and then.
        const Clock::time_point start = Clock::now();
        freed_.wait_for(lock, std::chrono::milliseconds(50));
        waited_ += Clock::now() - start;
    }
}

void MappedReadBacks::startRead(int b, GLuint fbo) {
    const GLint previousBuffer = hostkit::getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint previousRead = hostkit::getInt(GL_READ_FRAMEBUFFER_BINDING);
    const GLint previousAlignment = hostkit::getInt(GL_PACK_ALIGNMENT);
    hostkit::gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[static_cast<size_t>(b)].name);
    hostkit::gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    hostkit::gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    hostkit::gl.glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    hostkit::gl.glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    hostkit::gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    hostkit::gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
}

void MappedReadBacks::release(int b) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        buffers_[static_cast<size_t>(b)].free = true;
    }
    freed_.notify_one();
}

void MappedReadBacks::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    freed_.notify_all();
}

}  // namespace render
