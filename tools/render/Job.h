// One run of rezodi-render as steps over a Job: each step checks and adds
// what it is about, and answers kCarryOn or the run's exit code. The steps
// before renderGallery or renderFrames make no GL call.
#pragma once

#include "tools/hostkit/LoadedPlugin.h"
#include "tools/hostkit/Controls.h"
#include "tools/render/Options.h"
#include "tools/render/OutputFiles.h"
#include "tools/render/Picture.h"
#include "tools/render/Progress.h"
#include "tools/render/SequenceNames.h"
#include "tools/render/Video.h"

#include <memory>
#include <string>
#include <vector>

namespace render {

using hostkit::Assignment;
using hostkit::Control;
using hostkit::ControlSet;

// Exit codes: 1 when the work failed (files, ffmpeg, GL, plug-in), 2 for a
// command line that cannot be carried out, 128 + signal when interrupted.
constexpr int kFailed = 1;
constexpr int kBadCommand = 2;

// Answered by the steps of a run that has not ended yet; any other answer
// is the exit code.
constexpr int kCarryOn = -1;
enum class ImageFormat { Png, Jpeg, WebP };
// What one run works with, gathered step by step before any GL work.
struct Job {
    // What goes out.
    bool imageOut = true;
    ImageFormat imageFormat = ImageFormat::Png;
    VideoFormat videoFormat = VideoFormat::Mp4;
    const char* formatName = "";
    Rate rate;
    // What comes in: a picture, a video, or a numbered picture sequence.
    bool sequenceIn = false;
    SequenceNames inputNames;
    bool stillIn = false;
    bool stbStill = false;  // a PNG, JPEG or HEIC picture, read without ffmpeg
    std::string ffmpeg, ffprobe;
    VideoInfo video;
    VideoSource source;
    Picture still;
    ColourTags decodeColour;
    // How it is drawn.
    int substeps = 1;  // plug-in frames per output frame
    std::unique_ptr<hostkit::LoadedPlugin> plugin;
    ControlSet controls;
    std::vector<Assignment> settings;
    const Control* style = nullptr;
    int outW = 0, outH = 0;    // 0 with --gallery
    int shownW = 0, shownH = 0;  // the input as shown, in square pixels
    FitMode fit = FitMode::Pad;
    MovCodec codec = MovCodec::Hap;
    VideoQuality quality = VideoQuality::Good;
    int tileW = 0, tileH = 0;  // --gallery only
    bool transparent = false;
};

// Each writes what went wrong to standard error and answers the exit code.
int interruptedExit();
// A failure seen while a signal was arriving is reported as the interrupt.
int fail(int code, const std::string& message);
// The same, first clearing a progress line drawn on a terminal.
int fail(Progress& progress, int code, const std::string& message);
// A word on standard error that ends nothing.
void notice(const std::string& text);

// The steps before any GL work, in order (JobPlan.cpp).
int planOutput(const Options& o, Job& job);
int inspectInput(const Options& o, Job& job);
int loadControls(const Options& o, Job& job);
int sizeOutput(const Options& o, Job& job);
void fitSettings(const Options& o, Job& job);
// A time as people read it in messages: "1:02.5", "0:10.0".
std::string timeText(double seconds);
// Warns when a video input was damaged (what the decoder, or the encoder
// reading its sound, said) or gave fewer frames than it says it holds.
void warnAboutInput(const Options& o, const Job& job, const std::string& decoderSaid, const std::string& encoderSaid,
                    long frames);
// Where the last frame of a video output ends, in seconds, as planned
// before the first frame; 0 when the input does not say.
double videoLength(const Options& o, const Job& job);

// The drawing and writing, once the context is there (JobRender.cpp).
int renderGallery(const Options& o, Job& job, OutputFiles& files);
int renderFrames(const Options& o, Job& job, OutputFiles& files);

}  // namespace render
