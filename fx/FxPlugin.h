// The effect base: turns the host's per-instance requests into three hooks
// (build GL objects, release them, draw one frame) and keeps the clock, the
// tempo and beat tracking and the host's GL state around the effect's work.
#pragma once

#include "fx/RenderState.h"
#include "host/ParameterRegistry.h"
#include "host/PluginBase.h"

#include <cstdint>

namespace fx {

struct FrameContext {
    uint32_t inputTexture = 0;
    float maxU = 1.0f;
    float maxV = 1.0f;
    int32_t inputWidth = 0;
    int32_t inputHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    double time = 0.0;
    float deltaTime = 0.0f;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    double beat = 0.0;
    bool newBeat = false;
    bool newBar = false;
    uint32_t frameIndex = 0;
};

class FxPlugin : public ffgl::CFFGLPlugin {
public:
    FxPlugin();
    ~FxPlugin() override = default;

    uint32_t initGL(const ffgl::Viewport& viewport) override;
    uint32_t deinitGL() override;
    const char* parameterDisplay(uint32_t index) override { return params.display(index); }
    uint32_t setFloatParameter(uint32_t index, float value) override { return params.setFloat(index, value); }
    uint32_t setTextParameter(uint32_t index, const char* text) override { return params.setText(index, text); }
    float getFloatParameter(uint32_t index) override { return params.getFloat(index); }
    const char* getTextParameter(uint32_t index) override { return params.getText(index); }
    uint32_t processOpenGL(const ffgl::ProcessOpenGL& frame) override;
    // The effect runs on its own clock, unless the host asked this instance
    // to follow its time (kFollowHostTime).
    uint32_t setTime(double seconds) override;
    uint32_t followHostTime(bool on) override;
    void setBeatInfo(float bpm, float barPhase) override;

    bool isGlReady() const { return glReady; }

protected:
    virtual bool onInitGL() = 0;
    virtual void onDeinitGL() = 0;
    // False when the frame could not be drawn (the host is told so); it must
    // then have drawn nothing and left the GL state as it found it.
    virtual bool onRender(const FrameContext& frame) = 0;

    RenderState renderState;
    ffgl::ParameterRegistry params;

private:
    void advanceBeat(FrameContext& frame, double step);
    double clockStep();  // seconds since the last frame on the plug-in's own clock
    void releaseAfterFailedInit();

    bool glReady = false;
    bool hookReady = false;
    double time = 0.0;
    bool hostClock = false;
    double hostTime = 0.0;
    double lastClock = -1.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    float prevBarPhase = -1.0f;
    bool beatSynced = false;
    double barCount = 0.0;
    double freeBeats = 0.0;
    double prevBeat = -1.0;
    uint32_t frameCounter = 0;
};

// Seconds on the monotonic clock since its first reading in this process.
double clockSeconds();
// Tests replace the clock to play frames at chosen instants; null restores it.
void setClockForTesting(double (*clock)());

// The "TARVIX_FIXED_DT" step, read once per process: > 0 when set to a
// positive number, otherwise negative.
double fixedTimeStep();
void resetFixedTimeStepForTesting();

}  // namespace fx
