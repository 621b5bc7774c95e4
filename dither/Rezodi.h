// The Rezodi effect: pixel-art, ASCII, waveform, halftone and hatched looks
// drawn in three passes (cell average, melt streaks, final look) per frame.
#pragma once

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
    void onRender(const fx::FrameContext& frame) override;

private:
    int32_t pStyle, pMode, pResolution, pContrast, pBrightness, pColorMode, pCharacterSet, pPixelGap, pInvert,
        pTransparent, pColorsUsed, pColorDark, pColorMid, pColorLight, pColorTop, pGlitch, pGlitchSpeed, pRgbSplit,
        pMelt, pScanlines, pShimmer, pMix;

    // A build of "dither_main" for one look: mode, colour mode and the melt,
    // scanline, shimmer and mix switches fixed (see dither_main.frag), so
    // that llvmpipe, which runs every uniform branch, does only that look's
    // work. Made in the first frame of the look; the least recently drawn
    // build makes room when all slots are taken. mainProgram, the general
    // build, draws the same picture for a look whose build failed, and for
    // new looks while more than kBuildsPerWindow builds would fall into
    // kBuildWindow frames: controls that change the look in every frame
    // would otherwise compile a program in every frame. Such a look is built
    // in its first frame that the window allows.
    struct LookProgram {
        fx::ShaderProgram program;
        int32_t look = -1;      // key of the look (see mainProgramFor), -1 for none
        uint64_t lastUsed = 0;  // lookClock when it last drew, 0 for an empty slot
    };
    static constexpr std::size_t kLookSlots = 16;  // more than the styles' distinct looks
    static constexpr std::size_t kLookKeys = 10 * 3 * 2 * 2 * 2 * 2;
    static constexpr std::size_t kBuildsPerWindow = 8;
    static constexpr uint64_t kBuildWindow = 60;
    fx::ShaderProgram& mainProgramFor(const ResolvedLook& look, bool shimmer, bool effectOnly);

    fx::ShaderProgram cellProgram;
    fx::ShaderProgram meltProgram;
    fx::ShaderProgram mainProgram;
    std::array<LookProgram, kLookSlots> lookPrograms;
    std::array<bool, kLookKeys> lookFailed{};
    uint64_t lookClock = 0;                               // frames drawn since the GL initialisation
    std::array<uint64_t, kBuildsPerWindow> buildTimes{};  // lookClock of the latest builds, a ring
    std::size_t nextBuild = 0;                            // the ring's oldest entry
    fx::RenderTarget cellTarget;
    fx::RenderTarget meltTarget;
    fx::Texture atlasTexture;
    std::vector<float> charCodes;
    int32_t charCodesSet = -1;
};

}  // namespace rezodi
