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

    // The general build of "dither_main" draws every look; a look's own
    // build, where one is ready, draws the same pixels faster.
    fx::ShaderProgram& mainProgramFor(const ResolvedLook& look, bool shimmer, bool effectOnly);
    std::vector<int32_t> styleLookKeys() const;

    fx::ShaderProgram cellProgram{resources::commonLibrary()};
    fx::ShaderProgram meltProgram{resources::commonLibrary()};
    fx::ShaderProgram mainProgram{resources::commonLibrary()};
    LookPrograms lookPrograms;
    fx::RenderTarget cellTarget;
    fx::RenderTarget meltTarget;
    fx::Texture atlasTexture;
    std::vector<float> charCodes;
    int32_t charCodesSet = -1;
    bool targetFailureReported = false;  // said once per spell of failing frames
};

}  // namespace rezodi
