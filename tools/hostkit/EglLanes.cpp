/*
 * Runs a job on a set of worker threads, each with its own current GL context, and lets those
 * threads reach the owner's textures. The owner posts a job with start(), which raises a
 * generation number that the sleeping loops compare with the last one they saw; finish() waits
 * until the shared running count is back at zero. Textures are registered as EGL images under
 * integer handles, and a lane builds its own texture and framebuffer for a handle on first use.
 * The mutex guards the job, the counts and the flags but not the image map, so share() and
 * unshare() belong between jobs.
 */
#include "tools/hostkit/EglLanes.h"

#include "tools/hostkit/GlEntryPoints.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace hostkit {

namespace {

// Matches whole words of a space-separated list: "EGL_KHR_image" is not found in
// "EGL_KHR_image_base", because the character after the match is '_'. Testing p == list first
// keeps p[-1] from reading before the string.
bool listHas(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length)
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    return false;
}

// What unshare() hands the lanes through the job's void pointer. It lives on unshare()'s stack, so
// it is valid only until finish() returns there.
struct Forget {
    EglLanes* lanes;
    int handle;
};

}  // namespace

int EglLanes::suggestedCount() {
    // The cores this process may run on (a container's or taskset's share),
    // not all the machine has.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity call fails, hardware_concurrency() stands; that may be 0 when unknown, which
    // gives no lanes.
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    // 3 cores give 1 lane, 8 give 2, and 12 or more give 4.
    return cores <= 2 ? 0 : static_cast<int>(std::min(4u, std::max(1u, cores / 3)));
}

EglLanes::EglLanes(int count) {
    if (count <= 0) return;
    display_ = eglGetCurrentDisplay();
    EGLContext current = eglGetCurrentContext();
    // On this and the next early return lanes_ stays empty, so count() stays 0 and the destructor
    // has no thread to stop.
    if (display_ == EGL_NO_DISPLAY || current == EGL_NO_CONTEXT) {
        error_ = "no EGL context is current";
        return;
    }
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    targetTexture_ = reinterpret_cast<void (*)(GLenum, void*)>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (!listHas(extensions, "EGL_KHR_gl_texture_2D_image") || !listHas(extensions, "EGL_KHR_surfaceless_context") ||
        !targetTexture_) {
        error_ = "the display makes no EGL images of textures";
        return;
    }
    EGLint configId = 0;
    EGLint found = 0;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // The lanes' contexts use the config of the caller's context, found again by its ID. A context
    // made without a config reports ID 0, and the lanes then go without one too.
    if (eglQueryContext(display_, current, EGL_CONFIG_ID, &configId) && configId > 0) {
        const EGLint attributes[] = {EGL_CONFIG_ID, configId, EGL_NONE};
        if (!eglChooseConfig(display_, attributes, &config, 1, &found) || found < 1) config = EGL_NO_CONFIG_KHR;
    }
    config_ = config;

    // All lanes exist before the first thread starts, since a running loop indexes this vector and
    // must not see it grow.
    for (int i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = count;
    }
    // The contexts are made on the lanes' threads while the caller goes on:
    // until all are, count() says 0 and the caller moves frames alone.
    for (int started = 0; started < count; ++started) {
        try {
            lanes_[static_cast<size_t>(started)]->thread = std::thread(&EglLanes::loop, this, started);
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(mutex_);
            // With count 4 and the third start throwing, started is 2: two lanes count as failed
            // and running_ drops by two. If the two real threads have already reported, running_
            // reaches 0 here and nobody else would announce the end of startup.
            failed_ += count - started;  // the threads never started count as failed, and as done
            running_ -= count - started;
            error_ = "cannot start a lane's thread";
            if (running_ == 0) {
                started_ = true;
                done_.notify_all();
            }
            break;
        }
    }
}

void EglLanes::waitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return started_; });
}

EglLanes::~EglLanes() {
    if (lanes_.empty()) return;
    // Until startup is over count() is 0 and start() does nothing, so unshare() could not reach
    // the lanes. The images go while the threads still run, because each lane must delete its own
    // GL objects.
    waitStarted();
    while (!images_.empty()) unshare(images_.begin()->first);
    stopAll();
}

bool EglLanes::makeContext(Lane& lane) {
    // The bound API is per-thread state in EGL, so each lane sets it for itself.
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No share context is given: GL names of the caller mean nothing here, which is why textures
    // come across as EGL images.
    EGLContext context = eglCreateContext(display_, config_, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return false;
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display_, context);
        return false;
    }
    lane.context = context;
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

void EglLanes::loop(int index) {
    Lane& lane = *lanes_[static_cast<size_t>(index)];
    const bool made = makeContext(lane);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!made) {
        ++failed_;
        if (error_.empty()) error_ = "cannot make a lane's context";
    }
    // The lock is held from this decrement until the wait below, so a job posted right after
    // startup cannot slip past a lane before it has noted the generation.
    if (--running_ == 0) {
        // The last lane up says whether all are.
        started_ = true;
        // One failed lane keeps count() at 0 for all; the others then just sleep until they are
        // stopped. The release store pairs with the acquire load in count().
        if (failed_ == 0) usable_.store(static_cast<int>(lanes_.size()), std::memory_order_release);
        done_.notify_all();
    }
    unsigned long seen = generation_;
    while (made) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) break;
        seen = generation_;
        const Job job = job_;
        void* context = jobContext_;
        // The job runs unlocked, or the lanes would take turns instead of working side by side.
        lock.unlock();
        job(index, context);
        lock.lock();
        if (--running_ == 0) done_.notify_all();
    }
    lock.unlock();
    if (!made) {
        eglReleaseThread();
        return;
    }
    // GL objects can only be deleted while the context that owns them is current, so this comes
    // before the context is released.
    for (auto& [handle, objects] : lane.objects) {
        if (objects.framebuffer) gl.glDeleteFramebuffers(1, &objects.framebuffer);
        if (objects.texture) gl.glDeleteTextures(1, &objects.texture);
    }
    lane.objects.clear();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, lane.context);
    eglReleaseThread();
}

void EglLanes::stopAll() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a lane between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
}

// The context pointer must stay valid until finish() returns, and finish() must return before the
// next start(), which overwrites the job and the running count.
void EglLanes::start(Job job, void* context) {
    if (count() == 0) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        jobContext_ = context;
        running_ = count();
        ++generation_;
    }
    wake_.notify_all();
}

void EglLanes::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
}

// Needs the context that owns the texture to be current. Handles start at 1, so 0 can mean
// failure, and they count upward, so a lane does not find an older image's objects under a new
// handle.
int EglLanes::share(GLuint texture) {
    if (count() == 0 || !texture) return 0;
    const EGLAttrib attributes[] = {EGL_GL_TEXTURE_LEVEL, 0, EGL_NONE};
    EGLImage image = eglCreateImage(display_, eglGetCurrentContext(), EGL_GL_TEXTURE_2D,
                                    reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), attributes);
    if (image == EGL_NO_IMAGE) return 0;
    const int handle = nextHandle_++;
    images_[handle] = image;
    return handle;
}

void EglLanes::unshare(int handle) {
    const auto it = images_.find(handle);
    if (it == images_.end()) return;
    Forget forget{this, handle};
    start(
        [](int lane, void* context) {
            const Forget& f = *static_cast<const Forget*>(context);
            auto& objects = f.lanes->lanes_[static_cast<size_t>(lane)]->objects;
            const auto found = objects.find(f.handle);
            if (found == objects.end()) return;
            if (found->second.framebuffer) gl.glDeleteFramebuffers(1, &found->second.framebuffer);
            if (found->second.texture) gl.glDeleteTextures(1, &found->second.texture);
            objects.erase(found);
        },
        &forget);
    // Every lane has dropped its objects once this returns; only then are the image and the map
    // entry removed.
    finish();
    eglDestroyImage(display_, it->second);
    images_.erase(it);
}

// Runs on the lane's own thread with its context current. An unknown handle yields an entry with
// zero names, and a newly made texture is left bound to GL_TEXTURE_2D.
EglLanes::Objects& EglLanes::objects(int lane, int handle) {
    Objects& objects = lanes_[static_cast<size_t>(lane)]->objects[handle];
    if (!objects.texture) {
        const auto image = images_.find(handle);
        if (image == images_.end()) return objects;
        // Clears errors left by earlier calls; otherwise the check below would blame the image and
        // throw away a good texture.
        while (gl.glGetError() != GL_NO_ERROR) {
        }
        gl.glGenTextures(1, &objects.texture);
        gl.glBindTexture(GL_TEXTURE_2D, objects.texture);
        targetTexture_(GL_TEXTURE_2D, image->second);
        if (gl.glGetError() != GL_NO_ERROR) {
            gl.glDeleteTextures(1, &objects.texture);
            // Back to 0, so the next call for this handle tries again.
            objects.texture = 0;
        }
    }
    return objects;
}

GLuint EglLanes::texture(int lane, int handle) { return objects(lane, handle).texture; }

// Made once per lane and handle, and left bound as the read framebuffer when new; on later calls
// the binding is untouched, so callers bind the result themselves.
GLuint EglLanes::framebuffer(int lane, int handle) {
    Objects& objects = this->objects(lane, handle);
    if (!objects.framebuffer && objects.texture) {
        gl.glGenFramebuffers(1, &objects.framebuffer);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, objects.framebuffer);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, objects.texture, 0);
        if (gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl.glDeleteFramebuffers(1, &objects.framebuffer);
            objects.framebuffer = 0;
        }
    }
    return objects.framebuffer;
}

}  // namespace hostkit
