// The Rezodi effect: pixel-art, ASCII, waveform, halftone and hatched looks
// drawn in three passes (cell average, melt streaks, final look) per frame.
#pragma once

#include "dither/LookPrograms.h"
#include "dither/Resources.h"
#include "dither/Styles.h"
#include "fx/FxPlugin.h"
#include "fx/RenderTarget.h"
#include "fx/ShaderProgram.h"

#include <array>
#include <cstdint>
#include <vector>

namespace rezodi {

struct Grid {
    int32_t cols = 0;
    int32_t rows = 0;
};

// Cells per axis for an output size: "Resolution" sets the rows, the
// columns follow the output's shape (character cells are narrower).
Grid gridSize(int32_t outputWidth, int32_t outputHeight, float resolution, int32_t mode);

// The glyph atlas's level of detail for a frame. A glyph's scale is the
// same over the whole frame, so this is the level that the derivatives of the
// continuous grid position give every pixel: log2 of the atlas texels per
// output pixel along the axis that squeezes a glyph most, with log2 as
// llvmpipe approximates it when it samples at explicit gradients.
float atlasLevel(const Grid& grid, int32_t outputWidth, int32_t outputHeight, int32_t atlasWidth, int32_t atlasHeight);

class Rezodi : public fx::FxPlugin {
public:
    Rezodi();
    ~Rezodi() override = default;

    LookControls lookControls() const;

protected:
    bool onInitGL() override;
    void onDeinitGL() override;
    bool onRender(const fx::FrameContext& frame) override;

private:
    int32_t pStyle, pMode, pResolution, pContrast, pBrightness, pColorMode, pCharacterSet, pPixelGap, pInvert,
        pTransparent, pColorsUsed, pColorDark, pColorMid, pColorLight, pColorTop, pGlitch, pGlitchSpeed, pRgbSplit,
        pMelt, pScanlines, pShimmer, pMix;

    // A look's own build of "dither_main" where one is ready, else its
    // family's stand-in or the general build: all draw the same pixels.
    fx::ShaderProgram& mainProgramFor(const ResolvedLook& look, bool shimmer, bool effectOnly);
    std::vector<int32_t> styleLookKeys() const;
    void warmColdStandIn();
    void drawInput(const fx::FrameContext& frame, const ResolvedLook& look, bool shimmer);
    bool blitInput(const fx::FrameContext& frame);
    bool blitCopies(const fx::FrameContext& frame);

    // The programs, shared with the other instances of the GL context.
    LookPrograms lookPrograms;
    float lastStyle = -1.0f;  // "Style" of the frame before
    int styleFrames = 0;      // frames in a row with that style, up to LookPrograms::kHeldFrames
    fx::RenderTarget cellTarget;
    fx::RenderTarget meltTarget;
    fx::Texture atlasTexture;
    std::vector<float> charCodes;
    int32_t charCodesSet = -1;
    bool targetFailureReported = false;  // said once per spell of failing frames
    // "Mix" at 0 by a blit: a framebuffer that reads the host's input, and
    // whether the blit copies the texels unchanged for the last few inputs
    // and outputs looked at (hosts take turns with several: asked of GL only
    // for one not among them).
    GLuint inputReader = 0;
    struct BlitCheck {
        uint32_t texture = 0;
        GLuint framebuffer = 0;
        int32_t width = -1, height = -1;
        bool copies = false;
    };
    std::array<BlitCheck, 4> blitChecks{};
    int nextBlitCheck = 0;
};

}  // namespace rezodi
