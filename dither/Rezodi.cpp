#include "dither/Rezodi.h"

#include "dither/CharacterSets.h"
#include "dither/LookVocabulary.h"
#include "dither/Resources.h"
#include "fx/GlApi.h"
#include "fx/Image.h"
#include "host/PluginBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace rezodi {

namespace glc = fx::glc;
using fx::gl;

namespace {

constexpr float kCharacterCellShape = 0.62f;  // character cells: width / height on the output
constexpr int32_t kMinCells = 8;

// The option labels of a table whose rows have a label, in its order.
template <class Rows>
std::vector<const char*> labelsOf(const Rows& rows) {
    std::vector<const char*> labels;
    for (const auto& row : rows) labels.push_back(row.label);
    return labels;
}

std::vector<const char*> styleLabels() {
    std::vector<const char*> labels;
    for (const StylePreset& s : kStyles) labels.push_back(s.name);
    return labels;
}

uint32_t createInstance(ffgl::CFFGLPlugin** out) {
    if (!out) return ffgl::kFail;
    try {
        *out = new Rezodi();  // a throwing constructor frees the memory itself
        return ffgl::kSuccess;
    } catch (...) {
        *out = nullptr;
        return ffgl::kFail;
    }
}

// Built before the host can make any request, released at unload.
const ffgl::CFFGLPluginInfo pluginInfo(createInstance, "KWBN", "Tarvix Rezodi", 2, 1, 1, 0, ffgl::kPluginTypeEffect,
                                       "Pixel-art, ASCII, waveform and halftone dithering with glitch, melt and "
                                       "18 styles.",
                                       "");

}  // namespace

Grid gridSize(int32_t outputWidth, int32_t outputHeight, float resolution, int32_t mode) {
    const float aspect = outputHeight > 0 ? static_cast<float>(outputWidth) / static_cast<float>(outputHeight) : 1.0f;
    const float k = mode == kCharacters ? kCharacterCellShape : 1.0f;
    const double rowsRaw = std::round(resolution);
    const double colsRaw = std::round(aspect * resolution / k);
    // Clamp in double before converting: a freak output shape must not
    // overflow the integer conversion.
    const auto bound = [](double raw, int32_t output) {
        return static_cast<int32_t>(std::min(std::max(raw, static_cast<double>(kMinCells)), static_cast<double>(output)));
    };
    return {bound(colsRaw, outputWidth), bound(rowsRaw, outputHeight)};
}

float atlasLevel(const Grid& grid, int32_t outputWidth, int32_t outputHeight, int32_t atlasWidth,
                 int32_t atlasHeight) {
    if (outputWidth <= 0 || outputHeight <= 0) return 0.0f;
    // Atlas texels per output pixel along each axis: a glyph cell of the
    // atlas is stretched over a grid cell.
    const float across = static_cast<float>(grid.cols) * (static_cast<float>(atlasWidth) / kAtlasColumns) /
                         static_cast<float>(outputWidth);
    const float down = static_cast<float>(grid.rows) * (static_cast<float>(atlasHeight) / kAtlasRows) /
                       static_cast<float>(outputHeight);
    const float rho2 = std::max(across * across, down * down);
    if (!(rho2 > 0.0f)) return 0.0f;
    // log2(rho) = log2(rho^2) / 2, with log2 taken as exponent plus mantissa
    // (exact at powers of two, linear between them), as llvmpipe takes it.
    int exponent = 0;
    const float mantissa = std::frexp(rho2, &exponent);  // rho2 = mantissa * 2^exponent, mantissa in [0.5, 1)
    return 0.5f * (static_cast<float>(exponent - 2) + 2.0f * mantissa);
}

Rezodi::Rezodi() {
    charCodes.reserve(kMaxRampLength);
    pStyle = params.addOptionParameter("Style", styleLabels(), 0, "Look");
    pMode = params.addOptionParameter("Mode", labelsOf(kModes), 0, "Look");
    pResolution = params.addFloatParameter("Resolution", 150.0f, 24.0f, 600.0f, "Look");
    pContrast = params.addFloatParameter("Contrast", 1.15f, 0.2f, 3.0f, "Look");
    pBrightness = params.addFloatParameter("Brightness", 0.0f, -0.6f, 0.6f, "Look");
    pColorMode = params.addOptionParameter("Color Mode", labelsOf(kColorModes), 0, "Look");
    pCharacterSet = params.addOptionParameter("Character Set", labelsOf(kCharacterSets), 0, "Look");
    pPixelGap = params.addFloatParameter("Pixel Gap", 0.0f, 0.0f, 1.0f, "Look");
    pInvert = params.addBoolParameter("Invert", false, "Look");
    pTransparent = params.addBoolParameter("Transparent BG", false, "Look");
    pColorsUsed = params.addFloatParameter("Colors Used", 4.0f, 2.0f, 4.0f, "Custom Colors");
    pColorDark = params.addColorParameter("Color Dark", 0.0f, 0.0f, 0.0f, "Custom Colors");
    pColorMid = params.addColorParameter("Color Mid", 0.35f, 0.35f, 0.35f, "Custom Colors");
    pColorLight = params.addColorParameter("Color Light", 0.7f, 0.7f, 0.7f, "Custom Colors");
    pColorTop = params.addColorParameter("Color Top", 1.0f, 1.0f, 1.0f, "Custom Colors");
    pGlitch = params.addFloatParameter("Glitch", 0.0f, 0.0f, 1.0f, "Glitch");
    pGlitchSpeed = params.addFloatParameter("Glitch Speed", 0.4f, 0.0f, 1.0f, "Glitch");
    pRgbSplit = params.addFloatParameter("RGB Split", 0.0f, 0.0f, 1.0f, "Glitch");
    pMelt = params.addFloatParameter("Melt", 0.0f, 0.0f, 1.0f, "Glitch");
    pScanlines = params.addFloatParameter("Scanlines", 0.0f, 0.0f, 1.0f, "Glitch");
    pShimmer = params.addFloatParameter("Shimmer", 0.0f, 0.0f, 1.0f, "Glitch");
    pMix = params.addFloatParameter("Mix", 1.0f, 0.0f, 1.0f, "Output");
    params.finishParameters();
}

LookControls Rezodi::lookControls() const {
    LookControls c;
    c.style = params.value(pStyle);
    c.mode = params.value(pMode);
    c.colorMode = params.value(pColorMode);
    c.charSet = params.value(pCharacterSet);
    c.colorsUsed = params.value(pColorsUsed);
    const int32_t colors[4] = {pColorDark, pColorMid, pColorLight, pColorTop};
    for (std::size_t i = 0; i < 4; ++i)
        for (int32_t ch = 0; ch < 3; ++ch) c.palette[i][static_cast<std::size_t>(ch)] = params.value(colors[i] + ch);
    c.melt = params.value(pMelt);
    c.glitch = params.value(pGlitch);
    c.gap = params.value(pPixelGap);
    c.scan = params.value(pScanlines);
    return c;
}

bool Rezodi::onInitGL() {
    lastStyle = -1.0f;
    styleFrames = 0;
    if (!lookPrograms.attach(effectSources())) return false;
    if (lookPrograms.compiler() == Compiler::Background) lookPrograms.prepare(styleLookKeys());

    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    if (!fx::decodeImage(resources::glyphAtlasPng(), static_cast<int32_t>(resources::glyphAtlasPngSize()), 1, pixels,
                         width, height))
        return false;
    return atlasTexture.recreate(width, height, glc::R8, glc::LINEAR, glc::CLAMP_TO_EDGE, pixels.data(), glc::RED,
                                 glc::UNSIGNED_BYTE, true);
}

void Rezodi::onDeinitGL() {
    if (inputReader) gl.glDeleteFramebuffers(1, &inputReader);
    inputReader = 0;
    blitChecks = {};
    nextBlitCheck = 0;
    lookPrograms.detach();
    cellTarget.destroy();
    meltTarget.destroy();
    atlasTexture.destroy();
}

namespace {

LookSwitches switchesOf(const ResolvedLook& look, bool shimmer, bool effectOnly) {
    LookSwitches s;
    s.mode = look.mode;
    s.colorMode = look.colorMode;
    s.melt = look.melt > kOnThreshold;
    s.scan = look.scan > kOnThreshold;
    s.shimmer = shimmer;
    s.effectOnly = effectOnly;
    return s;
}

}  // namespace

fx::ShaderProgram& Rezodi::mainProgramFor(const ResolvedLook& look, bool shimmer, bool effectOnly) {
    // A Style picked after the one before was held is a deliberate choice,
    // worth its build at once, and so is an instance's first look (a layer
    // added), which would otherwise wait for its build with programs the
    // driver has not compiled either; a Style knob swept through the list
    // passes each for a frame, and a swept Mode is no choice of a look.
    const float style = params.value(pStyle);
    const bool chosen = lastStyle < 0.0f || (style != lastStyle && styleFrames >= LookPrograms::kHeldFrames);
    if (style != lastStyle) styleFrames = 0;
    lastStyle = style;
    styleFrames = std::min(styleFrames + 1, LookPrograms::kHeldFrames);

    const int32_t key = lookKey(switchesOf(look, shimmer, effectOnly));
    fx::ShaderProgram* own = lookPrograms.programFor(key, chosen);
    return own ? *own : lookPrograms.standIn(key);
}

// A stand-in the driver has not compiled yet, drawn on the output's first
// pixel (the main pass covers it) with the frame's textures and framebuffer,
// so that the driver compiles it now, in a steady frame, and not in a frame
// of a later knob sweep.
void Rezodi::warmColdStandIn() {
    fx::ShaderProgram* cold = lookPrograms.takeColdStandIn();
    if (!cold) return;
    renderState.bindOutput(1, 1);
    cold->use();
    cold->setInt("uIn", kInputUnit);
    cold->setInt("uCell", kCellUnit);
    cold->setInt("uMeltTex", kMeltUnit);
    cold->setInt("uChars", kCharsUnit);
    renderState.drawFullscreen();
}

// The looks of the ready styles with the other controls as they stand.
std::vector<int32_t> Rezodi::styleLookKeys() const {
    std::vector<int32_t> keys;
    LookControls controls = lookControls();
    const bool shimmer = params.value(pShimmer) > 0.0f;
    const bool effectOnly = params.value(pMix) == 1.0f;
    for (int32_t style = 0; style < kStyleCount; ++style) {
        controls.style = static_cast<float>(style);
        keys.push_back(lookKey(switchesOf(resolveLook(controls), shimmer, effectOnly)));
    }
    return keys;
}

// "Mix" at 0 blends the whole effect away: the picture is the input, so it
// is copied and no pass of the effect is drawn. The look is still asked for,
// so that a Style chosen meanwhile is built as it would be, ready when the
// mix rises.
void Rezodi::drawInput(const fx::FrameContext& frame, const ResolvedLook& look, bool shimmer) {
    mainProgramFor(look, shimmer, false);
    fx::ShaderProgram& copy = lookPrograms.copy();
    renderState.bindTexture(kInputUnit, frame.inputTexture, glc::TEXTURE_2D);
    renderState.unbindAtEnd(kCharsUnit);
    renderState.bindOutput(frame.outputWidth, frame.outputHeight);
    if (blitInput(frame)) return;
    copy.use();
    copy.setInt("uIn", kInputUnit);
    copy.setVec2("uMaxUV", frame.maxU, frame.maxV);
    renderState.drawFullscreen();
}

// A picture of the output's size is copied texel for texel by a blit, which
// a driver runs as a plain copy (llvmpipe: one memcpy, where the copy pass
// ran a fragment shader on every pixel on all its threads). Where the blit
// would not give the texels unchanged (see blitCopies), the copy pass draws.
bool Rezodi::blitInput(const fx::FrameContext& frame) {
    if (frame.inputWidth != frame.outputWidth || frame.inputHeight != frame.outputHeight || !blitCopies(frame))
        return false;
    if (!inputReader) gl.glGenFramebuffers(1, &inputReader);
    gl.glBindFramebuffer(glc::READ_FRAMEBUFFER, inputReader);
    gl.glFramebufferTexture2D(glc::READ_FRAMEBUFFER, glc::COLOR_ATTACHMENT0, glc::TEXTURE_2D, frame.inputTexture, 0);
    gl.glBlitFramebuffer(0, 0, frame.inputWidth, frame.inputHeight, 0, 0, frame.outputWidth, frame.outputHeight,
                         glc::COLOR_BUFFER_BIT, glc::NEAREST);
    // Our framebuffer keeps no hold on the host's texture; the frame's end
    // binds the host's framebuffer for reading and drawing again.
    gl.glFramebufferTexture2D(glc::READ_FRAMEBUFFER, glc::COLOR_ATTACHMENT0, glc::TEXTURE_2D, 0, 0);
    return true;
}

// Whether the blit copies the input's texels into the host's framebuffer as
// the copy pass would: an 8-bit input (a blit does not decode sRGB as
// sampling does), a single-sampled framebuffer of our own kind to draw
// into (no sRGB, no integers, drawing to its first attachment). Asked of GL
// once for each input, framebuffer and size, the answers being state the
// driver keeps, not work it waits for.
bool Rezodi::blitCopies(const fx::FrameContext& frame) {
    const GLuint host = renderState.hostFramebuffer;
    for (const BlitCheck& c : blitChecks)
        if (c.texture == frame.inputTexture && c.framebuffer == host && c.width == frame.inputWidth &&
            c.height == frame.inputHeight)
            return c.copies;
    BlitCheck& blitCheck = blitChecks[nextBlitCheck];
    nextBlitCheck = (nextBlitCheck + 1) % static_cast<int>(blitChecks.size());
    blitCheck = {frame.inputTexture, host, frame.inputWidth, frame.inputHeight, false};
    if (host == 0 || frame.inputTexture == 0) return false;  // the host's window: left to the copy pass
    GLint format = 0;
    gl.glGetTexLevelParameteriv(glc::TEXTURE_2D, 0, glc::TEXTURE_INTERNAL_FORMAT, &format);  // bound on the input unit
    if (format != static_cast<GLint>(glc::RGBA8) && format != static_cast<GLint>(glc::RGBA)) return false;
    GLint samples = 1, drawBuffer = 0, object = 0;
    gl.glGetIntegerv(glc::SAMPLE_BUFFERS, &samples);
    gl.glGetIntegerv(glc::DRAW_BUFFER0, &drawBuffer);
    gl.glGetFramebufferAttachmentParameteriv(glc::DRAW_FRAMEBUFFER, glc::COLOR_ATTACHMENT0,
                                             glc::FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &object);
    if (samples != 0 || drawBuffer != static_cast<GLint>(glc::COLOR_ATTACHMENT0) || object == glc::NONE) return false;
    GLint encoding = 0, type = 0;
    gl.glGetFramebufferAttachmentParameteriv(glc::DRAW_FRAMEBUFFER, glc::COLOR_ATTACHMENT0,
                                             glc::FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    gl.glGetFramebufferAttachmentParameteriv(glc::DRAW_FRAMEBUFFER, glc::COLOR_ATTACHMENT0,
                                             glc::FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &type);
    blitCheck.copies = encoding == static_cast<GLint>(glc::LINEAR) && type != static_cast<GLint>(glc::INT) &&
                       type != static_cast<GLint>(glc::UNSIGNED_INT);
    return blitCheck.copies;
}

bool Rezodi::onRender(const fx::FrameContext& frame) {
    // A viewport beyond the signed range is a host error; draw nothing.
    if (frame.outputWidth <= 0 || frame.outputHeight <= 0) return true;
    const ResolvedLook look = resolveLook(lookControls());
    const float shimmer = params.value(pShimmer);
    const float mix = params.value(pMix);
    if (mix == 0.0f) {
        drawInput(frame, look, shimmer > 0.0f);
        return true;
    }
    const Grid grid = gridSize(frame.outputWidth, frame.outputHeight, params.value(pResolution), look.mode);
    const auto cols = static_cast<float>(grid.cols);
    const auto rows = static_cast<float>(grid.rows);
    const auto time = static_cast<float>(frame.time);
    const bool meltOn = look.melt > kOnThreshold;

    // A target that could not be made stays empty and is tried again by the
    // next frame; this one is not drawn, since its passes would read nothing.
    cellTarget.ensure(grid.cols, grid.rows, glc::RGBA16F, glc::NEAREST, glc::CLAMP_TO_EDGE);
    if (meltOn) meltTarget.ensure(grid.cols, grid.rows, glc::R16F, glc::LINEAR, glc::CLAMP_TO_EDGE);
    if (cellTarget.framebuffer == 0 || (meltOn && meltTarget.framebuffer == 0)) {
        if (!targetFailureReported)
            std::fprintf(stderr, "[Tarvix] render target %dx%d could not be made; frames fail until it can\n",
                         grid.cols, grid.rows);
        targetFailureReported = true;
        return false;
    }
    targetFailureReported = false;

    fx::ShaderProgram& cellProgram = lookPrograms.cell();
    renderState.bindTarget(cellTarget);
    cellProgram.use();
    renderState.bindTexture(kInputUnit, frame.inputTexture, glc::TEXTURE_2D);
    cellProgram.setInt("uIn", kInputUnit);
    cellProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
    cellProgram.setVec2("uGrid", cols, rows);
    cellProgram.setFloat("uTime", time);
    cellProgram.setFloat("uGlitch", look.glitch);
    cellProgram.setFloat("uGlitchSpeed", params.value(pGlitchSpeed));
    cellProgram.setFloat("uSplit", params.value(pRgbSplit));
    cellProgram.setFloat("uContrast", params.value(pContrast));
    cellProgram.setFloat("uBright", params.value(pBrightness));
    cellProgram.setInt("uInvert", params.value(pInvert) > 0.5f ? 1 : 0);
    renderState.drawFullscreen();

    if (meltOn) {
        fx::ShaderProgram& meltProgram = lookPrograms.melt();
        renderState.bindTarget(meltTarget);
        meltProgram.use();
        renderState.bindTexture(kInputUnit, cellTarget.color.id, glc::TEXTURE_2D);
        meltProgram.setInt("uCell", kInputUnit);  // the melt pass's only input
        meltProgram.setVec2("uGrid", cols, rows);
        meltProgram.setFloat("uMelt", look.melt);
        meltProgram.setFloat("uTime", time);
        renderState.drawFullscreen();
    }

    if (look.charSet != charCodesSet) {
        charCodesSet = look.charSet;
        buildCharCodes(look.charSet, charCodes);
    }

    fx::ShaderProgram& mainPass = mainProgramFor(look, shimmer > 0.0f, mix == 1.0f);
    renderState.bindTexture(kInputUnit, frame.inputTexture, glc::TEXTURE_2D);
    renderState.bindTexture(kCellUnit, cellTarget.color.id, glc::TEXTURE_2D);
    renderState.bindTexture(kMeltUnit, meltOn ? meltTarget.color.id : cellTarget.color.id, glc::TEXTURE_2D);
    renderState.bindTexture(kCharsUnit, atlasTexture.id, glc::TEXTURE_2D);
    warmColdStandIn();
    renderState.bindOutput(frame.outputWidth, frame.outputHeight);
    mainPass.use();
    mainPass.setInt("uIn", kInputUnit);
    mainPass.setInt("uCell", kCellUnit);
    mainPass.setInt("uMeltTex", kMeltUnit);
    mainPass.setInt("uChars", kCharsUnit);
    mainPass.setVec2("uMaxUV", frame.maxU, frame.maxV);
    mainPass.setVec2("uGrid", cols, rows);
    mainPass.setVec2("uOut", static_cast<float>(frame.outputWidth), static_cast<float>(frame.outputHeight));
    mainPass.setInt("uMode", look.mode);
    mainPass.setVec3Array("uPal", 4, look.palette[0].data());
    mainPass.setInt("uLevels", look.levels);
    mainPass.setInt("uColorMode", look.colorMode);
    mainPass.setFloat("uGap", look.gap);
    mainPass.setFloat("uScan", look.scan);
    mainPass.setFloat("uShimmer", shimmer);
    mainPass.setFloat("uTime", time);
    mainPass.setFloat("uMelt", look.melt);
    mainPass.setFloat("uMix", mix);
    mainPass.setInt("uTransparent", params.value(pTransparent) > 0.5f ? 1 : 0);
    mainPass.setFloatArray("uCharIdx", static_cast<int>(charCodes.size()), charCodes.data());
    mainPass.setInt("uCharCount", static_cast<int>(charCodes.size()));
    mainPass.setFloat("uCharLod", atlasLevel(grid, frame.outputWidth, frame.outputHeight, atlasTexture.width,
                                             atlasTexture.height));
    renderState.drawFullscreen();
    return true;
}

}  // namespace rezodi
