// gl-churn: the GL patterns of our soak runs, made with plain EGL and GL
// calls and nothing of the plug-in's code (only the text of the framework's
// full-screen vertex stage), so that a driver's behaviour under them can be
// shown on its own and compared between drivers.
//
//   gl-churn renderer
//       prints GL_RENDERER and GL_VERSION only.
//   gl-churn textures [--rounds N] [--flush]
//       per round: a 768 x 288 R8 texture (the glyph atlas's size) uploaded,
//       mipmapped and deleted; nothing drawn. --flush: glFlush after each,
//       --finish: glFinish after each.
//   gl-churn programs [--rounds N] [--finish]
//       per round: a program of its own compiled, linked, drawn once into a
//       64 x 48 target and deleted. --finish: glFinish before the delete.
//   gl-churn exit-busy [--rounds N] [--finish]
//       new programs drawn once each into a 1024 x 1024 target, then the
//       process exits at once with the context alive, as our test processes
//       do. --finish: glFinish before exiting.
//
// Prints the renderer and resident memory; a driver fault shows as growth
// per round or as a crash. Exit status 0 when the pattern ran, 2 on bad
// arguments, 1 when no context could be made or a program failed to build.
#include "fx/ShaderProgram.h"
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlProgram.h"
#include "tools/hostkit/GlUtil.h"
#include "tools/hostkit/Resident.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using hostkit::gl;

double residentMiB() { return static_cast<double>(hostkit::residentBytes()) / (1 << 20); }

// A program of its own for each seed: the seed is a constant in the source,
// so no cache of the driver can hand back an earlier build. The fragment
// stage does some hashing and branching, like a look of the effect.
GLuint buildProgram(int seed) {
    const std::string fragment =
        "#version 410 core\n"
        "in vec2 vUV;\n"
        "out vec4 fragColor;\n"
        "uniform float uTime;\n"
        "const float kSeed = " + std::to_string(seed) + ".0;\n"
        "float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233)) + kSeed) * 43758.5453); }\n"
        "void main() {\n"
        "    vec2 cell = floor(vUV * vec2(64.0, 48.0));\n"
        "    float v = 0.0;\n"
        "    for (int i = 0; i < 4; ++i) v += hash(cell + float(i)) * 0.25;\n"
        "    vec3 c = v > 0.5 ? vec3(v, 1.0 - v, 0.5) : vec3(0.2, v, sin(uTime + kSeed));\n"
        "    fragColor = vec4(c, 1.0);\n"
        "}\n";
    std::string error;
    const GLuint program = hostkit::buildProgram(fx::fullscreenVertex(), fragment.c_str(), "a churn program", error);
    if (!program) {
        std::fprintf(stderr, "gl-churn: %s\n", error.c_str());
        std::exit(1);
    }
    return program;
}

// Resident memory at each quarter of the run, and its growth per round
// since the first quarter: the driver's caches fill during the first.
void report(const char* pattern, int round, int rounds) {
    static double firstMiB = 0.0;
    static int firstRound = 0;
    const double now = residentMiB();
    if (firstRound == 0) {
        firstMiB = now;
        firstRound = round;
        std::printf("gl-churn: %s round %d/%d: resident %.1f MiB\n", pattern, round, rounds, now);
    } else {
        std::printf("gl-churn: %s round %d/%d: resident %.1f MiB, %+.1f KiB per round since round %d\n", pattern,
                    round, rounds, now, (now - firstMiB) * 1024.0 / (round - firstRound), firstRound);
    }
    std::fflush(stdout);
}

void textures(int rounds, bool flush, bool finish) {
    static unsigned char pixels[768 * 288];
    for (int r = 1; r <= rounds; ++r) {
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 768, 288, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        gl.glGenerateMipmap(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glDeleteTextures(1, &texture);
        if (flush) gl.glFlush();
        if (finish) gl.glFinish();
        if (r % (rounds / 4 > 0 ? rounds / 4 : 1) == 0) report("textures", r, rounds);
    }
}

// A framebuffer of width x height with an empty vertex array, bound for
// full-screen triangles. Both patterns that draw leave it to the process's
// end: the objects live as long as the context.
void bindDrawTarget(int width, int height) {
    static hostkit::Framebuffer target;
    hostkit::createFramebuffer(target, width, height);
    GLuint vertexArray = 0;
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glBindVertexArray(vertexArray);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    gl.glViewport(0, 0, width, height);
}

void programs(int rounds, bool finish) {
    bindDrawTarget(64, 48);
    for (int r = 1; r <= rounds; ++r) {
        const GLuint program = buildProgram(r);
        gl.glUseProgram(program);
        gl.glUniform1f(gl.glGetUniformLocation(program, "uTime"), static_cast<float>(r));
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        gl.glUseProgram(0);
        if (finish) gl.glFinish();
        gl.glDeleteProgram(program);
        if (r % (rounds / 4 > 0 ? rounds / 4 : 1) == 0) report("programs", r, rounds);
    }
    gl.glFinish();
}

// Exits with the programs and the context alive on purpose.
void exitBusy(int rounds, bool finish) {
    bindDrawTarget(1024, 1024);
    for (int r = 1; r <= rounds; ++r) {
        gl.glUseProgram(buildProgram(100000 + r));
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl.glFlush();
    if (finish) gl.glFinish();
    std::printf("gl-churn: exit-busy: %d programs drawn, exiting %s\n", rounds,
                finish ? "after glFinish" : "with the work in flight");
    std::fflush(stdout);
    std::exit(0);
}

int usage() {
    std::fprintf(stderr, "usage: gl-churn renderer|textures|programs|exit-busy [--rounds N] [--flush] [--finish]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string pattern = argv[1];
    int rounds = pattern == "exit-busy" ? 16 : 400;
    bool flush = false, finish = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--flush") == 0)
            flush = true;
        else if (std::strcmp(argv[i], "--finish") == 0)
            finish = true;
        else
            return usage();
    }
    if (rounds <= 0) return usage();

    // The process's one context, as in our tests: it lives to the process's end.
    const hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        std::fprintf(stderr, "gl-churn: %s\n", context.error().c_str());
        return 1;
    }
    std::printf("gl-churn: renderer %s, OpenGL %s\n", context.renderer().c_str(), context.version().c_str());
    if (pattern == "renderer") return 0;
    std::printf("gl-churn: %s, %d rounds%s%s: resident %.1f MiB at the start\n", pattern.c_str(), rounds,
                flush ? ", glFlush" : "", finish ? ", glFinish" : "", residentMiB());
    if (pattern == "textures")
        textures(rounds, flush, finish);
    else if (pattern == "programs")
        programs(rounds, finish);
    else if (pattern == "exit-busy")
        exitBusy(rounds, finish);
    else
        return usage();
    return 0;
}
