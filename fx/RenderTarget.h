// GL resources of a pass: textures and render targets. All are plain values:
// constructing or destroying the C++ object makes no GL call; their GL objects
// go only through the explicit release operations, called while the context is
// current.
#pragma once

#include "fx/GlApi.h"

#include <cassert>
#include <cstdint>
#include <vector>

namespace fx {

struct Texture {
    GLuint id = 0;
    int32_t width = 0;
    int32_t height = 0;
    GLenum internalFormat = 0;

    ~Texture() { assert(id == 0 && "Texture released without destroy()"); }

    // True when no GL error is pending afterwards. Overwrites the fields
    // without releasing a texture held before.
    bool create(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap, const void* pixels,
                GLenum pixelFormat, GLenum pixelType, bool mipmaps);
    bool recreate(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap, const void* pixels,
                  GLenum pixelFormat, GLenum pixelType, bool mipmaps);
    void destroy();
};

struct RenderTarget {
    GLuint framebuffer = 0;
    Texture color;

    ~RenderTarget() { assert(framebuffer == 0 && "RenderTarget released without destroy()"); }

    bool create(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap);
    // Re-creates when size or format differ (filter and wrap are not
    // compared); true when it re-created or tried to.
    bool ensure(int32_t w, int32_t h, GLenum format, GLenum filter, GLenum wrap);
    void destroy();
};

struct DualRenderTarget {
    GLuint framebuffer = 0;
    Texture color0;
    Texture color1;

    ~DualRenderTarget() { assert(framebuffer == 0 && "DualRenderTarget released without destroy()"); }

    bool ensure(int32_t w, int32_t h, GLenum format0, GLenum format1, GLenum filter, GLenum wrap);
    void destroy();
};

struct LayeredRenderTarget {
    GLuint texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t layers = 0;
    GLenum internalFormat = 0;
    std::vector<GLuint> framebuffers;

    ~LayeredRenderTarget() { assert(texture == 0 && "LayeredRenderTarget released without destroy()"); }

    bool ensure(int32_t w, int32_t h, int32_t layerCount, GLenum format);
    void destroy();
    void bindLayer(int32_t layer) const;
};

}  // namespace fx
