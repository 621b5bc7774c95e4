/*
 * Stands between the host's calls and an effect's hooks onInitGL, onRender and onDeinitGL, keeping
 * the vertex array, the time and the beat for them. A frame is refused until initGL has succeeded.
 * followHostTime, setTime and setBeatInfo only store values; the next processOpenGL turns them
 * into a step, a time and a beat, packs these with the texture and output sizes into a
 * FrameContext and calls onRender. With the host clock off, the step comes from a fixed value in
 * the environment or from a steady clock whose start all instances share.
 */
#include "fx/FxPlugin.h"

#include "fx/Clock.h"
#include "fx/GlApi.h"
#include "host/NumberText.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace fx {

namespace {
constexpr double kDefaultStep = 1.0 / 60.0;
// -2: the environment has not been read yet. Instances on several threads
// may read it first together: they find the same value.
std::atomic<double> fixedStep{-2.0};
double (*testClock)() = nullptr;
}  // namespace

void setClockForTesting(double (*clock)()) { testClock = clock; }

double clockSeconds() {
    if (testClock) return testClock();
    using Clock = std::chrono::steady_clock;
    static std::once_flag once;
    static Clock::time_point epoch;
    std::call_once(once, [] { epoch = Clock::now(); });
    return std::chrono::duration<double>(Clock::now() - epoch).count();
}

double fixedTimeStep() {
    double step = fixedStep.load();
    if (step == -2.0) {
        // An unset variable is stored as -1, which ends the reading and sends clockStep to the
        // real clock.
        const char* text = std::getenv(kFixedStepVariable);
        step = text ? numtext::leading(text) : -1.0;
        fixedStep = step;
    }
    return step;
}

void resetFixedTimeStepForTesting() { fixedStep = -2.0; }

FxPlugin::FxPlugin() : ffgl::CFFGLPlugin(false), params(*this) {
    setMinInputs(1);
    setMaxInputs(1);
    setTimeSupported(true);
}

uint32_t FxPlugin::initGL(const ffgl::Viewport& viewport) {
    if (!renderState.createVertexArray()) return ffgl::kFail;
    bool built = false;
    try {
        built = onInitGL();
    } catch (...) {
        // A throw is a failure like any other: release, then let the host
        // boundary turn it into its answer.
        releaseAfterFailedInit();
        throw;
    }
    if (built) {
        glReady = true;
        hookReady = true;
        setCurrentViewport(viewport);
        return ffgl::kSuccess;
    }
    releaseAfterFailedInit();
    return ffgl::kFail;
}

void FxPlugin::releaseAfterFailedInit() {
    try {
        // The hook runs here after an onInitGL that stopped at any point, so it has to cope with
        // resources that were never made.
        onDeinitGL();
    } catch (...) {
        renderState.destroyVertexArray();
        throw;
    }
    renderState.destroyVertexArray();
}

uint32_t FxPlugin::deinitGL() {
    const bool callHook = hookReady;
    // Cleared before the hook runs, so that a second deinitGL does not repeat a hook that threw.
    hookReady = false;
    glReady = false;
    try {
        if (callHook) onDeinitGL();
    } catch (...) {
        renderState.destroyVertexArray();
        throw;
    }
    renderState.destroyVertexArray();
    return ffgl::kSuccess;
}

uint32_t FxPlugin::followHostTime(bool on) {
    hostClock = on;
    return ffgl::kSuccess;
}

uint32_t FxPlugin::setTime(double seconds) {
    if (hostClock && std::isfinite(seconds)) hostTime = seconds;
    return ffgl::kSuccess;
}

void FxPlugin::setBeatInfo(float newBpm, float phase) {
    // A tempo outside the open range 1 to 1000 leaves the last good one in place.
    if (std::isfinite(newBpm) && newBpm > 1.0f && newBpm < 1000.0f) bpm = newBpm;
    // Keeps the fraction of a bar: 1.25 becomes 0.25, and -0.25 becomes 0.75.
    if (std::isfinite(phase)) barPhase = phase - std::floor(phase);
}

void FxPlugin::advanceBeat(FrameContext& frame, double step) {
    const double p = barPhase;
    double beat;
    // Carries the beat until the host's phase is seen to move: at 120 bpm a step of 0.5 s adds one
    // beat.
    auto freeRunning = [&] {
        freeBeats += static_cast<double>(bpm) * step / 60.0;
        return freeBeats;
    };
    if (barPhase != prevBarPhase) {
        if (prevBarPhase < 0.0f) {
            beat = beatSynced ? 4.0 * barCount + 4.0 * p : freeRunning();
        } else {
            // A fall of more than half a bar is a wrap into the next bar: from 0.9 to 0.1 with
            // barCount 0, the beat goes from 3.6 to 4.4. A smaller step back, such as 0.5 to 0.4,
            // stays in the same bar.
            if (static_cast<double>(prevBarPhase) > p + 0.5) barCount += 1.0;
            beatSynced = true;
            beat = 4.0 * barCount + 4.0 * p;
        }
    } else {
        // Once synced, a phase that stands still holds the beat instead of letting it run free.
        beat = beatSynced ? 4.0 * barCount + 4.0 * p : freeRunning();
    }
    frame.beat = beat;
    frame.barPhase = static_cast<float>(beat / 4.0 - std::floor(beat / 4.0));
    if (prevBeat >= 0.0) {
        frame.newBeat = std::floor(beat) != std::floor(prevBeat);
        frame.newBar = std::floor(beat / 4.0) != std::floor(prevBeat / 4.0);
    }
    prevBarPhase = barPhase;
    prevBeat = beat;
}

double FxPlugin::clockStep() {
    const double now = clockSeconds();
    const double fixed = fixedTimeStep();
    if (fixed > 0.0) {
        // Kept current although unused here, so that a return to the real clock does not count the
        // time spent on fixed steps.
        lastClock = now;
        return std::fmin(fixed, kMaxStep);
    }
    if (lastClock < 0.0) {
        lastClock = now;
        return kDefaultStep;
    }
    const double diff = now - lastClock;
    lastClock = now;
    return (diff < 0.0 || std::isnan(diff)) ? kDefaultStep : std::fmin(diff, kMaxStep);
}

uint32_t FxPlugin::processOpenGL(const ffgl::ProcessOpenGL& in) {
    if (!glReady || in.numInputTextures == 0 || !in.inputTextures || !in.inputTextures[0]) return ffgl::kFail;
    const ffgl::TextureRecord& tex = *in.inputTextures[0];
    if (tex.handle == 0 || tex.width == 0 || tex.height == 0) return ffgl::kFail;

    double step;
    if (hostClock) {
        // The host's time is the effect time; a jump back (a seek) is a step of 0.
        step = std::fmin(std::fmax(hostTime - time, 0.0), kMaxStep);
        // Taken in full even where the step was capped or held at 0, so the sum of deltaTime can
        // differ from time.
        time = hostTime;
    } else {
        step = clockStep();
        time += step;
    }

    FrameContext frame;
    frame.inputTexture = tex.handle;
    // The share of the texture that holds the picture: 1280 texels in a hardware width of 2048
    // give 0.625.
    frame.maxU = tex.hardwareWidth ? static_cast<float>(tex.width) / static_cast<float>(tex.hardwareWidth) : 1.0f;
    frame.maxV = tex.hardwareHeight ? static_cast<float>(tex.height) / static_cast<float>(tex.hardwareHeight) : 1.0f;
    frame.inputWidth = static_cast<int32_t>(tex.width);
    frame.inputHeight = static_cast<int32_t>(tex.height);
    const ffgl::Viewport& vp = currentViewport();
    frame.outputWidth = vp.width ? static_cast<int32_t>(vp.width) : frame.inputWidth;
    frame.outputHeight = vp.height ? static_cast<int32_t>(vp.height) : frame.inputHeight;
    frame.time = time;
    frame.deltaTime = static_cast<float>(step);
    frame.bpm = bpm;
    frame.frameIndex = frameCounter++;
    advanceBeat(frame, step);

    GLint saved[4] = {0, 0, frame.outputWidth, frame.outputHeight};
    gl.glGetIntegerv(glc::VIEWPORT, saved);
    renderState.beginFrame(in.hostFbo);
    const auto handBack = [&] {
        renderState.bindOutput(frame.outputWidth, frame.outputHeight);
        renderState.endFrame();
        gl.glViewport(saved[0], saved[1], saved[2], saved[3]);
    };
    bool drawn = false;
    try {
        drawn = onRender(frame);
    } catch (...) {
        handBack();  // the host gets its state back even from a frame that broke off
        throw;
    }
    // A frame the effect could not draw changed nothing: the host's state
    // stays as the host left it, as for any refused frame.
    if (!drawn) return ffgl::kFail;
    handBack();
    return ffgl::kSuccess;
}

}  // namespace fx
