// Writes the text of every program the effect builds, as the driver receives
// it (vocabulary defined, common library pasted): the cell and melt passes,
// the general main pass, its stand-in per family of looks and its build for
// each look; and the
// common library alone in an empty program. The test
// suite runs glslangValidator over the folder, so a look build that only
// fails on some driver's first use of it is caught at build time. The same
// texts as GLSL ES 3.00, as the WebGL2 build hands them on, go to the
// folder's "es" subfolder.
//
// Usage: shader_sources OUTPUT_FOLDER
#include "dither/LookPrograms.h"
#include "dither/LookVocabulary.h"
#include "dither/Resources.h"
#include "fx/ShaderProgram.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "shader_sources: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shader_sources OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string esFolder = folder + "/es";
    std::error_code made;
    std::filesystem::create_directories(esFolder, made);
    using rezodi::Program;
    // As a program of the effect hands its texts to the driver: the common
    // library pasted; once in each dialect.
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string expanded =
            fx::ShaderProgram::expandIncludes(text.c_str(), rezodi::resources::commonLibrary());
        const bool desktop = writeFile(folder + "/" + name, fx::inDialect(expanded, fx::GlslDialect::Desktop));
        return writeFile(esFolder + "/" + name, fx::inDialect(expanded, fx::GlslDialect::Es)) && desktop;
    };
    bool ok = write("fullscreen.vert", fx::fullscreenVertex());
    ok = write("common.frag", rezodi::withVocabulary("#version 410 core\n//#include common\nvoid main() {}\n")) && ok;
    ok = write("dither_cell.frag", rezodi::programSource(Program::Cell)) && ok;
    ok = write("dither_melt.frag", rezodi::programSource(Program::Melt)) && ok;
    ok = write("dither_main.frag", rezodi::programSource(Program::General)) && ok;
    ok = write("dither_copy.frag", rezodi::programSource(Program::Copy)) && ok;
    for (int32_t family = 0; family < rezodi::kFamilyCount; ++family)
        ok = write("dither_main.family" + std::to_string(family) + ".frag",
                   rezodi::programSource(Program::StandIn, family)) &&
             ok;
    for (int32_t key = 0; key < rezodi::kLookKeys; ++key)
        ok = write("dither_main.look" + std::to_string(key) + ".frag", rezodi::programSource(Program::Look, key)) && ok;
    return ok ? 0 : 1;
}
