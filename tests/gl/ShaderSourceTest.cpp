// Include expansion of the shader builder: the first "//#include common" is
// replaced by the shared library, as a plain substring, and nothing else moves.
#include "fx/ShaderProgram.h"
#include "fx/Shaders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how the shader builder splices the shared library into GLSL text and which edges of each
// text it must leave alone. The first test compares whole results from a table of layouts, the
// second looks only at the ends of the expanded text and the library, and the third feeds in a
// vertex stage that has no marker. The tests work on strings alone, without compiling a shader.
TEST(ShaderSource, IncludeMarkerIsReplacedOnce) {
    const std::string lib = fx::shaders::commonLibrary();
    // An empty library would make the expected strings below show only that the marker vanished,
    // so the test stops here.
    ASSERT_FALSE(lib.empty());
    struct Case {
        const char* what;
        const char* source;
        std::string expected;
    };
    const Case cases[] = {
        {"usual layout", "#version 410 core\n//#include common\nvoid main() {}\n",
         "#version 410 core\n" + lib + "\nvoid main() {}\n"},
        {"no line break after the marker", "A//#include commonB", "A" + lib + "B"},
        {"marker ends the text", "#version 410 core\n//#include common", "#version 410 core\n" + lib},
        {"only the first marker", "x//#include common\n//#include common\n", "x" + lib + "\n//#include common\n"},
        {"no marker", "#version 410 core\n// #include common\nvoid main() {}\n",
         "#version 410 core\n// #include common\nvoid main() {}\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fx::ShaderProgram::expandIncludes(c.source), c.expected);
    }
}

TEST(ShaderSource, VersionLineStaysFirst) {
    const std::string expanded =
        fx::ShaderProgram::expandIncludes("#version 410 core\n//#include common\nout vec4 fragColor;\n");
    // rfind with position 0 can match only at index 0, which makes this a starts-with test.
    EXPECT_EQ(expanded.rfind("#version 410 core\n", 0), 0u);
    // The library brings no version line of its own.
    EXPECT_EQ(expanded.find("#version", 1), std::string::npos);
    const std::string lib = fx::shaders::commonLibrary();
    EXPECT_EQ(lib.find("#version"), std::string::npos);
    EXPECT_EQ(lib.rfind("\n// ---- Tarvix common GLSL ----\n", 0), 0u);
    EXPECT_GE(lib.size(), 24u);
    // The closing line is 24 characters long, counting its line break.
    EXPECT_EQ(lib.substr(lib.size() - 24), "// ---- end common ----\n");
}

TEST(ShaderSource, FullscreenVertexStageStartsWithItsVersion) {
    const std::string vertex = fx::shaders::fullscreenVertex();
    EXPECT_EQ(vertex.rfind("#version 410 core\n", 0), 0u);
    EXPECT_EQ(vertex.find("//#include common"), std::string::npos);
    // Without a marker, expansion must return the text unchanged.
    EXPECT_EQ(fx::ShaderProgram::expandIncludes(vertex.c_str()), vertex);
}

}  // namespace
