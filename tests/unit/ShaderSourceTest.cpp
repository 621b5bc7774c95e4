// Include expansion of the shader builder: the first "//#include common" is
// replaced by the program's library, as a plain substring, and nothing else
// moves. The framework's own full-screen vertex stage. The GLSL ES dialect's
// version line, written in place of the desktop one and nowhere else.
#include "fx/ShaderProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShaderSource, IncludeMarkerIsReplacedOnce) {
    const std::string lib = "\n// library\nfloat libraryValue() { return 0.5; }\n";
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
        EXPECT_EQ(fx::ShaderProgram::expandIncludes(c.source, lib.c_str()), c.expected);
        // Without a library the text stays as it is, marker and all.
        EXPECT_EQ(fx::ShaderProgram::expandIncludes(c.source, nullptr), c.source);
    }
    EXPECT_EQ(fx::ShaderProgram::expandIncludes(nullptr, lib.c_str()), "");
}

TEST(ShaderSource, FullscreenVertexStageStartsWithItsVersion) {
    const std::string vertex = fx::fullscreenVertex();
    EXPECT_EQ(vertex.rfind("#version 410 core\n", 0), 0u);
    EXPECT_EQ(vertex.find("//#include common"), std::string::npos);
    EXPECT_EQ(fx::ShaderProgram::expandIncludes(vertex.c_str(), "float f();\n"), vertex);
}

TEST(ShaderSource, EsDialectReplacesTheDesktopVersionLineOnly) {
    const std::string es =
        "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {"a program", "#version 410 core\n#define X 1\nvoid main() {}\n", es + "#define X 1\nvoid main() {}\n"},
        {"the version line alone", "#version 410 core\n", es},
        {"a later version line stays", "// x\n#version 410 core\n", "// x\n#version 410 core\n"},
        {"another version stays", "#version 330 core\nvoid main() {}\n", "#version 330 core\nvoid main() {}\n"},
        {"no line break after the version", "#version 410 core", "#version 410 core"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fx::inDialect(c.source, fx::GlslDialect::Es), c.expected);
        EXPECT_EQ(fx::inDialect(c.source, fx::GlslDialect::Desktop), c.source);
    }
    // This build hands its drivers desktop GLSL.
    EXPECT_EQ(fx::kDriverDialect, fx::GlslDialect::Desktop);
}

}  // namespace
