// fx/GlApi.h beside the system's GL header: included after it (the order a
// host's code would use), and every constant of the framework equal to the
// system's. Checked when this file compiles.
#include <GL/glcorearb.h>

#include "fx/GlApi.h"

namespace {

namespace glc = fx::glc;

// The other constants drop the GL_ prefix; this one also reorders the words, since a plain
// NO_ERROR would be replaced by the Windows macro of that name.
static_assert(glc::NO_GL_ERROR == GL_NO_ERROR);
// Only values are compared. GL_ZERO and GL_NO_ERROR are both 0, so mixing up those two would still
// compile.
static_assert(glc::ZERO == GL_ZERO);
static_assert(glc::ONE == GL_ONE);
static_assert(glc::TRIANGLES == GL_TRIANGLES);
static_assert(glc::ONE_MINUS_SRC_COLOR == GL_ONE_MINUS_SRC_COLOR);
static_assert(glc::ONE_MINUS_SRC_ALPHA == GL_ONE_MINUS_SRC_ALPHA);
static_assert(glc::BLEND == GL_BLEND);
static_assert(glc::VIEWPORT == GL_VIEWPORT);
// GL's default alignment is 4: a tightly packed RGB row of 3 pixels, 9 bytes, would be read as 12
// unless this is set to 1.
static_assert(glc::UNPACK_ALIGNMENT == GL_UNPACK_ALIGNMENT);
static_assert(glc::MAX_TEXTURE_SIZE == GL_MAX_TEXTURE_SIZE);
static_assert(glc::TEXTURE_2D == GL_TEXTURE_2D);
static_assert(glc::UNSIGNED_BYTE == GL_UNSIGNED_BYTE);
static_assert(glc::FLOAT == GL_FLOAT);
// The buffer selector glClearBufferfv takes, with the draw buffer's index beside it;
// COLOR_ATTACHMENT0 is not accepted there.
static_assert(glc::COLOR == GL_COLOR);
static_assert(glc::RED == GL_RED);
static_assert(glc::RGBA == GL_RGBA);
static_assert(glc::EXTENSIONS == GL_EXTENSIONS);
static_assert(glc::NEAREST == GL_NEAREST);
static_assert(glc::LINEAR == GL_LINEAR);
// Valid as a minifying filter only; GL rejects it for TEXTURE_MAG_FILTER.
static_assert(glc::LINEAR_MIPMAP_LINEAR == GL_LINEAR_MIPMAP_LINEAR);
static_assert(glc::TEXTURE_MAG_FILTER == GL_TEXTURE_MAG_FILTER);
static_assert(glc::TEXTURE_MIN_FILTER == GL_TEXTURE_MIN_FILTER);
static_assert(glc::TEXTURE_WRAP_S == GL_TEXTURE_WRAP_S);
static_assert(glc::TEXTURE_WRAP_T == GL_TEXTURE_WRAP_T);
static_assert(glc::FUNC_ADD == GL_FUNC_ADD);
static_assert(glc::RGBA8 == GL_RGBA8);
static_assert(glc::TEXTURE_BINDING_2D == GL_TEXTURE_BINDING_2D);
static_assert(glc::CLAMP_TO_EDGE == GL_CLAMP_TO_EDGE);
// A core profile lists extensions through glGetStringi, with indices from 0 to this count less
// one.
static_assert(glc::NUM_EXTENSIONS == GL_NUM_EXTENSIONS);
static_assert(glc::RG == GL_RG);
static_assert(glc::R8 == GL_R8);
static_assert(glc::RG8 == GL_RG8);
static_assert(glc::R16F == GL_R16F);
static_assert(glc::R32F == GL_R32F);
static_assert(glc::RG16F == GL_RG16F);
static_assert(glc::RG32F == GL_RG32F);
// Texture units are consecutive: unit 3 is TEXTURE0 + 3. Querying ACTIVE_TEXTURE returns that sum,
// not the bare index.
static_assert(glc::TEXTURE0 == GL_TEXTURE0);
static_assert(glc::ACTIVE_TEXTURE == GL_ACTIVE_TEXTURE);
static_assert(glc::RGBA32F == GL_RGBA32F);
static_assert(glc::RGBA16F == GL_RGBA16F);
static_assert(glc::ARRAY_BUFFER == GL_ARRAY_BUFFER);
static_assert(glc::FRAGMENT_SHADER == GL_FRAGMENT_SHADER);
static_assert(glc::VERTEX_SHADER == GL_VERTEX_SHADER);
static_assert(glc::COMPILE_STATUS == GL_COMPILE_STATUS);
static_assert(glc::LINK_STATUS == GL_LINK_STATUS);
static_assert(glc::TEXTURE_2D_ARRAY == GL_TEXTURE_2D_ARRAY);
static_assert(glc::TEXTURE_BINDING_2D_ARRAY == GL_TEXTURE_BINDING_2D_ARRAY);
static_assert(glc::FRAMEBUFFER_BINDING == GL_FRAMEBUFFER_BINDING);
// Completeness is a nonzero code of its own; glCheckFramebufferStatus returns 0 on an error, so
// testing for nonzero is not enough.
static_assert(glc::FRAMEBUFFER_COMPLETE == GL_FRAMEBUFFER_COMPLETE);
static_assert(glc::COLOR_ATTACHMENT0 == GL_COLOR_ATTACHMENT0);
static_assert(glc::COLOR_ATTACHMENT1 == GL_COLOR_ATTACHMENT1);
static_assert(glc::FRAMEBUFFER == GL_FRAMEBUFFER);
// The KHR pair belongs to the parallel shader compile extension, so the GL header must define its
// macros for this to compile.
static_assert(glc::MAX_SHADER_COMPILER_THREADS_KHR == GL_MAX_SHADER_COMPILER_THREADS_KHR);
static_assert(glc::COMPLETION_STATUS_KHR == GL_COMPLETION_STATUS_KHR);

}  // namespace
