#include "tools/hostkit/EffectSurface.h"

#include "tools/hostkit/GlProgram.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace hostkit {

namespace {

// The alpha pass: one triangle over the target, each texel's colour
// converted as whole numbers 0..255, so that the bytes are those of the
// integer conversion on the CPU (alphaRows below). In floats, which a driver
// runs as vectors: every value is a whole number below 2^24 and every
// quotient one by at most 255, which lies 1/255 or more from the next whole
// number, so rounding the division never reaches it and floor() gives the
// integer quotient.
constexpr char kAlphaVertex[] = R"(#version 410 core
void main() {
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Two programs by #define rather than a uniform branch: a driver may run both
// sides of an `if` on a uniform condition.
constexpr char kAlphaFragment[] = R"(
uniform sampler2D uSource;
out vec4 colour;
void main() {
    vec4 c = round(texelFetch(uSource, ivec2(gl_FragCoord.xy), 0) * 255.0);
#if PREMULTIPLY
    c.rgb = floor((c.rgb * c.a + 127.0) / 255.0);
#else
    c.rgb = c.a == 0.0 ? vec3(0.0) : min(floor((c.rgb * 255.0 + floor(c.a / 2.0)) / c.a), vec3(255.0));
#endif
    colour = c / 255.0;
}
)";

GLuint buildAlphaPass(bool premultiply) {
    const std::string fragment =
        std::string(premultiply ? "#version 410 core\n#define PREMULTIPLY 1\n" : "#version 410 core\n") +
        kAlphaFragment;
    std::string error;
    return buildProgram(kAlphaVertex, fragment.c_str(), premultiply ? "the premultiply pass" : "the straighten pass",
                        error);
}

// Pixels ANDed together eight at a time as four 64-bit words, so that the
// test keeps up with memory even where the compiler does not vectorise: the
// alpha bytes of all of them together are 255 only when each one is.
bool opaqueRow(const uint8_t* p, int width) {
    const size_t bytes = static_cast<size_t>(width) * 4;
    uint64_t all = ~uint64_t{0};
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, 32);
        all &= w[0] & w[1] & w[2] & w[3];
    }
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        all &= w;
    }
    uint8_t lanes[8];
    std::memcpy(lanes, &all, 8);
    const bool tailOpaque = i == bytes || p[i + 3] == 255;  // an odd pixel left over
    return lanes[3] == 255 && lanes[7] == 255 && tailOpaque;
}

bool allOpaque(const uint8_t* rows, int width, int height) {
    for (int y = 0; y < height; ++y)
        if (!opaqueRow(rows + static_cast<size_t>(width) * 4 * static_cast<size_t>(y), width)) return false;
    return true;
}

// Copies `height` rows of `width` pixels, in reverse order when `flip`: a
// row-reversed copy costs what a straight one does. When `checkAlpha`, also
// says whether every pixel is opaque.
bool copyRows(const uint8_t* in, uint8_t* out, int width, int height, bool flip, bool checkAlpha) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!flip && !checkAlpha) {
        std::memcpy(out, in, rowBytes * static_cast<size_t>(height));
        return true;
    }
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = in + rowBytes * static_cast<size_t>(y);
        if (checkAlpha && opaque) opaque = opaqueRow(s, width);
        std::memcpy(out + rowBytes * static_cast<size_t>(flip ? height - 1 - y : y), s, rowBytes);
    }
    return opaque;
}

// Premultiplied rows to straight ones in place, the translucent rows only:
// c * 255 / a to the nearest, at most 255, 0 where a is 0 (as the alpha pass).
// True when every row was opaque.
bool straightenRows(uint8_t* rows, int width, int height) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = rows + rowBytes * static_cast<size_t>(y);
        if (opaqueRow(p, width)) continue;
        opaque = false;
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = a == 0 ? 0 : (p[c] * 255u + a / 2) / a;
                p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
    return opaque;
}

// GL_MESA_pack_invert's switch: glReadPixels writes the top row first.
constexpr GLenum kPackInvertMesa = 0x8758;

// Rows of `rowBytes` in a band of about a quarter of a megabyte, which the
// CPU's cache holds between the two passes over it.
int bandRows(size_t rowBytes) {
    constexpr size_t kBandBytes = 256 * 1024;
    return std::max(1, static_cast<int>(kBandBytes / rowBytes));
}

// The alpha of the bytes read: tested, straightened where translucent, or
// left alone. True when every pixel was opaque (or nothing was looked at).
bool afterRead(uint8_t* rows, int width, int height, AlphaWork work) {
    switch (work) {
        case AlphaWork::test: return allOpaque(rows, width, height);
        case AlphaWork::straighten: return straightenRows(rows, width, height);
        case AlphaWork::none: break;
    }
    return true;
}

// One band's CPU work, on whichever thread takes it.
struct BandJob {
    const uint8_t* from = nullptr;  // nullptr: the work is on `to`'s rows in place
    uint8_t* to = nullptr;
    int width = 0, rows = 0;
    bool flip = false;
    bool checkAlpha = false;
    AlphaWork work = AlphaWork::none;
    bool opaque = true;  // the answer

    static void run(void* context) {
        BandJob& job = *static_cast<BandJob*>(context);
        job.opaque = job.from ? copyRows(job.from, job.to, job.width, job.rows, job.flip, job.checkAlpha)
                              : afterRead(job.to, job.width, job.rows, job.work);
    }
};

// A whole frame's copy (see copyRows), or the alpha work on a whole frame
// in place when `in` is nullptr: in two halves at once when a side thread is
// there to take one.
bool wholeFrame(const uint8_t* in, uint8_t* out, int width, int height, bool flip, bool checkAlpha, AlphaWork work,
                SideWork* side) {
    BandJob first;
    first.from = in;
    first.to = out;
    first.width = width;
    // Nothing to do in place is no reason to wake the other thread.
    first.rows = side && (in || work != AlphaWork::none) ? height / 2 : 0;
    first.flip = flip;
    first.checkAlpha = checkAlpha;
    first.work = work;
    BandJob rest = first;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    rest.rows = height - first.rows;
    if (in) {
        rest.from = in + rowBytes * static_cast<size_t>(first.rows);
        // Turned, the first rows in land at the end of the rows out.
        if (flip) first.to = out + rowBytes * static_cast<size_t>(rest.rows);
        else rest.to = out + rowBytes * static_cast<size_t>(first.rows);
    } else {
        rest.to = out + rowBytes * static_cast<size_t>(first.rows);
    }
    if (first.rows > 0) side->post(&BandJob::run, &first);
    BandJob::run(&rest);
    if (first.rows > 0) side->wait();
    return first.opaque && rest.opaque;
}

// Rows first..last of a host's picture of `height` rows into the bound
// texture, straight from its memory, in one call when nothing is to be
// turned or looked at. Otherwise in bands small enough to stay in the cache:
// each band's rows are turned into `bounce` (and their alpha read) on the
// way, so that the driver's copy reads them from the cache, at a call a band
// rather than a row. True when every row sent was opaque; with
// stopAtTranslucent nothing is sent from the first band with a translucent
// pixel on.
bool sendRows(const uint8_t* pixels, int width, int height, int first, int last, bool flip, AlphaCheck check,
              std::vector<uint8_t>& bounce) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!flip && check == AlphaCheck::none) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, last - first, GL_RGBA, GL_UNSIGNED_BYTE,
                           pixels + rowBytes * static_cast<size_t>(first));
        return true;
    }
    const int band = bandRows(rowBytes);
    bounce.resize(rowBytes * static_cast<size_t>(std::min(band, last - first)));
    bool opaque = true;
    for (int y = first; y < last; y += band) {
        const int rows = std::min(band, last - y);
        const uint8_t* from = pixels + rowBytes * static_cast<size_t>(y);
        const bool bandOpaque = copyRows(from, bounce.data(), width, rows, flip, check != AlphaCheck::none && opaque);
        if (!bandOpaque) {
            opaque = false;
            if (check == AlphaCheck::stopAtTranslucent) return false;
        }
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, flip ? height - y - rows : y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                           bounce.data());
    }
    return opaque;
}

// Rows first..last of the bound read framebuffer (of `height` rows) straight
// into the host's memory at `out`, turned by the driver when `flip` (the pack
// state says so); in bands that are still in the cache for the alpha work
// that follows each. True when every row read was opaque.
bool readRows(uint8_t* out, int width, int height, int first, int last, bool flip, AlphaWork work) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int band = work == AlphaWork::none ? last - first : bandRows(rowBytes);
    bool opaque = true;
    for (int y = first; y < last; y += band) {
        const int rows = std::min(band, last - y);
        uint8_t* at = out + rowBytes * static_cast<size_t>(flip ? height - y - rows : y);
        gl.glReadPixels(0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, at);
        opaque = afterRead(at, width, rows, work) && opaque;
    }
    return opaque;
}

// A frame's rows in parts that the transfer lanes and this thread move at
// once: part p of the `parts` holds rows height * p / parts on, and this
// thread's is the last.
constexpr int kMaxParts = 8;

struct Parted {
    Parted(TransferLanes* lanes, int handle, int width, int height, int parts, bool flip)
        : lanes(lanes), handle(handle), width(width), height(height), parts(parts), flip(flip) {}

    TransferLanes* lanes;
    int handle;
    int width, height, parts;
    bool flip;
    // Sending:
    const uint8_t* pixels = nullptr;
    AlphaCheck check = AlphaCheck::none;
    std::vector<uint8_t>* bounces = nullptr;  // one per part
    // Reading:
    uint8_t* out = nullptr;
    AlphaWork work = AlphaWork::none;
    bool invert = false;  // GL_MESA_pack_invert is there to turn the rows
    bool opaque[kMaxParts] = {};
    bool failed[kMaxParts] = {};

    int first(int part) const { return static_cast<int>(static_cast<long long>(height) * part / parts); }
    int last(int part) const { return first(part + 1); }

    static void send(int lane, void* context) {
        Parted& p = *static_cast<Parted*>(context);
        const GLuint texture = p.lanes->texture(lane, p.handle);
        if (!texture) {
            p.failed[lane] = true;
            return;
        }
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        p.opaque[lane] = sendRows(p.pixels, p.width, p.height, p.first(lane), p.last(lane), p.flip, p.check,
                                  p.bounces[lane]);
        gl.glFinish();  // in the texture before the caller draws from it
    }
    static void read(int lane, void* context) {
        Parted& p = *static_cast<Parted*>(context);
        const GLuint framebuffer = p.lanes->framebuffer(lane, p.handle);
        if (!framebuffer) {
            p.failed[lane] = true;
            return;
        }
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        if (p.invert) gl.glPixelStorei(kPackInvertMesa, p.flip ? 1 : 0);
        p.opaque[lane] = readRows(p.out, p.width, p.height, p.first(lane), p.last(lane), p.flip, p.work);
    }
    bool allOpaque() const {
        return std::all_of(opaque, opaque + parts, [](bool o) { return o; });
    }
    bool anyFailed() const {
        return std::any_of(failed, failed + parts, [](bool f) { return f; });
    }
};

// The lanes run `job` on their parts while this thread moves the last one
// with rows(first, last); if a lane could not reach the texture, this thread
// moves the whole frame again and `broken` says so for the frames after.
// True when every row was opaque.
template <class Rows>
bool inParts(Parted& p, TransferLanes::Job job, const Rows& rows, bool& broken) {
    gl.glFinish();  // this context's work on the texture done before other contexts touch it
    p.lanes->start(job, &p);
    const int mine = p.parts - 1;
    p.opaque[mine] = rows(p.first(mine), p.last(mine));
    p.lanes->finish();
    if (!p.anyFailed()) return p.allOpaque();
    broken = true;
    return rows(0, p.height);
}

// Puts back every binding a streamed transfer changes.
struct BindingGuard {
    GLint program = getInt(GL_CURRENT_PROGRAM);
    GLint vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    GLint activeTexture = getInt(GL_ACTIVE_TEXTURE);
    GLint texture = 0;
    GLint drawFramebuffer = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    GLint readFramebuffer = getInt(GL_READ_FRAMEBUFFER_BINDING);
    GLint unpackBuffer = getInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    GLint packBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    GLint unpackAlignment = getInt(GL_UNPACK_ALIGNMENT);
    GLint packAlignment = getInt(GL_PACK_ALIGNMENT);
    GLint viewport[4] = {0, 0, 0, 0};
    BindingGuard() {
        gl.glActiveTexture(GL_TEXTURE0);
        texture = getInt(GL_TEXTURE_BINDING_2D);
        gl.glGetIntegerv(GL_VIEWPORT, viewport);
    }
    ~BindingGuard() {
        gl.glUseProgram(static_cast<GLuint>(program));
        gl.glBindVertexArray(static_cast<GLuint>(vertexArray));
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        gl.glActiveTexture(static_cast<GLenum>(activeTexture));
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
};

void deleteBuffer(GLuint& buffer) {
    if (buffer) gl.glDeleteBuffers(1, &buffer);
    buffer = 0;
}

// A framebuffer drawing into `texture`; 0 when GL refuses it.
GLuint framebufferOn(GLuint texture) {
    GLuint fbo = 0;
    gl.glGenFramebuffers(1, &fbo);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.glDeleteFramebuffers(1, &fbo);
        fbo = 0;
    }
    return fbo;
}

}  // namespace

HostSurface::~HostSurface() {
    // Deleting here could hit another context, or none: destroy() belongs to the host.
    assert(!input_ && !output_.fbo && !readBuffer_ && !uploadBuffers_[0] && !staging_ && !vertexArray_ &&
           "HostSurface: destroy() was not called");
}

bool HostSurface::createOutput(int width, int height, GLenum internalFormat) {
    readPending_ = false;
    unshare(laneOutput_);
    return createFramebuffer(output_, width, height, internalFormat);
}

bool HostSurface::uploadRGBA8(const uint8_t* pixels, int width, int height, int allocWidth, int allocHeight) {
    return upload(pixels, true, width, height, allocWidth, allocHeight);
}

bool HostSurface::uploadFloat(const float* pixels, int width, int height, int allocWidth, int allocHeight) {
    return upload(pixels, false, width, height, allocWidth, allocHeight);
}

bool HostSurface::upload(const void* pixels, bool bytes, int width, int height, int allocWidth, int allocHeight) {
    if (width <= 0 || height <= 0) return false;
    allocWidth = allocWidth > width ? allocWidth : width;
    allocHeight = allocHeight > height ? allocHeight : height;
    if (input_ && bytes == inputBytes_ && width == inW_ && height == inH_ && allocWidth == inAllocW_ &&
        allocHeight == inAllocH_) {
        const GLint previous = getInt(GL_TEXTURE_BINDING_2D);
        gl.glBindTexture(GL_TEXTURE_2D, input_);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, bytes ? GL_UNSIGNED_BYTE : GL_FLOAT,
                           pixels);
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return true;
    }
    destroyInput();
    input_ = bytes ? createTextureRGBA8(static_cast<const uint8_t*>(pixels), width, height, allocWidth, allocHeight)
                   : createTextureFloat(static_cast<const float*>(pixels), width, height, GL_RGBA32F, allocWidth,
                                        allocHeight);
    if (!input_) return false;
    inputBytes_ = bytes;
    inW_ = width;
    inH_ = height;
    inAllocW_ = allocWidth;
    inAllocH_ = allocHeight;
    return true;
}

bool HostSurface::streamRGBA8(const uint8_t* pixels, int width, int height, PixelLayout layout) {
    if (!pixels || width <= 0 || height <= 0) return false;
    const BindingGuard guard;
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);  // the helpers upload from memory
    if (!input_ || !inputBytes_ || width != inW_ || height != inH_ || inAllocW_ != width || inAllocH_ != height) {
        destroyInput();
        input_ = createTextureRGBA8(nullptr, width, height, 0, 0, GL_LINEAR);
        if (!input_) return false;
        inputBytes_ = true;
        inW_ = inAllocW_ = width;
        inH_ = inAllocH_ = height;
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (direct()) return streamDirect(pixels, width, height, layout);

    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (!uploadBuffers_[0]) gl.glGenBuffers(2, uploadBuffers_);
    if (uploadBufferSize_ != size) {
        for (GLuint buffer : uploadBuffers_) {
            gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
            gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_DRAW);
        }
        uploadBufferSize_ = size;
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffers_[nextUpload_]);
    nextUpload_ ^= 1;
    // Invalidated: the driver need not wait for the copy that read it last.
    void* mapped = gl.glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(size),
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!mapped) return false;
    // The rows turned in the copy the frame needs anyway; alpha only matters
    // when some pixel is translucent, and is then the alpha pass's.
    const bool opaque = wholeFrame(pixels, static_cast<uint8_t*>(mapped), width, height, layout.topRowFirst,
                                   layout.straightAlpha, AlphaWork::none, side_);
    if (gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER) != GL_TRUE) return false;  // lost while mapped
    const bool premultiply = layout.straightAlpha && !opaque;
    if (premultiply && !staging_) {
        // Made with no unpack buffer bound: the helper uploads zeros from memory.
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (!makeStaging(width, height)) return false;
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffers_[nextUpload_ ^ 1]);
    }
    gl.glBindTexture(GL_TEXTURE_2D, premultiply ? staging_ : input_);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return !premultiply || alphaPass(staging_, inputFbo_, width, height, true);
}

// Straight into the texture. A frame with translucent pixels goes to the
// staging texture and through the alpha pass; frames mostly come in runs of
// one kind, so the kind of the last one says where the rows go first, and a
// frame that turns out translucent part-way is sent again, to the staging
// texture.
bool HostSurface::streamDirect(const uint8_t* pixels, int width, int height, PixelLayout layout) {
    if (!layout.straightAlpha || !translucentInput_) {
        const AlphaCheck check = layout.straightAlpha ? AlphaCheck::stopAtTranslucent : AlphaCheck::none;
        if (sendFrame(input_, laneInput_, pixels, width, height, layout.topRowFirst, check)) return true;
        if (!makeStaging(width, height)) return false;
    }
    translucentInput_ = !sendFrame(staging_, laneStaging_, pixels, width, height, layout.topRowFirst, AlphaCheck::note);
    return alphaPass(staging_, inputFbo_, width, height, true);
}

int HostSurface::partsFor(GLuint texture, int& handle, int width, int height) {
    if (!lanes_ || lanesBroken_ || static_cast<size_t>(width) * 4 * static_cast<size_t>(height) < partedBytes_)
        return 1;
    const int parts = std::min({lanes_->count() + 1, kMaxParts, height});
    if (parts > 1 && !handle) handle = lanes_->share(texture);
    return handle ? parts : 1;
}

bool HostSurface::sendFrame(GLuint texture, int& handle, const uint8_t* pixels, int width, int height, bool flip,
                            AlphaCheck check) {
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    const auto rows = [&](int first, int last) {
        return sendRows(pixels, width, height, first, last, flip, check, bounce_);
    };
    const int parts = partsFor(texture, handle, width, height);
    if (parts < 2) return rows(0, height);
    Parted p(lanes_, handle, width, height, parts, flip);
    p.pixels = pixels;
    p.check = check;
    laneBounces_.resize(static_cast<size_t>(parts));
    p.bounces = laneBounces_.data();
    return inParts(p, &Parted::send, rows, lanesBroken_);
}

bool HostSurface::makeStaging(int width, int height) {
    if (!staging_) {
        staging_ = createTextureRGBA8(nullptr, width, height, 0, 0, GL_NEAREST);
        inputFbo_ = staging_ ? framebufferOn(input_) : 0;
    }
    return inputFbo_ != 0;
}

bool HostSurface::direct() {
    if (direct_ < 0) {
        direct_ = transfers_ == Transfers::direct ||
                  (transfers_ == Transfers::automatic && rendererOnCpu());
        packInvert_ = direct_ && hasExtension("GL_MESA_pack_invert");
    }
    return direct_ == 1;
}

bool HostSurface::alphaPass(GLuint source, GLuint target, int width, int height, bool premultiply) {
    GLuint& program = alphaPrograms_[premultiply ? 0 : 1];
    if (!program) {
        program = buildAlphaPass(premultiply);
        if (!program) return false;
        gl.glUseProgram(program);
        gl.glUniform1i(gl.glGetUniformLocation(program, "uSource"), 0);
    }
    if (!vertexArray_) gl.glGenVertexArrays(1, &vertexArray_);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    gl.glViewport(0, 0, width, height);
    gl.glUseProgram(program);
    gl.glBindVertexArray(vertexArray_);
    gl.glBindTexture(GL_TEXTURE_2D, source);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

void HostSurface::unshare(int& handle) {
    if (lanes_ && handle) lanes_->unshare(handle);
    handle = 0;
}

void HostSurface::destroyInput() {
    unshare(laneInput_);
    unshare(laneStaging_);
    deleteTexture(input_);
    deleteTexture(staging_);
    translucentInput_ = false;
    if (inputFbo_) gl.glDeleteFramebuffers(1, &inputFbo_);
    inputFbo_ = 0;
    inW_ = inH_ = inAllocW_ = inAllocH_ = 0;
}

void HostSurface::destroy() {
    destroyInput();
    unshare(laneOutput_);
    unshare(laneConverted_);
    deleteFramebuffer(output_);
    deleteFramebuffer(converted_);
    deleteBuffer(readBuffer_);
    deleteBuffer(uploadBuffers_[0]);
    deleteBuffer(uploadBuffers_[1]);
    uploadBufferSize_ = 0;
    for (GLuint& program : alphaPrograms_) deleteProgram(program);
    translucentOutput_ = false;
    direct_ = -1;  // the next context may be another renderer's
    if (vertexArray_) gl.glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
    readBufferSize_ = 0;
    readPending_ = false;
}

// Image size and allocated size are passed separately, since the image may fill only part of the
// texture.
uint32_t HostSurface::draw(const Instance& instance) const {
    return instance.frame(input_, static_cast<uint32_t>(inW_), static_cast<uint32_t>(inH_), output_.fbo,
                          static_cast<uint32_t>(inAllocW_), static_cast<uint32_t>(inAllocH_));
}

bool HostSurface::startRead() { return output_.fbo && startReadFrom(output_.fbo, output_.width, output_.height); }

bool HostSurface::startReadFrom(GLuint fbo, int width, int height) {
    readWidth_ = width;
    readHeight_ = height;
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    const GLint previousBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint previousRead = getInt(GL_READ_FRAMEBUFFER_BINDING);
    const GLint previousAlignment = getInt(GL_PACK_ALIGNMENT);
    if (!readBuffer_) gl.glGenBuffers(1, &readBuffer_);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    if (readBufferSize_ != size) {
        gl.glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
        readBufferSize_ = size;
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
    readPending_ = true;
    return true;
}

bool HostSurface::finishRead(uint8_t* out) { return finishRead(out, false); }

bool HostSurface::finishRead(uint8_t* out, bool flip) {
    if (!readPending_ || !readBuffer_ || !out) return false;
    readPending_ = false;
    const GLint previousBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    const void* mapped =
        gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(readBufferSize_), GL_MAP_READ_BIT);
    if (mapped)
        wholeFrame(static_cast<const uint8_t*>(mapped), out, readWidth_, readHeight_, flip, false, AlphaWork::none,
                   side_);
    const bool unmapped = mapped && gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
    return unmapped;
}

bool HostSurface::readFrom(GLuint fbo, GLuint texture, int& handle, uint8_t* out, bool flip, AlphaWork work,
                           bool& opaque) {
    const int width = output_.width, height = output_.height;
    if (!direct() || (flip && !packInvert_)) {
        if (!startReadFrom(fbo, width, height) || !finishRead(out, flip)) return false;
        opaque = wholeFrame(nullptr, out, width, height, false, false, work, side_);
        return true;
    }
    // Straight into the host's memory, the driver turning the rows; in parts
    // with the lanes when there are some.
    const GLint previousBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint previousRead = getInt(GL_READ_FRAMEBUFFER_BINDING);
    const GLint previousAlignment = getInt(GL_PACK_ALIGNMENT);
    const GLint previousInvert = packInvert_ ? getInt(kPackInvertMesa) : 0;
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (packInvert_) gl.glPixelStorei(kPackInvertMesa, flip ? 1 : 0);
    const auto rows = [&](int first, int last) { return readRows(out, width, height, first, last, flip, work); };
    const int parts = partsFor(texture, handle, width, height);
    if (parts < 2) {
        opaque = rows(0, height);
    } else {
        Parted p(lanes_, handle, width, height, parts, flip);
        p.out = out;
        p.work = work;
        p.invert = packInvert_;
        opaque = inParts(p, &Parted::read, rows, lanesBroken_);
    }
    if (packInvert_) gl.glPixelStorei(kPackInvertMesa, previousInvert);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousBuffer));
    return true;
}

bool HostSurface::readRGBA8(uint8_t* out, PixelLayout layout) {
    if (!out || !output_.fbo) return false;
    // A plug-in's frames are mostly all opaque or all not: after a frame with
    // translucent pixels the alpha pass straightens them on the GL side; after
    // an opaque one the bytes come as drawn and only translucent rows, if
    // any turn up, are straightened on the CPU. Either way the same bytes.
    bool opaque = true;
    if (layout.straightAlpha && translucentOutput_) {
        const BindingGuard guard;
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (converted_.width != output_.width || converted_.height != output_.height) {
            unshare(laneConverted_);
            deleteFramebuffer(converted_);
            if (!createFramebuffer(converted_, output_.width, output_.height, GL_RGBA8)) return false;
        }
        // Whether the frame after this one needs the pass again: its alpha
        // read as the bytes go by.
        if (!alphaPass(output_.texture, converted_.fbo, output_.width, output_.height, false) ||
            !readFrom(converted_.fbo, converted_.texture, laneConverted_, out, layout.topRowFirst, AlphaWork::test,
                      opaque))
            return false;
    } else if (!readFrom(output_.fbo, output_.texture, laneOutput_, out, layout.topRowFirst,
                         layout.straightAlpha ? AlphaWork::straighten : AlphaWork::none, opaque)) {
        return false;
    }
    translucentOutput_ = !opaque;
    return true;
}

bool EffectSurface::create(int width, int height, GLenum outputFormat, bool instantiateNow) {
    // The old instance goes first, so after a failure below there is none left.
    instance_.destroy();
    const GLint maxSize = getInt(GL_MAX_TEXTURE_SIZE);
    if (width > maxSize || height > maxSize) {
        error_ = std::to_string(width) + "x" + std::to_string(height) + " is more than this OpenGL draws (at most " +
                 std::to_string(maxSize) + " on a side)";
        return false;
    }
    if (!surface_.createOutput(width, height, outputFormat)) {
        error_ = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
        return false;
    }
    // Without instantiateNow the caller has to call instantiate() later, for example to choose its
    // own viewport.
    return !instantiateNow || instantiate();
}

bool EffectSurface::instantiate() {
    return instantiate(0, 0, static_cast<uint32_t>(surface_.width()), static_cast<uint32_t>(surface_.height()));
}

bool EffectSurface::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (instance_.create(x, y, width, height)) return true;
    error_ = instance_.error();
    return false;
}

void EffectSurface::destroy() {
    instance_.destroy();
    surface_.destroy();
}

uint32_t EffectSurface::resize(int width, int height) {
    // Keeps the current pixel format, or takes RGBA8 if no output has been made yet. The instance
    // itself is kept and only told the new size.
    if (!surface_.createOutput(width, height, surface_.output().format ? surface_.output().format : GL_RGBA8))
        return ffgl::kFail;
    return instance_.resize(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

}  // namespace hostkit
