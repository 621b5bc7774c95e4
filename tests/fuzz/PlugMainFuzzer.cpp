// libFuzzer target for the host boundary: every input is read as a short
// script of plugMain requests, made on the prototype and on up to two
// instances living on a headless EGL context (created once per process).
// Besides crashes and sanitizer reports it stops on:
//  - a text answer that is not a readable string (AddressSanitizer reads it);
//  - any request that leaves the host's GL state otherwise than the contract
//    allows (tests/glcheck/GlContract.h), the host having set odd state first;
//  - a GL error raised by a request the host made correctly (hostValid());
//  - GL objects of the plug-in still alive once the script's instances are
//    gone, or a deletion of a GL name the plug-in never created;
//  - memory leaked by the script (LeakSanitizer, after every input).
//
// Script format, read front to back (bytes past the end read as 0; the
// script ends when the bytes do, after at most kMaxRequests requests):
//   request  = op target argument...
//   op       code = op & 63 (any code, supported or not); bit 6: the host
//            has blending on; bit 7: requests that take a structure get
//            null, requests that take a number get a pointer to a zeroed
//            buffer instead
//   target   % 6: no instance, slot 0, slot 1, a de-instantiated instance,
//            a pointer that never was an instance, slot 0
// Arguments are drawn by the pickers below: index(), real(), dimension(),
// text(), seconds(); each request's layout is in request() and frame().
#include "fx/FxPlugin.h"
#include "fx/GlApi.h"
#include "host/FFGL.h"

#include "tests/glcheck/GlContract.h"
#include "tests/glcheck/GlLedger.h"
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);

namespace {

using hostkit::gl;

constexpr int kMaxRequests = 48;
constexpr int kMaxFrames = 12;  // frames per script: they cost the most

// ---- the host's side, made once per process ----

struct InputTexture {
    GLuint name;
    uint32_t width, height, allocWidth, allocHeight;
};
InputTexture inputs[4];
hostkit::Framebuffer outputA, outputB;
uint32_t maxGlSize = 0;  // the smaller of the driver's largest viewport and texture
alignas(16) char notAnInstance[64];

InputTexture makeInput(int w, int h, int allocW, int allocH) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    const GLuint name = hostkit::createTextureRGBA8(px.data(), w, h, allocW, allocH);
    return {name, uint32_t(w), uint32_t(h), uint32_t(allocW ? allocW : w), uint32_t(allocH ? allocH : h)};
}

[[noreturn]] void fault(const char* what, uint32_t code, const std::string& detail) {
    std::fprintf(stderr, "plugmain_fuzzer: %s (request %u)\n%s\n", what, code, detail.c_str());
    std::abort();
}

double scriptedSeconds = 0.0;
double scriptedClock() { return scriptedSeconds; }

// What the scripts reached, printed when the process ends.
struct Reach {
    unsigned long scripts = 0, instances = 0, framesDrawn = 0, framesRefused = 0;
} reach;

void printReach() {
    std::fprintf(stderr, "plugmain_fuzzer: %lu scripts, %lu instances made, %lu frames drawn, %lu frames refused\n",
                 reach.scripts, reach.instances, reach.framesDrawn, reach.framesRefused);
}

// ---- reading a script ----

class Script {
public:
    Script(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool done() const { return at >= size; }

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }

    // Parameter, option and capability numbers: mostly small, sometimes far
    // out of range.
    uint32_t index() {
        const uint8_t b = byte();
        if (b < 36) return b;
        switch (b) {
        case 36: return 0xFFFFFFFFu;
        case 37: return 0x80000000u;
        case 38: return 0x7FFFFFFFu;
        case 39: return 0xFFFFu;
        case 40: return u32();
        default: return b % 32u;
        }
    }

    // Control values: the awkward floats, small steps around 0..12 (option
    // positions, 0.5 thresholds) and a coarse sweep up to 635 ("Resolution").
    float real() {
        const uint8_t b = byte();
        switch (b) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return std::numeric_limits<float>::denorm_min();
        case 4: return -std::numeric_limits<float>::denorm_min();
        case 5: return std::numeric_limits<float>::max();
        case 6: return -std::numeric_limits<float>::max();
        case 7: return -0.0f;
        case 8: return 1e30f;
        case 9: return ffgl::bitsToFloat(u32());
        case 10: return ffgl::bitsToFloat(0x7FA00000u);  // signalling NaN
        case 11: return std::nextafter(0.5f, 0.0f);
        case 12: return std::nextafter(0.5f, 1.0f);
        case 13: return 0.5f;
        default: return b < 128 ? static_cast<float>(b - 14) / 8.0f - 2.0f : static_cast<float>(b - 128) * 5.0f;
        }
    }

    // Sizes and positions of viewports and texture records.
    uint32_t dimension() {
        static const uint32_t table[] = {0,   1,    2,    7,    8,     9,     17,          33,          48,
                                         64,  100,  600,  1080, 1920,  16384, 16385,       0x7FFFFFFFu, 0x80000000u,
                                         0xFFFFFFFFu};
        const uint8_t b = byte() % 20;
        return b < 19 ? table[b] : u32();
    }

    double seconds() {
        switch (byte() % 8) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return -1.0;
        case 4: return 0.0;
        case 5: return 1e300;
        case 6: return std::numeric_limits<double>::denorm_min();
        default: {
            const uint64_t bits = u32() | uint64_t(u32()) << 32;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        }
    }

    // A text of any length and content (up to its first NUL), or null. The
    // storage lives as long as the script.
    const char* text() {
        const uint8_t b = byte();
        if (b == 0) return nullptr;
        std::string s;
        if (b <= 4) {
            static const size_t lengths[] = {4095, 4096, 4097, 20000};
            s.assign(lengths[b - 1], static_cast<char>(byte() | 1));
        } else {
            const size_t n = b % 48u;
            for (size_t i = 0; i < n && !done(); ++i) s.push_back(static_cast<char>(byte()));
        }
        texts.push_back(std::move(s));
        return texts.back().c_str();
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    std::deque<std::string> texts;
};

volatile size_t sink = 0;  // keeps the reads of answers from being optimised away

void readText(const void* p) {
    if (p) sink = sink + std::strlen(static_cast<const char*>(p));
}

// Text answers must be null or a readable string.
void checkAnswer(uint32_t code, ffgl::FFMixed answer) {
    switch (code) {
    case ffgl::kGetInfo:
        if (answer.PointerValue) {
            ffgl::PluginInfo info;
            std::memcpy(&info, answer.PointerValue, sizeof info);
            sink = sink + info.apiMajor;
        }
        break;
    case ffgl::kGetExtendedInfo:
        if (answer.PointerValue) {
            ffgl::PluginExtendedInfo info;
            std::memcpy(&info, answer.PointerValue, sizeof info);
            readText(info.description);
            readText(info.about);
        }
        break;
    case ffgl::kGetParameterName:
    case ffgl::kGetParameterDisplay:
    case ffgl::kGetPluginShortName:
    case ffgl::kGetParameterElementName:
    case ffgl::kGetFileExtension: readText(answer.PointerValue); break;
    default: break;
    }
}

// ---- running a script ----

class Host {
public:
    explicit Host(Script& script) : script(script) {}

    void run() {
        for (int n = 0; n < kMaxRequests && !script.done(); ++n) request();
        for (Slot& slot : slots)
            if (slot.instance) call(ffgl::kDeinstantiateGL, ffgl::mixedU(0), slot.instance, false, outputA.fbo);
        plugMain(ffgl::kDeinitialise, ffgl::mixedU(0), nullptr);
        if (!glledger::balanced()) fault("GL objects of the plug-in outlive its instances", 0, glledger::text());
        hostkit::glErrors();  // a script may leave host errors behind (unknown names); start clean
    }

private:
    void* target() {
        switch (script.byte() % 6) {
        case 1:
        case 5: return slots[0].instance;
        case 2: return slots[1].instance;
        case 3: return stale;
        case 4: return notAnInstance;
        default: return nullptr;
        }
    }

    // One request between two snapshots of the host's state, `framebuffer`
    // bound (a frame's own host framebuffer, else the host's output).
    // `hostValid`: the host asked correctly, so no GL error may follow.
    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance, bool blendOn, GLuint framebuffer,
                       bool hostValid = true) {
        hostkit::glErrors();  // what earlier requests of the host left is not this request's
        glcontract::applyHostState(framebuffer, 5, 3, 20, 10, blendOn);
        const hostkit::GlStateSnapshot before = glcontract::capture();
        const ffgl::FFMixed answer = plugMain(code, input, instance);
        const bool drawn = code == ffgl::kProcessOpenGL && answer.UIntValue == ffgl::kSuccess;
        const std::string broken = glcontract::check(before, glcontract::capture(), drawn, framebuffer, -1);
        if (!broken.empty()) fault("GL state not handed back", code, broken);
        const std::string errors = hostkit::glErrors();
        if (hostValid && !errors.empty()) fault("GL error raised", code, errors);
        if (code == ffgl::kProcessOpenGL) ++(drawn ? reach.framesDrawn : reach.framesRefused);
        checkAnswer(code, answer);
        track(code, input, answer, instance);
        return answer;
    }

    // Keeps track of the instances the plug-in handed out and took back, and
    // of the viewport each one was given.
    void track(uint32_t code, ffgl::FFMixed input, ffgl::FFMixed answer, void* instance) {
        const auto* viewport = static_cast<const ffgl::Viewport*>(input.PointerValue);
        if (code == ffgl::kInstantiateGL && answer.UIntValue != ffgl::kFail && answer.PointerValue) {
            ++reach.instances;
            if (answer.PointerValue == stale) stale = notAnInstance;
            for (Slot& slot : slots)
                if (!slot.instance) {
                    slot = {answer.PointerValue, viewport->width, viewport->height};
                    return;
                }
            fault("instantiated beyond the script's slots", code, "");
        }
        for (Slot& slot : slots) {
            if (!instance || slot.instance != instance) continue;
            if (code == ffgl::kResize && answer.UIntValue == ffgl::kSuccess) {
                slot.width = viewport->width;
                slot.height = viewport->height;
            }
            if (code == ffgl::kDeinstantiateGL) {
                slot.instance = nullptr;
                stale = instance;
            }
        }
    }

    void request() {
        const uint8_t op = script.byte();
        const uint32_t code = op & 63u;
        const bool blendOn = op & 0x40u;
        const bool nullInput = op & 0x80u;
        void* const instance = target();
        auto pass = [&](const void* structure) {
            call(code, ffgl::mixedP(nullInput ? nullptr : structure), instance, blendOn, outputA.fbo);
        };

        switch (code) {
        case ffgl::kSetParameter: {
            ffgl::SetParameter request{script.index(), ffgl::mixedU(0)};
            request.value = script.byte() & 1 ? ffgl::mixedP(script.text()) : ffgl::mixedF(script.real());
            pass(&request);
            break;
        }
        case ffgl::kProcessOpenGL: frame(instance, blendOn, nullInput); break;
        case ffgl::kInstantiateGL: {
            ffgl::Viewport viewport{script.dimension(), script.dimension(), script.dimension(), script.dimension()};
            // Two instances at a time are enough; a third is asked for without a viewport.
            const bool room = !slots[0].instance || !slots[1].instance;
            call(code, ffgl::mixedP(nullInput || !room ? nullptr : &viewport), instance, blendOn, outputA.fbo);
            break;
        }
        case ffgl::kSetTime: {
            const double seconds = script.seconds();
            pass(&seconds);
            break;
        }
        case ffgl::kResize: {
            ffgl::Viewport viewport{script.dimension(), script.dimension(), script.dimension(), script.dimension()};
            pass(&viewport);
            break;
        }
        case ffgl::kGetParameterElementName:
        case ffgl::kGetParameterElementValue: {
            ffgl::ElementRef request{script.index(), script.index()};
            pass(&request);
            break;
        }
        case ffgl::kSetParameterElementValue: {
            ffgl::SetElementValue request{script.index(), script.index(), ffgl::mixedF(script.real())};
            pass(&request);
            break;
        }
        case ffgl::kSetBeatInfo: {
            ffgl::BeatInfo beat{script.real(), script.real()};
            pass(&beat);
            break;
        }
        case ffgl::kSetHostInfo: {
            ffgl::HostInfo host{script.text(), script.text()};
            pass(&host);
            break;
        }
        case ffgl::kGetRange: {
            ffgl::Range range{script.index(), 0.0f, 0.0f};
            pass(&range);
            break;
        }
        case ffgl::kGetThumbnail: {
            ffgl::Thumbnail thumbnail{script.dimension(), script.dimension(), nullptr};
            pass(&thumbnail);
            break;
        }
        case ffgl::kGetParameterEvents: {
            ffgl::ParameterEvents events{script.dimension(), nullptr};
            pass(&events);
            break;
        }
        case ffgl::kGetParameterGroup:
        case ffgl::kGetParameterDisplayName: {
            const uint32_t index = script.index();
            const uint32_t bytes = script.byte() % 40u;
            std::vector<char> buffer(bytes);
            ffgl::TextBuffer request{index, bytes && !(script.byte() & 1) ? buffer.data() : nullptr, bytes};
            pass(&request);
            break;
        }
        default: {
            // Everything else takes a number, or nothing at all.
            alignas(16) static char zeroed[256];
            std::memset(zeroed, 0, sizeof zeroed);
            const ffgl::FFMixed input = nullInput ? ffgl::mixedP(zeroed) : ffgl::mixedU(script.index());
            call(code, input, instance, blendOn, outputA.fbo);
            break;
        }
        }
    }

    // A frame with a texture record that may lie about its sizes, point at
    // nothing or at a name that is no texture.
    void frame(void* instance, bool blendOn, bool nullInput) {
        const uint8_t shape = script.byte();
        const uint8_t entry = script.byte();
        const uint8_t which = script.byte();
        const uint32_t sizes[4] = {script.byte(), script.byte(), script.byte(), script.byte()};
        const uint8_t output = script.byte();
        const uint8_t clock = script.byte();

        const InputTexture& tex = inputs[which % 4];
        auto recordSize = [&](uint32_t pick, uint32_t used) -> uint32_t {
            switch (pick % 8) {
            case 0: return 0;
            case 1: return 1;
            case 5: return used / 2 + 1;
            case 6: return 0xFFFFFFFFu;
            case 7: return pick * 2654435761u;
            default: return used;
            }
        };
        auto allocSize = [&](uint32_t pick, uint32_t used, uint32_t allocated) -> uint32_t {
            switch (pick % 8) {
            case 0: return 0;
            case 1: return used;
            case 4: return used / 2;      // smaller than the used size
            case 5: return used * 2 + 1;  // larger
            case 6: return 1;
            case 7: return pick * 2246822519u;
            default: return allocated;
            }
        };
        ffgl::TextureRecord record{};
        record.width = recordSize(sizes[0], tex.width);
        record.height = recordSize(sizes[1], tex.height);
        record.hardwareWidth = allocSize(sizes[2], record.width, tex.allocWidth);
        record.hardwareHeight = allocSize(sizes[3], record.height, tex.allocHeight);
        switch (which / 4 % 6) {
        case 0: record.handle = 0; break;
        case 1: record.handle = 0x7FFF; break;           // never a texture
        case 2: record.handle = outputA.texture; break;  // the texture being drawn into
        default: record.handle = tex.name; break;
        }

        ffgl::TextureRecord* array[3] = {entry % 8 ? &record : nullptr, &record, &record};
        const GLuint framebuffer = output % 3 == 0 ? outputA.fbo : output % 3 == 1 ? outputB.fbo : 0;
        const ffgl::ProcessOpenGL request{shape % 4u, shape & 0x80u ? nullptr : array, framebuffer};

        switch (clock % 4) {
        case 0: scriptedSeconds += 1.0 / 60.0; break;
        case 1: scriptedSeconds += 0.5; break;
        case 2: scriptedSeconds -= 1.0; break;  // a clock that jumps back
        default: scriptedSeconds += 1e-9; break;
        }
        const bool allowed = frames < kMaxFrames && !nullInput;
        if (allowed) ++frames;
        call(ffgl::kProcessOpenGL, ffgl::mixedP(allowed ? &request : nullptr), instance, blendOn, framebuffer,
             hostValid(instance, record, framebuffer));
    }

    // A frame the host asks for correctly: its input is a texture, its
    // framebuffer can be drawn into, and the output (the viewport, or the
    // picture's size on an axis where the viewport has none) is one GL can
    // have. Only then must the plug-in raise no GL error.
    bool hostValid(void* instance, const ffgl::TextureRecord& record, GLuint framebuffer) const {
        bool texture = record.handle == outputA.texture;
        for (const InputTexture& t : inputs) texture = texture || record.handle == t.name;
        const Slot* slot = nullptr;
        for (const Slot& s : slots)
            if (instance && s.instance == instance) slot = &s;
        if (!slot) return true;  // refused without touching GL
        auto fits = [](uint32_t viewport, uint32_t picture) {
            const uint32_t size = viewport ? viewport : picture;
            return size >= 1 && size <= maxGlSize;
        };
        return texture && framebuffer != 0 && fits(slot->width, record.width) && fits(slot->height, record.height);
    }

    Script& script;
    struct Slot {
        void* instance;
        uint32_t width, height;  // its current viewport
    };
    Slot slots[2] = {};
    void* stale = notAnInstance;
    int frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        std::fprintf(stderr, "plugmain_fuzzer: %s\n", context.error().c_str());
        std::abort();
    }
    if (!glledger::install()) {
        std::fprintf(stderr, "plugmain_fuzzer: fx::loadGlFunctions left entry points unresolved\n");
        std::abort();
    }
    inputs[0] = makeInput(64, 48, 0, 0);
    inputs[1] = makeInput(1, 1, 0, 0);
    inputs[2] = makeInput(3, 200, 16, 256);
    inputs[3] = makeInput(64, 1, 0, 0);
    if (!hostkit::createFramebuffer(outputA, 64, 48, GL_RGBA8) ||
        !hostkit::createFramebuffer(outputB, 17, 1, GL_RGBA16F)) {
        std::fprintf(stderr, "plugmain_fuzzer: cannot create the host framebuffers\n");
        std::abort();
    }
    glcontract::hostObjects();
    GLint limits[3] = {0, 0, 0};
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
    gl.glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[1]);
    maxGlSize = static_cast<uint32_t>(std::min({limits[0], limits[1], limits[2]}));
    fx::setClockForTesting(&scriptedClock);
    hostkit::glErrors();
    std::atexit(&printReach);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script(data, size);
    scriptedSeconds = 0.0;
    ++reach.scripts;
    Host(script).run();
    return 0;
}
