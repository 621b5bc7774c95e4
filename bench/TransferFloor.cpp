// rezodi-transfer-floor: what the driver itself takes to move one RGBA8 frame
// from a host's memory into a texture and back out of a framebuffer, one
// call each way on one thread with nothing turned, converted or drawn: the
// least a host that hands frames in and takes them back on one thread pays on
// top of the effect's frame (the frei0r filter moves them on several where
// the driver copies in the call). The frames come from several buffers in
// turn, so that each is as cold in the cache as a host's fresh frame.
//
//   rezodi-transfer-floor WxH [--frames N]
#include "tools/hostkit/EglContext.h"
#include "tools/hostkit/GlUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0, frames = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (std::sscanf(argv[i], "%dx%d", &width, &height) != 2)
            width = 0;
    }
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "usage: rezodi-transfer-floor WxH [--frames N]\n");
        return 2;
    }
    hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        std::fprintf(stderr, "rezodi-transfer-floor: %s\n", context.error().c_str());
        return 1;
    }
    using hostkit::gl;
    GLuint input = hostkit::createTextureRGBA8(nullptr, width, height);
    hostkit::Framebuffer output;
    if (!input || !hostkit::createFramebuffer(output, width, height, GL_RGBA8)) {
        std::fprintf(stderr, "rezodi-transfer-floor: cannot make a %dx%d texture\n", width, height);
        return 1;
    }
    constexpr int kBuffers = 8;  // 8 frames of 1080p are more than the CPU's caches hold
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    std::vector<std::vector<uint8_t>> in(kBuffers, std::vector<uint8_t>(bytes, 128)), out = in;
    gl.glBindTexture(GL_TEXTURE_2D, input);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, output.fbo);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<double> up, back;
    const int warmup = 5;
    for (int n = 0; n < warmup + frames; ++n) {
        gl.glFinish();
        const Clock::time_point start = Clock::now();
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, in[n % kBuffers].data());
        gl.glFinish();
        const double upload = msSince(start);
        const Clock::time_point readStart = Clock::now();
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out[n % kBuffers].data());
        const double read = msSince(readStart);
        if (n < warmup) continue;
        up.push_back(upload);
        back.push_back(read);
    }
    std::vector<double> both(up.size());
    for (size_t i = 0; i < up.size(); ++i) both[i] = up[i] + back[i];
    std::printf("rezodi-transfer-floor: %dx%d upload %.2f ms, read-back %.2f ms, both median %.2f ms over %d frames (%s)\n",
                width, height, median(up), median(back), median(both), frames, context.renderer().c_str());
    hostkit::deleteTexture(input);
    hostkit::deleteFramebuffer(output);
    return 0;
}
