// Requests about the plug-in as a whole, through the built library's plugMain
// the way a host makes them. No GL context and no instance here; requests
// that need an instance are checked to refuse without one.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ffgl::FFMixed;
using ffgl::kFail;
using ffgl::kSuccess;
using ffgl::mixedP;
using ffgl::mixedU;

// A host de-initialises the plug-in before it unloads the library; so do we,
// or the prototype would still be alive when the library goes.
class HostCloses : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(testsupport::plugin().deinitialise(), ffgl::kSuccess); }
};
[[maybe_unused]] const ::testing::Environment* const kHostCloses =
    ::testing::AddGlobalTestEnvironment(new HostCloses);

hostkit::PluginLibrary& lib() { return testsupport::plugin(); }
uint32_t callU(uint32_t code, uint32_t input, void* instance = nullptr) {
    return lib().call(code, mixedU(input), instance).UIntValue;
}
uint32_t callP(uint32_t code, const void* input, void* instance = nullptr) {
    return lib().call(code, mixedP(input), instance).UIntValue;
}
const void* callText(uint32_t code, FFMixed input, void* instance = nullptr) {
    return lib().call(code, input, instance).PointerValue;
}

// Before anything else in the process: the count creates the prototype.
TEST(PluginRequests, PrototypeLifeCycle) {
    EXPECT_EQ(lib().parameterCount(), 30u);
    EXPECT_EQ(lib().deinitialise(), kSuccess);
    EXPECT_EQ(lib().deinitialise(), kSuccess);  // nothing left to destroy
    EXPECT_EQ(lib().parameterCount(), 30u);    // created anew
    EXPECT_STREQ(lib().parameterName(2), "Resolution");
    EXPECT_EQ(lib().deinitialise(), kSuccess);
    EXPECT_EQ(lib().initialise(), kSuccess);
    EXPECT_EQ(lib().initialise(), kSuccess);
    EXPECT_EQ(lib().parameterDefaultFloat(2), 150.0f);
    EXPECT_EQ(lib().deinitialise(), kSuccess);
}

TEST(PluginRequests, InformationRecord) {
    const ffgl::PluginInfo* info = lib().info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->apiMajor, 2u);
    EXPECT_EQ(info->apiMinor, 1u);
    EXPECT_EQ(std::string(info->uniqueId, 4), "KWBN");
    const char name[16] = "Tarvix Rezodi";  // NUL-padded to 16 bytes
    EXPECT_EQ(std::memcmp(info->name, name, sizeof name), 0);
    EXPECT_EQ(info->type, ffgl::kPluginTypeEffect);

    const ffgl::PluginExtendedInfo* extended = lib().extendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->major, 1u);
    EXPECT_EQ(extended->minor, 0u);
    ASSERT_NE(extended->description, nullptr);
    EXPECT_STREQ(extended->description,
                 "Pixel-art, ASCII, waveform and halftone dithering with glitch, melt and 18 styles.");
    EXPECT_EQ(extended->extendedDataSize, 0u);
    EXPECT_EQ(extended->extendedData, nullptr);
    EXPECT_EQ(lib().info(), info) << "the record is one process-wide object";
}

TEST(PluginRequests, Capabilities) {
    struct Case {
        uint32_t number;
        uint32_t answer;
    };
    const Case cases[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {4, 0}, {0, 0}, {1, 0}, {12, 0}, {999, 0}};
    for (const Case& c : cases) EXPECT_EQ(lib().capability(c.number), c.answer) << "capability " << c.number;
}

TEST(PluginRequests, FixedAnswers) {
    for (uint32_t i : {0u, 15u, 29u, 30u}) {
        EXPECT_EQ(lib().usage(i), 0u) << i;
        EXPECT_EQ(lib().fileExtensionCount(i), 0u) << i;
        EXPECT_EQ(lib().fileExtension(i, 0), nullptr) << i;
        EXPECT_EQ(lib().elementSeparatorCount(i), 0u) << i;
        EXPECT_EQ(lib().elementSeparator(i, 0), kFail) << i;
    }
    EXPECT_EQ(lib().shortName(), nullptr);

    const hostkit::Answer<ffgl::Thumbnail> thumb = lib().thumbnail({64, 32, nullptr});
    EXPECT_EQ(thumb.code, kFail);
    EXPECT_EQ(thumb.value.width, 0u);
    EXPECT_EQ(thumb.value.height, 0u);
}

TEST(PluginRequests, UnsupportedCodesFail) {
    for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 52u, 53u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(callU(code, 0), kFail) << "code " << code;
}

TEST(PluginRequests, IndexOutOfRange) {
    for (uint32_t i : {30u, 31u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("index " + std::to_string(i));
        EXPECT_EQ(lib().parameterName(i), nullptr);
        EXPECT_EQ(lib().parameterDefault(i).UIntValue, kFail);
        EXPECT_EQ(lib().parameterType(i), kFail);
        EXPECT_EQ(lib().optionCount(i), kFail);
        EXPECT_EQ(lib().optionLabel(i, 0), nullptr);
        EXPECT_EQ(lib().optionValue(i, 0).UIntValue, kFail);
        EXPECT_EQ(lib().visibility(i), kFail);
        const hostkit::Answer<ffgl::Range> range = lib().range(i);
        EXPECT_EQ(range.code, kSuccess);
        EXPECT_EQ(range.value.min, 0.0f);
        EXPECT_EQ(range.value.max, 1.0f);
        uint32_t result = 0;
        EXPECT_EQ(lib().group(i, 16, &result), "");
        EXPECT_EQ(result, kFail);
    }
    // An option number beyond the labels.
    EXPECT_EQ(lib().optionLabel(0, 18), nullptr);
    EXPECT_EQ(lib().optionValue(0, 18).UIntValue, kFail);
    EXPECT_EQ(lib().optionLabel(5, 3), nullptr);
}

// The group request copies at most the buffer's size and never adds a NUL.
TEST(PluginRequests, GroupCopiesWithoutTerminator) {
    struct Case {
        uint32_t index;
        uint32_t size;
        const char* bytes;  // what must be in the buffer afterwards
    };
    const Case cases[] = {
        {11, 3, "Cus#############"},
        {11, 13, "Custom Colors###"},
        {11, 16, "Custom Colors###"},
        {0, 4, "Look############"},
        {23, 16, "Glitch##########"},
        {29, 1, "O###############"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " size " + std::to_string(c.size));
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ffgl::TextBuffer request{c.index, buffer, c.size};
        EXPECT_EQ(callP(ffgl::kGetParameterGroup, &request), kSuccess);
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.bytes);
    }
}

TEST(PluginRequests, GroupRefusesBadRequestsWithoutWriting) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ffgl::TextBuffer zeroSize{11, buffer, 0};
    ffgl::TextBuffer noBuffer{11, nullptr, 8};
    ffgl::TextBuffer badIndex{30, buffer, 8};
    EXPECT_EQ(callP(ffgl::kGetParameterGroup, &zeroSize), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterGroup, &noBuffer), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterGroup, &badIndex), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterGroup, nullptr), kFail);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
}

// Every request that takes a structure answers its failure value for null.
TEST(PluginRequests, NullStructures) {
    EXPECT_EQ(callP(ffgl::kInstantiateGL, nullptr), kFail);
    EXPECT_EQ(callText(ffgl::kGetParameterElementName, mixedP(nullptr)), nullptr);
    EXPECT_EQ(callP(ffgl::kGetParameterElementValue, nullptr), kFail);
    EXPECT_EQ(callP(ffgl::kGetRange, nullptr), kFail);
    EXPECT_EQ(callP(ffgl::kGetThumbnail, nullptr), kFail);
    EXPECT_EQ(callP(ffgl::kGetParameterGroup, nullptr), kFail);
}

// Requests that act on an instance refuse without one, and refuse an
// identifier that was never handed out, before reading anything through it.
TEST(PluginRequests, InstanceRequestsRefuseWithoutAValidInstance) {
    alignas(16) unsigned char notAnInstance[256];
    std::memset(notAnInstance, 0xAB, sizeof notAnInstance);
    for (void* id : {static_cast<void*>(nullptr), static_cast<void*>(notAnInstance)}) {
        SCOPED_TRACE(id ? "unknown identifier" : "no identifier");
        testsupport::expectInstanceRequestsRefused(lib(), id);
    }
    // With an unknown identifier, the requests that read an instance's option
    // records refuse too instead of answering from the prototype.
    void* id = notAnInstance;
    EXPECT_EQ(lib().optionCount(0, id), kFail);
    EXPECT_EQ(lib().optionLabel(0, 0, id), nullptr);
    EXPECT_EQ(lib().optionValue(0, 0, id).UIntValue, kFail);
    EXPECT_EQ(lib().visibility(0, id), kFail);

    for (unsigned char b : notAnInstance) ASSERT_EQ(b, 0xAB) << "the plug-in wrote through a foreign pointer";
}

int logCalls = 0;
void countingLog(const char*) { ++logCalls; }

TEST(PluginRequests, LogCallbackIsStoredButNeverCalled) {
    lib().setLogCallback(&countingLog);
    lib().parameterCount();
    callU(ffgl::kGetParameterDisplay, 0);
    callP(ffgl::kInstantiateGL, nullptr);
    callU(52, 0);
    lib().range(99);
    EXPECT_EQ(logCalls, 0);
    lib().setLogCallback(nullptr);
}

}  // namespace
