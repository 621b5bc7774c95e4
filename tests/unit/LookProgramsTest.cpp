// The look builds' policy, against a scripted GL table: when a build is made,
// when it is only started, when its outcome may be read, who shares it and
// who deletes it. No context is needed; the script plays a driver that
// compiles inside the call or in the background, and the current context.
#include "dither/LookPrograms.h"
#include "fx/GlApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using rezodi::Compiler;
using rezodi::LookPrograms;

constexpr const char* kGeneral = "#version 410 core\nvoid main() {}\n";
const rezodi::BaseSources kSources{"#version 410 core\n// cell\nvoid main() {}\n",
                                   "#version 410 core\n// melt\nvoid main() {}\n",
                                   "#version 410 core\n// copy\nvoid main() {}\n", kGeneral};
constexpr std::size_t kBasePrograms = LookPrograms::kBasePrograms;

// The scripted driver. Programs are numbered from 1, shaders from 1001.
struct Script {
    std::vector<std::string> extensions{"GL_ARB_debug_output", "GL_KHR_parallel_shader_compile"};
    GLint threads = -1;                 // GL_MAX_SHADER_COMPILER_THREADS_KHR as the driver answers it
    int completionPolls = 0;            // "not complete" answers before a program is complete
    std::string failIfSourceHas;        // a fragment source with this text fails to compile
    void* context = reinterpret_cast<void*>(0x1000);

    GLuint nextProgram = 1, nextShader = 1001;
    std::map<GLuint, int> polls;        // program -> completion queries so far
    std::map<GLuint, std::vector<GLuint>> attached;
    std::map<GLuint, bool> shaderFails;
    std::set<GLuint> livePrograms, liveShaders;
    int links = 0;                      // programs linked, any kind
    int lookBuilds = 0;                 // fragment sources with a look's switches
    std::vector<std::string> early;     // status or log read before completion
};
Script script;

bool completeNow(GLuint program) { return script.polls[program] >= script.completionPolls; }

void noteIfEarly(GLuint program, const char* what) {
    if (!completeNow(program)) script.early.push_back(std::string(what) + " of program " + std::to_string(program));
}

GLuint FX_APIENTRY createProgram() {
    script.livePrograms.insert(script.nextProgram);
    return script.nextProgram++;
}
GLuint FX_APIENTRY createShader(GLenum) {
    script.liveShaders.insert(script.nextShader);
    return script.nextShader++;
}
void FX_APIENTRY shaderSource(GLuint shader, GLsizei, const GLchar* const* text, const GLint*) {
    script.shaderFails[shader] = !script.failIfSourceHas.empty() && std::strstr(text[0], script.failIfSourceHas.c_str());
    if (std::strstr(text[0], "#define REZODI_MODE")) ++script.lookBuilds;
}
void FX_APIENTRY compileShader(GLuint) {}
void FX_APIENTRY attachShader(GLuint program, GLuint shader) { script.attached[program].push_back(shader); }
void FX_APIENTRY detachShader(GLuint, GLuint) {}
void FX_APIENTRY bindFragDataLocation(GLuint, GLuint, const GLchar*) {}
void FX_APIENTRY linkProgram(GLuint program) {
    ++script.links;
    script.polls[program] = 0;
}
bool programFails(GLuint program) {
    for (GLuint s : script.attached[program])
        if (script.shaderFails[s]) return true;
    return false;
}
void FX_APIENTRY getProgramiv(GLuint program, GLenum name, GLint* value) {
    if (name == fx::glc::COMPLETION_STATUS_KHR) {
        *value = completeNow(program) ? 1 : 0;
        ++script.polls[program];
        return;
    }
    noteIfEarly(program, "status");
    *value = programFails(program) ? 0 : 1;
}
void FX_APIENTRY getShaderiv(GLuint shader, GLenum, GLint* value) {
    for (const auto& [program, shaders] : script.attached)
        if (std::count(shaders.begin(), shaders.end(), shader)) noteIfEarly(program, "shader status");
    *value = script.shaderFails[shader] ? 0 : 1;
}
void FX_APIENTRY getShaderInfoLog(GLuint, GLsizei size, GLsizei*, GLchar* log) { std::strncpy(log, "0:1: bad", size); }
void FX_APIENTRY getProgramInfoLog(GLuint program, GLsizei size, GLsizei*, GLchar* log) {
    noteIfEarly(program, "log");
    std::strncpy(log, "link error", size);
}
void FX_APIENTRY deleteProgram(GLuint program) { script.livePrograms.erase(program); }
void FX_APIENTRY deleteShader(GLuint shader) { script.liveShaders.erase(shader); }
void FX_APIENTRY getIntegerv(GLenum name, GLint* value) {
    if (name == fx::glc::NUM_EXTENSIONS) *value = static_cast<GLint>(script.extensions.size());
    if (name == fx::glc::MAX_SHADER_COMPILER_THREADS_KHR) *value = script.threads;
}
const GLubyte* FX_APIENTRY getStringi(GLenum, GLuint i) {
    return reinterpret_cast<const GLubyte*>(script.extensions.at(i).c_str());
}
void* FX_APIENTRY currentContext() { return script.context; }

class LookProgramsPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        saved = fx::gl;
        script = Script{};
        fx::gl.glCreateProgram = &createProgram;
        fx::gl.glCreateShader = &createShader;
        fx::gl.glShaderSource = &shaderSource;
        fx::gl.glCompileShader = &compileShader;
        fx::gl.glAttachShader = &attachShader;
        fx::gl.glDetachShader = &detachShader;
        fx::gl.glBindFragDataLocation = &bindFragDataLocation;
        fx::gl.glLinkProgram = &linkProgram;
        fx::gl.glGetProgramiv = &getProgramiv;
        fx::gl.glGetShaderiv = &getShaderiv;
        fx::gl.glGetShaderInfoLog = &getShaderInfoLog;
        fx::gl.glGetProgramInfoLog = &getProgramInfoLog;
        fx::gl.glDeleteProgram = &deleteProgram;
        fx::gl.glDeleteShader = &deleteShader;
        fx::gl.glGetIntegerv = &getIntegerv;
        fx::gl.glGetStringi = &getStringi;
        fx::gl.currentContext = &currentContext;
    }
    void TearDown() override {
        for (LookPrograms& l : instances) l.detach();
        EXPECT_TRUE(script.livePrograms.empty()) << script.livePrograms.size() << " programs left";
        EXPECT_TRUE(script.liveShaders.empty()) << script.liveShaders.size() << " shaders left";
        EXPECT_TRUE(script.early.empty()) << script.early.front();
        fx::gl = saved;
    }

    // `frames` frames of one look on instance i; the last frame's build.
    fx::ShaderProgram* draw(int i, int32_t key, int frames = 1) {
        fx::ShaderProgram* p = nullptr;
        for (int f = 0; f < frames; ++f) p = instances[i].programFor(key);
        return p;
    }
    // Steady frames of `key` on instance i, as many as the stand-ins made
    // inside the call take to be handed out (and drawn) one by one.
    void warmStandIns(int i, int32_t key) {
        instances[i].programFor(key, true);
        for (int f = 0; f < 16 * rezodi::kFamilyCount; ++f) {
            instances[i].programFor(key);
            instances[i].takeColdStandIn();
        }
    }

    fx::GlFunctions saved;
    LookPrograms instances[4];
};

TEST(LookKeys, EveryLookHasItsOwnKeyAndComesBack) {
    std::set<int32_t> keys;
    for (int32_t mode = 0; mode < rezodi::kModeCount; ++mode)
        for (int32_t color = 0; color < rezodi::kColorModeCount; ++color)
            for (int bits = 0; bits < 16; ++bits) {
                const rezodi::LookSwitches s{mode, color, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                             (bits & 8) != 0};
                const int32_t key = rezodi::lookKey(s);
                ASSERT_GE(key, 0);
                ASSERT_LT(key, rezodi::kLookKeys);
                keys.insert(key);
                const rezodi::LookSwitches back = rezodi::lookSwitches(key);
                EXPECT_EQ(back.mode, mode);
                EXPECT_EQ(back.colorMode, color);
                EXPECT_EQ(back.melt, s.melt);
                EXPECT_EQ(back.scan, s.scan);
                EXPECT_EQ(back.shimmer, s.shimmer);
                EXPECT_EQ(back.effectOnly, s.effectOnly);
            }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(rezodi::kLookKeys));
    for (const rezodi::LookSwitches& outside : {rezodi::LookSwitches{-1, 0}, rezodi::LookSwitches{rezodi::kModeCount, 0},
                                                rezodi::LookSwitches{0, rezodi::kColorModeCount}, rezodi::LookSwitches{0, -1}})
        EXPECT_EQ(rezodi::lookKey(outside), -1);
}

TEST(LookKeys, SwitchesFollowTheVersionLine) {
    const std::string text = rezodi::lookSource(kGeneral, {rezodi::kCharacters, rezodi::kPaletteKeepReds, true, false, true, false});
    EXPECT_EQ(text.rfind("#version 410 core\n#define REZODI_MODE 6\n#define REZODI_COLOR_MODE 2\n"
                         "#define REZODI_MELT 1\n#define REZODI_SCAN 0\n#define REZODI_SHIMMER 1\n"
                         "#define REZODI_EFFECT_ONLY 0\nvoid main",
                         0),
              0u)
        << text;
}

TEST_F(LookProgramsPolicy, ParallelCompileIsOfferedByEitherExtensionUnlessTheHostAskedForNoThreads) {
    struct Case {
        std::vector<std::string> extensions;
        GLint threads;
        bool offered;
    } cases[] = {
        {{"GL_KHR_parallel_shader_compile"}, -1, true},
        {{"GL_EXT_foo", "GL_ARB_parallel_shader_compile"}, 4, true},
        {{"GL_KHR_parallel_shader_compile"}, 0, false},  // the host asked for compiles inside the call
        {{"GL_KHR_parallel_shader_compile_extra"}, 4, false},
        {{}, 4, false},
    };
    for (const Case& c : cases) {
        script.extensions = c.extensions;
        script.threads = c.threads;
        EXPECT_EQ(rezodi::parallelCompileOffered(), c.offered)
            << (c.extensions.empty() ? std::string("none") : c.extensions.back()) << ", threads " << c.threads;
    }
}

TEST_F(LookProgramsPolicy, InCallALookIsBuiltOnceHeldAndNeverWhilePassingBy) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    // A knob sweep: every look for one frame, three rounds.
    for (int round = 0; round < 3; ++round)
        for (int32_t key = 0; key < 10 * 48; key += 48) EXPECT_EQ(draw(0, key), nullptr);
    EXPECT_EQ(script.lookBuilds, 0);

    // Held: built in its third frame in a row, then drawn with.
    EXPECT_EQ(draw(0, 5, LookPrograms::kHeldFrames - 1), nullptr);
    fx::ShaderProgram* built = draw(0, 5);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(script.lookBuilds, 1);
    // Returns, however brief, find it; every look passing by does not build.
    for (int round = 0; round < 3; ++round) {
        for (int32_t key = 100; key < 120; ++key) EXPECT_EQ(draw(0, key), nullptr);
        EXPECT_EQ(draw(0, 5), built);
    }
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(instances[0].stats().ready, 1u);
}

// Held frames count across the instances of a context: layers switching
// together hold the look at once, layers sweeping together do not, and an
// instance that leaves takes its frames with it.
TEST_F(LookProgramsPolicy, InCallHeldFramesCountEveryInstanceOfTheContext) {
    for (LookPrograms& l : instances) ASSERT_TRUE(l.attach(kSources, Compiler::InCall));
    EXPECT_EQ(draw(0, 42), nullptr);
    EXPECT_EQ(draw(1, 42), nullptr);
    fx::ShaderProgram* built = draw(2, 42);  // the third frame of the look in a row
    EXPECT_NE(built, nullptr);
    EXPECT_EQ(draw(3, 42), built);
    EXPECT_EQ(draw(0, 42), built);
    EXPECT_EQ(script.lookBuilds, 1);

    // Two layers on one knob, sweeping together: nothing held, nothing built.
    for (int round = 0; round < 3; ++round)
        for (int32_t key = 100; key < 110; ++key) {
            EXPECT_EQ(draw(0, key), nullptr);
            EXPECT_EQ(draw(1, key), nullptr);
        }
    EXPECT_EQ(script.lookBuilds, 1);

    // Two frames of a look by an instance that then leaves count no more.
    EXPECT_EQ(draw(2, 200, 2), nullptr);
    instances[2].detach();
    EXPECT_EQ(draw(3, 200), nullptr);
    EXPECT_EQ(draw(3, 200), nullptr);
    EXPECT_NE(draw(3, 200), nullptr);
    EXPECT_EQ(script.lookBuilds, 2);
}

TEST_F(LookProgramsPolicy, InCallAFailedBuildIsNotTriedAgain) {
    script.failIfSourceHas = "REZODI_MODE 7";
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    const int32_t key = rezodi::lookKey({rezodi::kCrosshatch, rezodi::kStylePalette});
    testing::internal::CaptureStderr();
    EXPECT_EQ(draw(0, key, 10), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Tarvix] shader dither_main failed:\n0:1: bad"), std::string::npos) << log;
    EXPECT_EQ(draw(0, rezodi::lookKey({rezodi::kBayer8x8, rezodi::kStylePalette}), 2), nullptr);
    EXPECT_EQ(draw(0, key, 10), nullptr);
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(instances[0].stats().failed, 1u);
}

TEST_F(LookProgramsPolicy, BuildsAreSharedWithinAContextAndDeletedByItsLastInstance) {
    for (LookPrograms& l : instances) ASSERT_TRUE(l.attach(kSources, Compiler::InCall));
    // All four switch to the same new look together: one build.
    fx::ShaderProgram* seen[4] = {};
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 4; ++i) seen[i] = draw(i, 42);
    ASSERT_NE(seen[0], nullptr);
    for (fx::ShaderProgram* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(instances[0].stats().users, 4u);

    // Any subset leaving keeps the builds for the rest.
    instances[1].detach();
    instances[3].detach();
    EXPECT_EQ(script.livePrograms.size(), 1u + kBasePrograms - rezodi::kFamilyCount) << "no stand-in warmed";
    EXPECT_EQ(draw(2, 42), seen[0]);
    instances[0].detach();
    EXPECT_EQ(draw(2, 42), seen[0]);
    instances[2].detach();
    EXPECT_TRUE(script.livePrograms.empty());

    // A new instance starts a new cache: the look is built again.
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    EXPECT_NE(draw(0, 42, LookPrograms::kHeldFrames), nullptr);
    EXPECT_EQ(script.lookBuilds, 2);
}

TEST_F(LookProgramsPolicy, ContextsNeverShare) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    script.context = reinterpret_cast<void*>(0x2000);
    ASSERT_TRUE(instances[1].attach(kSources, Compiler::InCall));
    script.context = nullptr;  // no current context known: a cache of its own
    ASSERT_TRUE(instances[2].attach(kSources, Compiler::InCall));
    ASSERT_TRUE(instances[3].attach(kSources, Compiler::InCall));
    fx::ShaderProgram* p[4];
    for (int i = 0; i < 4; ++i) p[i] = draw(i, 7, LookPrograms::kHeldFrames);
    EXPECT_EQ(script.lookBuilds, 4);
    EXPECT_EQ(std::set<fx::ShaderProgram*>(p, p + 4).size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(instances[i].stats().users, 1u);
}

// The shared table has room for many contexts; an instance of a context
// beyond it still draws, with a cache of its own.
TEST_F(LookProgramsPolicy, ContextsBeyondTheSharedTableGetCachesOfTheirOwn) {
    std::vector<LookPrograms> many(70);
    for (std::size_t i = 0; i < many.size(); ++i) {
        script.context = reinterpret_cast<void*>(0x10000 + i * 16);
        ASSERT_TRUE(many[i].attach(kSources, Compiler::InCall));
        EXPECT_EQ(many[i].stats().users, 1u);
    }
    for (LookPrograms& l : many) {
        for (int f = 0; f < LookPrograms::kHeldFrames; ++f) l.programFor(3);
        EXPECT_EQ(l.stats().ready, 1u);
    }
    EXPECT_EQ(script.lookBuilds, 70);
    for (LookPrograms& l : many) l.detach();
    EXPECT_TRUE(script.livePrograms.empty());
    // Every slot is free again: a context shares as before.
    script.context = reinterpret_cast<void*>(0x1000);
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    ASSERT_TRUE(instances[1].attach(kSources, Compiler::InCall));
    EXPECT_EQ(instances[1].stats().users, 2u);
}

TEST_F(LookProgramsPolicy, MemoryIsBoundedByTheLeastRecentlyDrawnMakingRoom) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    constexpr int32_t kCap = static_cast<int32_t>(LookPrograms::kMaxBuilds);
    for (int32_t key = 0; key < kCap; ++key) ASSERT_NE(draw(0, key, LookPrograms::kHeldFrames), nullptr);
    // Key 0 drawn again: key 1 is now the least recently drawn.
    ASSERT_NE(draw(0, 0), nullptr);
    ASSERT_NE(draw(0, kCap, LookPrograms::kHeldFrames), nullptr);
    EXPECT_EQ(script.livePrograms.size(), LookPrograms::kMaxBuilds + kBasePrograms - rezodi::kFamilyCount)
        << "no stand-in warmed";
    EXPECT_EQ(script.lookBuilds, kCap + 1);
    EXPECT_NE(draw(0, 0), nullptr);
    EXPECT_EQ(draw(0, 1), nullptr);  // it made room
    EXPECT_EQ(script.lookBuilds, kCap + 1);
}

TEST_F(LookProgramsPolicy, BackgroundBuildsAreOnlyReadOnceComplete) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::Background));
    script.completionPolls = 5;
    // Started in the first frame of the look, drawn with once complete; the
    // general build draws until then.
    int frames = 0;
    fx::ShaderProgram* p = nullptr;
    while (!p && frames < 50) {
        p = draw(0, 9);
        ++frames;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_GT(frames, script.completionPolls);
    EXPECT_EQ(draw(0, 9), p);
    // The script checks in TearDown that no status or log was read early.
}

TEST_F(LookProgramsPolicy, BackgroundFailureAfterCompletionFallsBackForGood) {
    script.failIfSourceHas = "REZODI_MODE 2";
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::Background));
    script.completionPolls = 3;
    const int32_t key = rezodi::lookKey({rezodi::kBlueNoise, rezodi::kOriginalColors});
    testing::internal::CaptureStderr();
    for (int f = 0; f < 20; ++f) EXPECT_EQ(draw(0, key), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Tarvix] shader dither_main failed:"), std::string::npos) << log;
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(instances[0].stats().failed, 1u);
    EXPECT_EQ(instances[0].stats().pending, 0u);
}

TEST_F(LookProgramsPolicy, BackgroundPreparesTheStylesWithoutDelayingTheLookDrawn) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::Background));
    script.completionPolls = 4;
    std::vector<int32_t> styles;
    for (int32_t k = 0; k < 18; ++k) styles.push_back(k * 3);
    instances[0].prepare(styles);
    EXPECT_EQ(instances[0].stats().queued, 18u);
    EXPECT_EQ(instances[0].stats().warmUps, 18u) << "each prepared look, the stand-ins not counted";
    EXPECT_EQ(script.lookBuilds, 0);  // nothing is started at initialisation

    // A look of its own is wanted at once, whatever is queued or pending.
    fx::ShaderProgram* own = nullptr;
    for (int f = 0; f < 8 && !own; ++f) {
        own = draw(0, 400);
        EXPECT_LE(instances[0].stats().pending, 5u) << "frame " << f;
    }
    EXPECT_NE(own, nullptr);
    // Polled during frames, the styles all come ready, and none is built twice.
    for (int f = 0; f < 100; ++f) draw(0, 400);
    EXPECT_EQ(instances[0].stats().ready, 19u);
    EXPECT_EQ(instances[0].stats().warmUps, 0u);
    EXPECT_EQ(script.lookBuilds, 19);
    for (int32_t key : styles) EXPECT_NE(draw(0, key), nullptr) << key;
}

TEST_F(LookProgramsPolicy, InCallIgnoresPreparedLooks) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    instances[0].prepare({1, 2, 3});
    for (int f = 0; f < 10; ++f) draw(0, 400);
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(instances[0].stats().queued, 0u);
}

// The cell, melt, copy and general programs and the stand-ins are built once per
// context: a second instance compiles nothing and draws with the same ones.
TEST_F(LookProgramsPolicy, BaseProgramsAreBuiltByTheFirstInstanceOfAContextOnly) {
    // Inside the call, GL initialisation builds cell, melt, copy and the general
    // build; the stand-ins come later, one per steady frame.
    constexpr int kInit = 4;
    ASSERT_TRUE(instances[0].attach(kSources));
    EXPECT_EQ(script.links, kInit);
    EXPECT_EQ(instances[0].compiler(), Compiler::InCall) << "complete when its calls returned";
    EXPECT_EQ(instances[0].stats().standIns, 0u);
    ASSERT_TRUE(instances[1].attach(kSources));
    EXPECT_EQ(script.links, kInit);
    EXPECT_EQ(&instances[0].cell(), &instances[1].cell());
    EXPECT_EQ(&instances[0].melt(), &instances[1].melt());
    EXPECT_EQ(&instances[0].copy(), &instances[1].copy());
    EXPECT_EQ(&instances[0].general(), &instances[1].general());
    EXPECT_NE(instances[0].cell().id, instances[0].general().id);

    EXPECT_NE(instances[1].programFor(7, true), nullptr);
    EXPECT_EQ(script.links, kInit + 1) << "no stand-in with the first look build";
    warmStandIns(1, 7);
    EXPECT_EQ(script.links, static_cast<int>(kBasePrograms) + 1);
    EXPECT_EQ(instances[0].stats().standIns, static_cast<std::size_t>(rezodi::kFamilyCount));

    // Another context builds its own.

    script.context = reinterpret_cast<void*>(0x2000);
    ASSERT_TRUE(instances[2].attach(kSources));
    EXPECT_EQ(script.links, static_cast<int>(kBasePrograms) + 1 + kInit);
    EXPECT_NE(&instances[2].cell(), &instances[0].cell());
}

TEST_F(LookProgramsPolicy, ABaseBuildThatFailsFailsTheAttachAndLeavesNothing) {
    for (const char* spoiled : {"// cell", "// melt", "// copy", "core\nvoid main"}) {
        SCOPED_TRACE(spoiled);
        script.failIfSourceHas = spoiled;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(instances[0].attach(kSources));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("failed"), std::string::npos);
        EXPECT_FALSE(instances[0].attached());
        EXPECT_TRUE(script.livePrograms.empty());
        EXPECT_TRUE(script.liveShaders.empty());
    }
    // The next instance of the context tries again.
    script.failIfSourceHas.clear();
    ASSERT_TRUE(instances[0].attach(kSources));
    ASSERT_TRUE(instances[1].attach(kSources));
    EXPECT_EQ(instances[1].stats().users, 2u);
}

// A look without a build of its own draws with its family's stand-in; a
// stand-in that failed leaves its family to the general build.
TEST_F(LookProgramsPolicy, EachFamilyHasItsStandInAndTheGeneralBuildIsTheLastResort) {
    script.failIfSourceHas = "REZODI_FAMILY 1";
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    EXPECT_EQ(&instances[0].standIn(rezodi::lookKey({rezodi::kBayer4x4, rezodi::kStylePalette, false, false, false, true})),
              &instances[0].general())
        << "not built before the first look build";
    testing::internal::CaptureStderr();
    warmStandIns(0, 5);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Tarvix] shader dither_main failed"), std::string::npos);
    const auto key = [](int32_t mode) { return rezodi::lookKey({mode, rezodi::kStylePalette, false, false, false, true}); };
    fx::ShaderProgram& general = instances[0].general();
    fx::ShaderProgram& dither = instances[0].standIn(key(rezodi::kBayer4x4));
    fx::ShaderProgram& characters = instances[0].standIn(key(rezodi::kCharacters));
    EXPECT_NE(&dither, &general);
    EXPECT_NE(&characters, &general);
    EXPECT_NE(&dither, &characters);
    for (int32_t mode : {rezodi::kBayer8x8, rezodi::kBlueNoise, rezodi::kPosterize})
        EXPECT_EQ(&instances[0].standIn(key(mode)), &dither) << mode;
    for (int32_t mode : {rezodi::kWaveformLines, rezodi::kHalftoneDots, rezodi::kDiagonalLines})
        EXPECT_EQ(&instances[0].standIn(key(mode)), &general) << mode;
    EXPECT_EQ(&instances[0].standIn(-1), &general);
    // A stand-in fixes every switch but the mode: melt streaks, scanlines,
    // shimmer, the input blended back or other colours take the general build.
    const rezodi::LookSwitches others[] = {
        {rezodi::kBayer4x4, rezodi::kStylePalette, true, false, false, true},
        {rezodi::kBayer4x4, rezodi::kStylePalette, false, true, false, true},
        {rezodi::kBayer4x4, rezodi::kStylePalette, false, false, true, true},
        {rezodi::kBayer4x4, rezodi::kStylePalette, false, false, false, false},
        {rezodi::kBayer4x4, rezodi::kOriginalColors, false, false, false, true},
        {rezodi::kCharacters, rezodi::kPaletteKeepReds, false, false, false, true},
    };
    for (const rezodi::LookSwitches& look : others)
        EXPECT_EQ(&instances[0].standIn(rezodi::lookKey(look)), &general) << rezodi::lookKey(look);
    EXPECT_EQ(instances[0].stats().standIns, 2u);
}

// Inside the call, a look chosen on purpose is built in the frame it is
// chosen; without the choice it waits until held.
TEST_F(LookProgramsPolicy, InCallAChosenLookIsBuiltAtOnce) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    EXPECT_EQ(draw(0, 30), nullptr);
    fx::ShaderProgram* chosen = instances[0].programFor(60, true);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(script.lookBuilds, 1);
    EXPECT_EQ(draw(0, 60), chosen);
    EXPECT_EQ(draw(0, 30), nullptr) << "one frame of it before; not held yet";
}

// Where builds complete in the background, a stand-in draws once complete;
// until then the general build does, and its status is never read early.
TEST_F(LookProgramsPolicy, BackgroundStandInsAreDrawnOnceComplete) {
    script.completionPolls = 4;
    // The general build is finished at attach whatever the driver says (a
    // real driver waits there); the stand-ins are not.
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::Background));
    script.early.clear();
    const int32_t key = rezodi::lookKey({rezodi::kCrosshatch, rezodi::kStylePalette, false, false, false, true});
    int frames = 0;
    while (&instances[0].standIn(key) == &instances[0].general() && frames < 20) ++frames;
    EXPECT_GE(frames, 3);
    EXPECT_LT(frames, 20);
    EXPECT_EQ(instances[0].stats().standIns, 1u) << "only the family asked for is read";
}

// Inside the call the stand-ins are built and handed out to be drawn once,
// one per steady frame (a held look drawn with its own build) and
// kWarmSpacing frames apart from any other stall, never in a frame that
// built; each once per context.
TEST_F(LookProgramsPolicy, InCallColdStandInsComeOneAtATimeInSteadyFramesApartFromStalls) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    const int32_t bayer = rezodi::lookKey({rezodi::kBayer4x4, rezodi::kStylePalette, false, false, false, true});
    ASSERT_NE(instances[0].programFor(bayer, true), nullptr);
    EXPECT_EQ(instances[0].takeColdStandIn(), nullptr) << "this frame built";
    EXPECT_EQ(instances[0].stats().standIns, 0u) << "nothing more compiled in the first frame";
    EXPECT_EQ(instances[0].stats().warmUps, static_cast<std::size_t>(rezodi::kFamilyCount));

    // The frame number (from 1) of each stand-in handed out.
    std::vector<int> handedAt;
    std::set<fx::ShaderProgram*> handed;
    const auto frames = [&](int32_t key, int count, int& frame) {
        for (int f = 0; f < count; ++f) {
            instances[0].programFor(key);
            ++frame;
            if (fx::ShaderProgram* p = instances[0].takeColdStandIn()) {
                handedAt.push_back(frame);
                handed.insert(p);
                EXPECT_NE(p, &instances[0].general());
            }
        }
    };
    int frame = 1;
    frames(bayer, 12, frame);
    EXPECT_EQ(handedAt, (std::vector<int>{9})) << "eight frames after the first frame's build";
    EXPECT_EQ(instances[0].stats().standIns, 1u);
    EXPECT_EQ(instances[0].stats().warmUps, static_cast<std::size_t>(rezodi::kFamilyCount) - 1);

    // A knob sweep is no steady frame: nothing is handed out while it lasts,
    // and the look it comes back to is steady once held again.
    for (int32_t key = 100; key < 120; ++key) frames(key, 1, frame);
    EXPECT_EQ(handedAt.size(), 1u);
    frames(bayer, LookPrograms::kHeldFrames, frame);
    EXPECT_EQ(handedAt.back(), frame) << "the first steady frame back";
    frames(bayer, 40, frame);
    ASSERT_EQ(handedAt.size(), static_cast<std::size_t>(rezodi::kFamilyCount));
    EXPECT_EQ(handed.size(), handedAt.size()) << "each once";
    EXPECT_EQ(handedAt[2] - handedAt[1], 8);
    EXPECT_EQ(instances[0].stats().standIns, static_cast<std::size_t>(rezodi::kFamilyCount));
    EXPECT_EQ(instances[0].stats().warmUps, 0u) << "the context's warm-ups are over";

    // Once per context: another instance of it is handed none.
    ASSERT_TRUE(instances[1].attach(kSources, Compiler::InCall));
    for (int f = 0; f < 40; ++f) {
        instances[1].programFor(bayer);
        EXPECT_EQ(instances[1].takeColdStandIn(), nullptr);
    }
}

// A build made inside the call pushes the next warm-up back, and where
// builds complete in the background nothing is ever handed out.
TEST_F(LookProgramsPolicy, ColdStandInsWaitForStallsAndNeverComeInTheBackground) {
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::InCall));
    ASSERT_NE(instances[0].programFor(5, true), nullptr);
    EXPECT_EQ(draw(0, 5, 5), draw(0, 5));
    ASSERT_NE(instances[0].programFor(60, true), nullptr);  // a Style chosen: built now, seven frames on
    int frame = 0;
    while (frame < 20 && !(instances[0].programFor(60), instances[0].takeColdStandIn())) ++frame;
    EXPECT_EQ(frame + 1, 8) << "eight frames after the chosen look's build";
    instances[0].detach();

    script = Script{};
    ASSERT_TRUE(instances[0].attach(kSources, Compiler::Background));
    for (int f = 0; f < 40; ++f) {
        instances[0].programFor(5);
        EXPECT_EQ(instances[0].takeColdStandIn(), nullptr);
    }
}

}  // namespace
