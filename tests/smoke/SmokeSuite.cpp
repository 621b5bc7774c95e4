/*
 * Runs an effect plug-in library through a fixed series of checks and turns the number of failures
 * into an exit code. runOnLibrary loads the host's GL entry points, then the plug-in, and hands
 * both over to a Suite. Its run method prepares the input picture and a fixed time step, checks
 * the context, the plug-in's information and its parameters, then renders each case and tears the
 * instance down. Failures are counted rather than thrown, so one run reports as many as it can.
 * The lookup must belong to a GL context that is already current, and that context has to stay
 * current until runOnLibrary returns.
 */
#include "tests/smoke/SmokeSuite.h"

#include "fx/Clock.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Image.h"
#include "tools/hostkit/Instance.h"
#include "tools/hostkit/PluginLibrary.h"
#include "tools/hostkit/TestPictures.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace smoke {

using namespace ffgl;
using hostkit::gl;
using hostkit::glErrors;

namespace {

// Two renderings on the same renderer may differ by this much per 8-bit
// channel: the tolerance of the pixel tests.
constexpr int kTolerance = 2;
// Frames per style; with a fixed time step both builds see the same effect time.
constexpr int kFramesPerCase = 3;
// Seconds between frames. run() compares the parsed environment value with this constant exactly,
// so a different step there fails the check.
constexpr double kFixedStep = 0.04;
// Texture units whose bindings the host expects back unchanged.
constexpr int kCheckedUnits = 8;

// One parameter change applied on top of a style. A null option means the number in value is sent;
// otherwise value is ignored and the label is selected.
struct Setting {
    const char* name;
    float value;
    const char* option;  // option label to select instead of `value`
};

// One picture to produce. The file field is a bare name without folder or extension: it names the
// PNG written, the reference PNG read from the compare folder, and the case in failure messages.
struct RenderCase {
    const char* file;
    const char* style;
    std::vector<Setting> settings;
};

// Styles that take different roads through the pipeline: bars, glyph atlas
// (coarse enough for the glyphs to show), dots, the melt pass with glitch, and
// the custom palette with RGB split and mix.
const std::vector<RenderCase>& renderCases() {
    // Function-local static, so the vectors are built once, on the first call, and the returned
    // reference stays valid for the rest of the program.
    static const std::vector<RenderCase> cases = {
        {"waveform_neon", "Waveform Neon", {}},
        {"character_lime", "Character Lime", {{"Resolution", 40, nullptr}}},
        {"halftone_pop", "Halftone Pop", {}},
        {"melt_glitch", "Melt Glitch", {}},
        {"custom_bayer8_split",
         "Custom",
         {{"Mode", 0, "Bayer 8x8"}, {"Resolution", 60, nullptr}, {"RGB Split", 0.4f, nullptr}, {"Mix", 0.8f, nullptr}}},
    };
    return cases;
}

// What the plug-in must report for one parameter. The index is stored explicitly because the table
// covers only a selection of the parameters, with gaps between the rows.
struct ParameterCase {
    uint32_t index;
    const char* name;
    uint32_t type;
    float defaultValue;
    float minimum;
    float maximum;
    const char* group;
};

// Numbers here are compared with == in checkParameters, so each literal must be the same float
// that the plug-in reports, not merely a close one.
const ParameterCase kParameterCases[] = {
    {0, "Style", kTypeOption, 0.0f, 0.0f, 1.0f, "Look"},
    {2, "Resolution", kTypeStandard, 150.0f, 24.0f, 600.0f, "Look"},
    {8, "Invert", kTypeBoolean, 0.0f, 0.0f, 1.0f, "Look"},
    {14, "Color Mid", kTypeRed, 0.35f, 0.0f, 1.0f, "Custom Colors"},
    {15, "Color Mid_green", kTypeGreen, 0.35f, 0.0f, 1.0f, "Custom Colors"},
    {23, "Glitch", kTypeStandard, 0.0f, 0.0f, 1.0f, "Glitch"},
    {29, "Mix", kTypeStandard, 1.0f, 0.0f, 1.0f, "Output"},
};

void logCallback(const char* message) { std::fprintf(stderr, "rezodi-smoke: plug-in log: %s\n", message); }

// printf-style text as a std::string. Results longer than 511 characters are cut off, so text of
// unbounded length should be appended to the result instead of passed as an argument.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Holds references to the plug-in and the options, so both must outlive it. The failure counter
// only grows; each group of checks remembers its value at the start to tell whether that group
// passed.
class Suite {
public:
    Suite(const hostkit::Plugin& plugin, const Options& options) : plugin_(plugin), options_(options) {}

    int run();

private:
    // Returns the condition it was given, so a caller can guard code that depends on it, such as
    // reading through a pointer just checked for null.
    bool check(bool ok, const std::string& what) {
        if (!ok) {
            ++failures_;
            std::fprintf(stderr, "rezodi-smoke: FAIL %s\n", what.c_str());
        }
        return ok;
    }
    // Reports a group as ok only if the counter has not moved since failuresBefore was taken.
    // Groups may nest: a failed style also fails the enclosing frames group.
    void section(const char* name, int failuresBefore) const {
        std::printf("rezodi-smoke: %s %s\n", failures_ == failuresBefore ? "ok  " : "FAIL", name);
    }

    void checkContext();
    void checkInformation();
    void checkParameters();
    void renderStyles(hostkit::Instance& instance, const hostkit::Image& input);

    void comparePicture(const RenderCase& c, const hostkit::Image& mine);

    const hostkit::Plugin& plugin_;
    const Options& options_;
    int failures_ = 0;
};

void Suite::checkContext() {
    const int before = failures_;
    const auto* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    const auto* glsl = reinterpret_cast<const char*>(gl.glGetString(GL_SHADING_LANGUAGE_VERSION));
    std::printf("rezodi-smoke: GL %s, GLSL %s, %s\n", version ? version : "?", glsl ? glsl : "?",
                renderer ? renderer : "?");
    GLint major = 0, minor = 0, profile = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
    gl.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // The profile query returns a bit mask, hence the test of a single bit rather than a
    // comparison of the whole value.
    check((profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0, "context is not a core-profile context");
    // A positive expectMajor asks for exactly that version, so a newer context fails too.
    // Otherwise 4.1 or anything above it is accepted.
    if (options_.expectMajor > 0) {
        check(major == options_.expectMajor && minor == options_.expectMinor,
              format("context reports GL %d.%d, expected exactly %d.%d", major, minor, options_.expectMajor,
                     options_.expectMinor));
        // GLSL versions write the minor number with two digits, so 4 and 1 give "4.10". Only that
        // prefix is compared, because drivers may append their own text after the number.
        const std::string expectedGlsl = format("%d.%d0", options_.expectMajor, options_.expectMinor);
        check(glsl && std::strncmp(glsl, expectedGlsl.c_str(), expectedGlsl.size()) == 0,
              format("GLSL version %s, expected %s", glsl ? glsl : "(none)", expectedGlsl.c_str()));
    } else {
        check(major > 4 || (major == 4 && minor >= 1), format("context reports GL %d.%d, below 4.1", major, minor));
    }
    section("GL 4.1 core context", before);
}

void Suite::checkInformation() {
    const int before = failures_;
    // Installed before the other plug-in calls here, so that messages logged during initialisation
    // can reach stderr.
    plugin_.setLogCallback(&logCallback);
    const PluginInfo* info = plugin_.info();
    if (check(info != nullptr, "plug-in information: null")) {
        check(info->apiMajor == 2 && info->apiMinor == 1,
              format("API version %u.%u, expected 2.1", info->apiMajor, info->apiMinor));
        // Compared as four raw bytes, without relying on a terminating zero.
        check(std::memcmp(info->uniqueId, "KWBN", 4) == 0, "unique identifier is not KWBN");
        // One byte longer than the 16 copied and zero-filled, so the name is terminated even when
        // it uses the full field.
        char name[17] = {};
        std::memcpy(name, info->name, 16);
        check(std::strcmp(name, "Tarvix Rezodi") == 0, format("name \"%s\"", name));
        check(info->type == kPluginTypeEffect, format("plug-in type %u, expected effect", info->type));
    }
    const PluginExtendedInfo* ext = plugin_.extendedInfo();
    if (check(ext != nullptr, "extended information: null")) {
        check(ext->major == 1 && ext->minor == 0,
              format("plug-in version %u.%u, expected 1.0", ext->major, ext->minor));
        const char* description =
            "Pixel-art, ASCII, waveform and halftone dithering with glitch, melt and 18 styles.";
        check(ext->description && std::strcmp(ext->description, description) == 0, "description text");
    }
    // Must come before run() creates an instance; the matching deinitialise call is at the end of
    // run().
    check(plugin_.initialise() == kSuccess, "initialise");
    const struct {
        uint32_t number;
        uint32_t answer;
    } caps[] = {{kCapSetTime, 1}, {kCapMinInputFrames, 1}, {kCapMaxInputFrames, 1}, {kCapTopLeftTextureOrientation, 0}};
    for (const auto& cap : caps) {
        const uint32_t answer = plugin_.capability(cap.number);
        check(answer == cap.answer, format("capability %u answers %u, expected %u", cap.number, answer, cap.answer));
    }
    section("information record and capabilities", before);
}

void Suite::checkParameters() {
    const int before = failures_;
    const uint32_t count = plugin_.parameterCount();
    check(count == 30, format("parameter count %u, expected 30", count));
    for (const ParameterCase& p : kParameterCases) {
        const char* name = plugin_.parameterName(p.index);
        check(name && std::strcmp(name, p.name) == 0,
              format("parameter %u is named \"%s\", expected \"%s\"", p.index, name ? name : "(null)", p.name));
        const uint32_t type = plugin_.parameterType(p.index);
        check(type == p.type, format("%s: type %u, expected %u", p.name, type, p.type));
        const float def = plugin_.parameterDefaultFloat(p.index);
        check(def == p.defaultValue, format("%s: default %g, expected %g", p.name, def, p.defaultValue));
        const hostkit::Answer<Range> range = plugin_.range(p.index);
        check(range.code == kSuccess && range.value.min == p.minimum && range.value.max == p.maximum,
              format("%s: range %g to %g, expected %g to %g", p.name, range.value.min, range.value.max, p.minimum,
                     p.maximum));
        // Starts as a failure, so the check below cannot pass unless the call really stores a
        // success code.
        uint32_t groupAnswer = kFail;
        const std::string group = plugin_.group(p.index, 31, &groupAnswer);
        check(groupAnswer == kSuccess && group == p.group,
              format("%s: group \"%s\", expected \"%s\"", p.name, group.c_str(), p.group));
    }
    // With 30 parameters the valid indices are 0 to 29, so 30 is the first one past the end and
    // must give null.
    check(plugin_.parameterName(30) == nullptr, "parameter name 30 is not null");
    const uint32_t styles = plugin_.optionCount(0);
    check(styles == 18, format("Style has %u labels, expected 18", styles));
    const struct {
        uint32_t element;
        const char* label;
    } labels[] = {{0, "Waveform Neon"}, {6, "1-Bit Mac"}, {17, "Custom"}};
    for (const auto& l : labels) {
        const char* label = plugin_.optionLabel(0, l.element);
        check(label && std::strcmp(label, l.label) == 0,
              format("Style label %u is \"%s\", expected \"%s\"", l.element, label ? label : "(null)", l.label));
    }
    section("parameter descriptions", before);
}

// Compares a fresh picture with the one of the same name from another build. An unreadable file or
// a different size counts as one failure and ends the comparison, since pixels could not be
// matched up.
void Suite::comparePicture(const RenderCase& c, const hostkit::Image& mine) {
    hostkit::Image other;
    const std::string path = options_.compareDir + "/" + c.file + ".png";
    if (!check(hostkit::readPng(path, other), format("%s: cannot read %s", c.file, path.c_str()))) return;
    if (!check(other.width == mine.width && other.height == mine.height,
               format("%s: %dx%d here, %dx%d in %s", c.file, mine.width, mine.height, other.width, other.height,
                      path.c_str())))
        return;
    hostkit::Tolerance tolerance;
    tolerance.asBytes = true;
    // The limit is given on a 0 to 1 scale: 2/255 is about 0.0078.
    tolerance.perChannel = static_cast<float>(kTolerance) / 255.0f;
    tolerance.diffGain = 40.0f;  // one 8-bit step shows as 40/255 grey
    const hostkit::Comparison result = hostkit::compareImages(mine, other, tolerance, options_.outputDir, c.file);
    // Back to 8-bit steps for the message. Rounding matters because a float close to 2/255 times
    // 255 may land just below 2, and truncation would print 1.
    const int maxDiff = static_cast<int>(std::lround(result.maxDifference * 255.0f));
    std::printf("rezodi-smoke: %-20s max difference %d/255 from %s\n", c.file, maxDiff, path.c_str());
    check(result.passed, format("%s: %ld pixels differ by more than %d/255 (max %d); see %s", c.file, result.differing,
                                kTolerance, maxDiff, result.diffPath.c_str()));
}

// Renders the cases one after another with one instance, one input texture and one framebuffer.
// Each case sets its parameters, draws its frames, and then has its last frame checked, saved and,
// if asked for, compared.
void Suite::renderStyles(hostkit::Instance& instance, const hostkit::Image& input) {
    const int before = failures_;
    const int w = input.width, h = input.height;
    const std::vector<uint8_t> inputBytes = hostkit::toBytes(input);

    GLuint texture = hostkit::createTextureRGBA8(inputBytes.data(), w, h);
    hostkit::Framebuffer target;
    check(texture != 0 && hostkit::createFramebuffer(target, w, h), "host texture or framebuffer incomplete");
    const GLuint fbo = target.fbo;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glViewport(0, 0, w, h);
    // Checked before the first frame so that an error from the host's own setup is not blamed on
    // the plug-in.
    check(glErrors().empty(), "GL errors while the host set up its texture and framebuffer");

    for (const RenderCase& c : renderCases()) {
        const int caseBefore = failures_;
        // Every case starts from the defaults, so its pictures do not depend on the cases before it.
        check(instance.apply({}), format("%s: resetting defaults", c.file));
        check(instance.setOption("Style", c.style) == kSuccess, format("%s: selecting style \"%s\"", c.file, c.style));
        for (const Setting& s : c.settings) {
            // Later settings build on the style chosen above, so the style has to be selected
            // first.
            const uint32_t answer = s.option ? instance.setOption(s.name, s.option) : instance.set(s.name, s.value);
            check(answer == kSuccess, format("%s: setting \"%s\"", c.file, s.name));
        }

        for (int f = 0; f < kFramesPerCase; ++f) {
            // Taken anew for each frame, so a difference is reported for the frame that caused it
            // and not again for the ones after it.
            const hostkit::GlStateSnapshot stateBefore = hostkit::capture(kCheckedUnits);
            const uint32_t result = instance.frame(texture, static_cast<uint32_t>(w), static_cast<uint32_t>(h), fbo);
            check(result == kSuccess, format("%s: frame %d answers 0x%08X", c.file, f, result));
            const std::string errors = glErrors();
            check(errors.empty(), format("%s: frame %d left GL errors: %s", c.file, f, errors.c_str()));
            const std::string changed = hostkit::diff(stateBefore, hostkit::capture(kCheckedUnits));
            // The list of changes is appended outside format(), whose fixed buffer could cut it
            // short.
            check(changed.empty(), format("%s: frame %d changed the host's GL state:\n", c.file, f) + changed);
        }

        // Read once after the loop, so only the last of the three frames is judged and saved; the
        // earlier ones are checked for their result, GL errors and state.
        const std::vector<uint8_t> outBytes = hostkit::readPixelsBytes(target);
        // The effect must have drawn something of its own: not the input, not one flat colour.
        long long changedBytes = 0;
        // Stays true while every byte equals the same channel of the first pixel; i % 4 picks that
        // channel. With a first pixel of 10, 20, 30, 255, byte 5 is compared with 20.
        bool flat = true;
        for (size_t i = 0; i < outBytes.size(); ++i) {
            changedBytes += outBytes[i] != inputBytes[i];
            flat = flat && outBytes[i] == outBytes[i % 4];
        }
        check(!flat, format("%s: the output is one flat colour", c.file));
        // More than a tenth of the bytes must differ. For the built-in 320 by 200 picture that is
        // 256000 bytes, so at least 25601 have to change.
        check(changedBytes > static_cast<long long>(outBytes.size() / 10),
              format("%s: the output hardly differs from the input", c.file));
        const hostkit::Image out = hostkit::fromBytes(outBytes.data(), w, h);
        // Written even when the checks above failed, so the faulty picture can be looked at.
        const std::string path = options_.outputDir + "/" + c.file + ".png";
        check(hostkit::writePng(path, out), format("%s: cannot write %s", c.file, path.c_str()));
        if (!options_.compareDir.empty()) comparePicture(c, out);
        section(format("style \"%s\" -> %s", c.style, path.c_str()).c_str(), caseBefore);
    }

    // Unbinds the framebuffer before it is deleted, leaving the default one bound for the teardown
    // that follows.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    hostkit::deleteFramebuffer(target);
    hostkit::deleteTexture(texture);
    section("frames, pixels and GL state", before);
}

// Returns the number of failed checks, zero meaning success. Only an unreadable input picture ends
// the run early, before any plug-in call is made; other failures are counted and the run goes on
// as far as it can.
int Suite::run() {
    std::error_code ec;
    // The error_code overload does not throw. A folder that could not be created shows up when
    // input.png is written below.
    std::filesystem::create_directories(options_.outputDir, ec);

    hostkit::Image input;
    if (!options_.inputPng.empty()) {
        if (!check(hostkit::readPng(options_.inputPng, input), "cannot read the input picture " + options_.inputPng))
            return failures_;
    } else {
        // Made of integer arithmetic only: both builds start from the same bytes.
        input = hostkit::pictures::rampsCheckerAndDisc(320, 200);
    }
    check(hostkit::writePng(options_.outputDir + "/input.png", input), "cannot write input.png into " + options_.outputDir);

    // Animated styles depend on effect time; a fixed step makes it the same on both builds.
    // The plug-in reads it at its first frame, through the same C runtime as this host.
    if (!std::getenv(fx::kFixedStepVariable)) hostkit::setFixedStep(kFixedStep);
    // Read back rather than assumed: a value already set by the caller is left in place above, and
    // it is accepted only if it parses to exactly the same double.
    const char* step = std::getenv(fx::kFixedStepVariable);
    check(step && std::strtod(step, nullptr) == kFixedStep,
          format("%s is \"%s\"; the pictures of two builds only match with %g", fx::kFixedStepVariable,
                 step ? step : "", kFixedStep));

    // The order matters: checkInformation also initialises the plug-in, which has to happen before
    // the instance below is created.
    checkContext();
    checkInformation();
    checkParameters();

    const int before = failures_;
    hostkit::Instance instance(plugin_);
    check(instance.create(static_cast<uint32_t>(input.width), static_cast<uint32_t>(input.height)),
          "instantiate with OpenGL failed");
    check(glErrors().empty(), "GL errors after instantiation");
    section("instantiation with OpenGL", before);
    // Without a live instance there is nothing to render or destroy; the failed creation has
    // already been counted.
    if (instance.live()) {
        renderStyles(instance, input);
        const int stopBefore = failures_;
        // The instance goes first and the plug-in is de-initialised after it, the reverse of the
        // order in which they were set up.
        check(instance.destroy() == kSuccess, "de-instantiate");
        check(glErrors().empty(), "GL errors after de-instantiation");
        check(plugin_.deinitialise() == kSuccess, "de-initialise");
        section("de-instantiation and de-initialisation", stopBefore);
    }
    return failures_;
}

}  // namespace

// Options and the two positional arguments may come in any order. The variable positional counts
// the paths seen so far, 0 to 2, and -1 marks a bad command line; only exactly two paths succeed.
// On failure the usage text is printed, and options may already be partly filled in.
bool parseArguments(int argc, char** argv, Options& options) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value. It then matches none of the branches
        // that need one and, as it starts with "--", ends in the error branch.
        const bool hasValue = i + 1 < argc;
        if (arg == "--input" && hasValue) {
            options.inputPng = argv[++i];
        } else if (arg == "--compare" && hasValue) {
            options.compareDir = argv[++i];
        } else if (arg == "--expect-gl" && hasValue) {
            // Both numbers are required: "4.1" gives 4 and 1, while "4" alone converts only one
            // and is rejected.
            if (std::sscanf(argv[++i], "%d.%d", &options.expectMajor, &options.expectMinor) != 2) positional = -1;
        } else if (arg.rfind("--", 0) != 0 && positional == 0) {
            options.pluginPath = arg;
            positional = 1;
        } else if (arg.rfind("--", 0) != 0 && positional == 1) {
            options.outputDir = arg;
            positional = 2;
        } else {
            // Reached by an unknown option, an option without its value, or a third path.
            positional = -1;
        }
        if (positional < 0) break;
    }
    if (positional == 2) return true;
    std::fprintf(stderr,
                 "usage: rezodi-smoke <plugin library> <output folder> [--input picture.png] "
                 "[--compare folder] [--expect-gl MAJOR.MINOR]\n");
    return false;
}

// Gives the process exit code: 0 if every check passed, 1 if any failed or if the entry points or
// the library could not be loaded. It needs a current GL context, which it neither creates nor
// destroys.
int runOnLibrary(hostkit::GlLookup lookup, const Options& options) {
    const char* missing = nullptr;
    if (!hostkit::loadGl(lookup, missing)) {
        std::fprintf(stderr, "rezodi-smoke: FAIL the host's GL entry point %s is missing\n", missing);
        return 1;
    }
    hostkit::PluginLibrary plugin;
    if (!plugin.load(options.pluginPath)) {
        std::fprintf(stderr, "rezodi-smoke: FAIL %s\n", plugin.error().c_str());
        return 1;
    }
    int failures = 0;
    {
        // The inner scope ends the Suite, which refers to the plug-in, before the library is
        // unloaded. The instance is local to run() and is gone by then as well.
        Suite suite(plugin, options);
        failures = suite.run();
    }
    // Unloaded while the context is still current, as a host closing down would.
    plugin.unload();
    std::printf("rezodi-smoke: %s (%d failure%s)\n", failures == 0 ? "passed" : "FAILED", failures,
                failures == 1 ? "" : "s");
    // Collapsed to 0 or 1, because a raw count could be cut down by the platform: where only the
    // low eight bits of an exit status survive, 256 failures would look like success.
    return failures == 0 ? 0 : 1;
}

}  // namespace smoke
