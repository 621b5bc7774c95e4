// The GL entry-point loader with a scripted driver lookup, and the one-time
// load that instantiation runs, through the dispatch with a scripted loader.
// No GL context: nothing here calls through the table.
#include "fx/GlApi.h"
#include "host/FFGL.h"
#include "host/PlugMain.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The 68 names, in the order the loader resolves them.
const std::vector<std::string> kLoadOrder = {
    "glActiveTexture", "glBlendEquation", "glBlendEquationSeparate", "glBlendFuncSeparate", "glBlendColor",
    "glTexImage3D", "glTexSubImage3D", "glGenBuffers", "glDeleteBuffers", "glBindBuffer", "glBufferData",
    "glBufferSubData", "glMapBufferRange", "glUnmapBuffer", "glCreateShader", "glShaderSource", "glCompileShader",
    "glGetShaderiv", "glGetShaderInfoLog", "glDeleteShader", "glCreateProgram", "glAttachShader", "glDetachShader",
    "glLinkProgram", "glGetProgramiv", "glGetProgramInfoLog", "glDeleteProgram", "glUseProgram",
    "glGetUniformLocation", "glGetAttribLocation", "glBindAttribLocation", "glBindFragDataLocation", "glUniform1f",
    "glUniform2f", "glUniform3f", "glUniform4f", "glUniform1i", "glUniform2i", "glUniform1fv", "glUniform2fv",
    "glUniform3fv", "glUniform4fv", "glUniform1iv", "glUniformMatrix3fv", "glUniformMatrix4fv",
    "glGenVertexArrays", "glDeleteVertexArrays", "glBindVertexArray", "glEnableVertexAttribArray",
    "glDisableVertexAttribArray", "glVertexAttribPointer", "glVertexAttribDivisor", "glDrawArraysInstanced",
    "glDrawElementsInstanced", "glGenFramebuffers", "glDeleteFramebuffers", "glBindFramebuffer",
    "glFramebufferTexture2D", "glFramebufferTextureLayer", "glCheckFramebufferStatus",
    "glGetFramebufferAttachmentParameteriv", "glGetTexLevelParameteriv", "glBlitFramebuffer",
    "glDrawBuffers", "glGenerateMipmap", "glClearBufferfv", "glFenceSync", "glClientWaitSync", "glDeleteSync",
    "glGetStringi"};

// A scripted driver: every name gets its own fake entry point unless the
// script says otherwise. The addresses are never called.
struct Driver {
    char entries[256] = {};
    std::vector<std::string> asked;
    std::map<std::string, void*> answers;  // overrides by name
    bool answerAll = false;
    void* answerForAll = nullptr;

    void* entryFor(const std::string& name) {
        for (std::size_t i = 0; i < kLoadOrder.size(); ++i)
            if (kLoadOrder[i] == name) return &entries[i];
        return &entries[255];
    }
};
Driver* driver = nullptr;

void* scriptedLookup(const char* name) {
    driver->asked.emplace_back(name);
    if (driver->answerAll) return driver->answerForAll;
    const auto it = driver->answers.find(name);
    return it != driver->answers.end() ? it->second : driver->entryFor(name);
}

void* valueAsPointer(std::intptr_t v) {
    void* p;
    std::memcpy(&p, &v, sizeof p);
    return p;
}

template <class F>
void* addressOf(F function) {
    void* p;
    static_assert(sizeof function == sizeof p, "function pointer size");
    std::memcpy(&p, &function, sizeof p);
    return p;
}

// Slot name -> the address it holds, for every loaded slot.
std::map<std::string, void*> loadedSlots() {
    std::map<std::string, void*> slots;
#define REZODI_TEST_SLOT(ret, name, args) slots[#name] = addressOf(fx::gl.name);
    FX_GL_LOADED_FUNCTIONS(REZODI_TEST_SLOT)
#undef REZODI_TEST_SLOT
    return slots;
}

// What opengl32.dll exports: the OpenGL 1.1 functions and nothing newer.
// (libGL.so exports everything, which would hide the failures tested here.)
void* opengl32Exports(const char* name) {
    static const char* const kGl11[] = {
#define REZODI_TEST_NAME(ret, fn, args) #fn,
        FX_GL_LINKED_FUNCTIONS(REZODI_TEST_NAME)
#undef REZODI_TEST_NAME
    };
    for (const char* known : kGl11)
        if (std::strcmp(known, name) == 0) return dlsym(RTLD_DEFAULT, name);
    return nullptr;
}

class GlLoader : public ::testing::Test {
protected:
    void SetUp() override {
        fx::resetGlFunctionsForTesting();
        driver = &script;
        fx::setGlProcResolver(&scriptedLookup);
        fx::setGlLibraryLookupForTesting(&opengl32Exports);
    }
    void TearDown() override {
        fx::setGlProcResolver(nullptr);
        fx::setGlLibraryLookupForTesting(nullptr);
        fx::resetGlFunctionsForTesting();
        driver = nullptr;
    }
    Driver script;
};

TEST_F(GlLoader, CompleteLoadFillsEverySlotByNameInOrder) {
    EXPECT_EQ(fx::loadGlFunctions(), 0);
    EXPECT_EQ(script.asked, kLoadOrder);
    const std::map<std::string, void*> slots = loadedSlots();
    ASSERT_EQ(slots.size(), static_cast<std::size_t>(fx::kLoadedGlFunctionCount));
    for (const std::string& name : kLoadOrder) EXPECT_EQ(slots.at(name), script.entryFor(name)) << name;
}

TEST_F(GlLoader, CompleteLoadIsNotRepeated) {
    ASSERT_EQ(fx::loadGlFunctions(), 0);
    script.asked.clear();
    script.answerAll = true;  // a second load would now empty every slot
    EXPECT_EQ(fx::loadGlFunctions(), 0);
    EXPECT_TRUE(script.asked.empty());
    EXPECT_EQ(loadedSlots().at("glGetStringi"), script.entryFor("glGetStringi"));
}

// Some drivers answer 0, 1, 2, 3 or -1 for names they do not know. None is an
// entry point; the fallback has nothing newer than OpenGL 1.1 to offer.
TEST_F(GlLoader, NonPointerAnswersCountAsMissing) {
    for (std::intptr_t v : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE("driver answers " + std::to_string(v));
        fx::resetGlFunctionsForTesting();
        script.asked.clear();
        script.answerAll = true;
        script.answerForAll = valueAsPointer(v);
        EXPECT_EQ(fx::getGlProcAddress("glFenceSync"), nullptr);
        EXPECT_EQ(fx::loadGlFunctions(), 1);
        EXPECT_EQ(script.asked.size(), kLoadOrder.size() + 1);
        for (const auto& slot : loadedSlots()) EXPECT_EQ(slot.second, nullptr) << slot.first;
    }
}

TEST_F(GlLoader, FallbackStillFindsOpenGl11Exports) {
    fx::setGlLibraryLookupForTesting(nullptr);  // the real library's exports
    script.answerAll = true;
    script.answerForAll = valueAsPointer(1);
    void* p = fx::getGlProcAddress("glBindTexture");
    EXPECT_NE(p, nullptr);
    EXPECT_NE(p, valueAsPointer(1));
}

TEST_F(GlLoader, SmallestRealAddressIsAnEntryPoint) {
    script.answers["glActiveTexture"] = valueAsPointer(4);
    EXPECT_EQ(fx::getGlProcAddress("glActiveTexture"), valueAsPointer(4));
}

TEST_F(GlLoader, OneMissingFunctionMakesTheLoadIncomplete) {
    // Neither of these two is ever called by the effect; both are still required.
    for (const char* missing : {"glFenceSync", "glGetStringi", "glActiveTexture"}) {
        SCOPED_TRACE(missing);
        fx::resetGlFunctionsForTesting();
        script.asked.clear();
        script.answers.clear();
        script.answers[missing] = nullptr;
        EXPECT_EQ(fx::loadGlFunctions(), 1);
        EXPECT_EQ(script.asked, kLoadOrder);  // a miss does not stop the run
        for (const auto& slot : loadedSlots()) {
            if (slot.first == missing)
                EXPECT_EQ(slot.second, nullptr);
            else
                EXPECT_EQ(slot.second, script.entryFor(slot.first)) << slot.first;
        }
    }
}

TEST_F(GlLoader, IncompleteLoadIsAttemptedAgainWhenAskedAgain) {
    script.answers["glDeleteSync"] = nullptr;
    ASSERT_EQ(fx::loadGlFunctions(), 1);
    script.asked.clear();
    script.answers.clear();
    EXPECT_EQ(fx::loadGlFunctions(), 0);
    EXPECT_EQ(script.asked, kLoadOrder);
}

// Instantiation runs the loader at most once per process; a failed load is final.
int loaderCalls = 0;
int failingLoader() {
    ++loaderCalls;
    return 1;
}

class GlLoadOnInstantiation : public ::testing::Test {
protected:
    void SetUp() override {
        loaderCalls = 0;
        ffgl::resetGlLoadFlagsForTesting();
        ffgl::setGlLoaderForTesting(&failingLoader);
    }
    void TearDown() override {
        ffgl::setGlLoaderForTesting(nullptr);
        ffgl::resetGlLoadFlagsForTesting();
        ffgl::dispatch(ffgl::kDeinitialise, ffgl::mixedU(0), nullptr);
    }
    uint32_t instantiate() {
        ffgl::Viewport viewport{0, 0, 64, 48};
        return ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedP(&viewport), nullptr).UIntValue;
    }
};

TEST_F(GlLoadOnInstantiation, FailedLoadFailsThisAndEveryLaterInstantiation) {
    EXPECT_EQ(instantiate(), ffgl::kFail);
    EXPECT_EQ(loaderCalls, 1);
    EXPECT_EQ(instantiate(), ffgl::kFail);
    EXPECT_EQ(instantiate(), ffgl::kFail);
    EXPECT_EQ(loaderCalls, 1);
    // The plug-in as a whole keeps answering.
    EXPECT_EQ(ffgl::dispatch(ffgl::kGetNumParameters, ffgl::mixedU(0), nullptr).UIntValue, 30u);
}

TEST_F(GlLoadOnInstantiation, RequestsBeforeInstantiationDoNotLoad) {
    ffgl::dispatch(ffgl::kInitialiseV2, ffgl::mixedU(0), nullptr);
    ffgl::dispatch(ffgl::kGetNumParameters, ffgl::mixedU(0), nullptr);
    EXPECT_EQ(ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedP(nullptr), nullptr).UIntValue, ffgl::kFail);
    EXPECT_EQ(loaderCalls, 0);
}

}  // namespace
