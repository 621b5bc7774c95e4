#version 410 core
//#include common

// Draws the finished picture, one fragment per output pixel: looks up the
// pixel's cell, turns its brightness into a palette level (dither modes) or a
// coverage pattern (pattern modes), colours it, lays melt streaks and
// scanlines over it and mixes the result with the untouched input.
//
// Every branch below depends on uniforms only, so all pixels of a frame take
// the same path, which also keeps the screen-space derivative of the
// halftone look well defined. A GPU skips the inactive looks;
// llvmpipe runs every branch under a lane mask, so work that looks share is
// done once outside them, and the effect draws with a build of this source
// made for the look at hand (see the switches below). The effect defines the
// names MODE_*, COLOR_*, FAMILY_*, PATTERN_MODE(m), ON_THRESHOLD,
// MAX_CHARACTERS, ATLAS_COLUMNS and ATLAS_ROWS (the glyph atlas's cells) after
// the version line.

in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;       // host input, premultiplied
uniform sampler2D uCell;     // straight colour per cell, alpha = coverage
uniform sampler2D uMeltTex;  // streak strength in red; read only while uMelt > ON_THRESHOLD
uniform sampler2D uChars;    // glyph atlas, coverage in red
uniform vec2 uMaxUV;         // picture extent inside the input texture
uniform vec2 uGrid;          // columns, rows
uniform vec2 uOut;           // output size in pixels
uniform int uMode;           // MODE_* (the effect defines them)
uniform vec3 uPal[4];        // entry 0 is the darkest level and the background
uniform int uLevels;         // palette entries in use, 2 to 4
uniform int uColorMode;      // COLOR_*: palette, cell colour, palette + strong reds
uniform float uGap;
uniform float uScan;
uniform float uShimmer;
uniform float uTime;
uniform float uMelt;
uniform float uMix;
uniform int uTransparent;
uniform float uCharIdx[MAX_CHARACTERS];  // atlas cell of each character, darkest first
uniform int uCharCount;
uniform float uCharLod;      // atlas level of detail, the same for every pixel of a frame

// The switches of a look. A build for one look defines them after the version
// line (REZODI_MODE 0-9, REZODI_COLOR_MODE 0-2, REZODI_MELT, REZODI_SCAN,
// REZODI_SHIMMER and REZODI_EFFECT_ONLY 0 or 1), and holds only the work of
// that look; the general build reads each switch from its uniform. A
// stand-in defines REZODI_FAMILY (FAMILY_*) with every switch but the mode,
// and holds the work of that family's modes. The effect picks the build from the same values it sends
// as uniforms, so all draw alike.
#ifdef REZODI_MODE
#define MODE REZODI_MODE
#elif defined(REZODI_FAMILY) && REZODI_FAMILY == FAMILY_CHARACTERS
#define MODE MODE_CHARACTERS
#else
#define MODE uMode
#endif
#ifdef REZODI_COLOR_MODE
#define COLOR_MODE REZODI_COLOR_MODE
#else
#define COLOR_MODE uColorMode
#endif
#ifdef REZODI_MELT
#define MELT_ON (REZODI_MELT == 1)
#else
#define MELT_ON (uMelt > ON_THRESHOLD)
#endif
#ifdef REZODI_SCAN
#define SCAN_ON (REZODI_SCAN == 1)
#else
#define SCAN_ON (uScan > ON_THRESHOLD)
#endif
#ifdef REZODI_SHIMMER
#define SHIMMER_ON (REZODI_SHIMMER == 1)
#else
#define SHIMMER_ON (uShimmer > 0.0)
#endif
#ifdef REZODI_EFFECT_ONLY
#define EFFECT_ONLY (REZODI_EFFECT_ONLY == 1)
#else
#define EFFECT_ONLY (uMix == 1.0)
#endif

// The mode's family, as the effect sorts them.
int familyOf(int mode)
{
    if (mode == MODE_CHARACTERS)
        return FAMILY_CHARACTERS;
    return PATTERN_MODE(mode) ? FAMILY_PATTERN : FAMILY_DITHER;
}

// Pattern looks against dither looks; and whether the characters' atlas read
// is in this build at all.
#if defined(REZODI_FAMILY) && !defined(REZODI_MODE)
#define PATTERN_LOOK (REZODI_FAMILY != FAMILY_DITHER)
#define CHARACTERS_IN_BUILD (REZODI_FAMILY == FAMILY_CHARACTERS)
#else
#define PATTERN_LOOK PATTERN_MODE(MODE)
#define CHARACTERS_IN_BUILD true
#endif

// Highest palette index in use (levels - 1, at least 1).
float topLevel()
{
    return float(max(uLevels - 1, 1));
}

// Ordered-dither threshold of the standard recursive Bayer matrix, n = 4 or 8.
// The entry is assembled from the bits of the cell coordinate instead of read
// from a table (llvmpipe turns a dynamic table index into a select chain):
// each bit pair (x, y) adds 2 * (x ^ y) + y, the lowest pair weighted most
// (16, 4, 1 for 8x8; 4, 1 for 4x4, the even rows and columns of 8x8).
// Thresholds are centred in their slots, (entry + 0.5) / n^2, spread over 0..1.
float bayer(vec2 c, int n)
{
    ivec2 i = ivec2(c) & (n - 1); // mod(c, n) for whole c, negative ones too
    int v = i.x ^ i.y;
    if (n == 4) {
        int m = ((v & 1) << 3) | ((i.y & 1) << 2) | (v & 2) | ((i.y & 2) >> 1);
        return (float(m) + 0.5) / 16.0;
    }
    int m = ((v & 1) << 5) | ((i.y & 1) << 4)
          | ((v & 2) << 2) | ((i.y & 2) << 1)
          | ((v & 4) >> 1) | ((i.y & 4) >> 2);
    return (float(m) + 0.5) / 64.0;
}

// White hash noise minus its local mean, which pushes it towards high
// frequencies.
float blueNoise(vec2 c)
{
    float h = hash12(c);
    float n = (hash12(c + vec2(1.0, 0.0)) + hash12(c - vec2(1.0, 0.0))
             + hash12(c + vec2(0.0, 1.0)) + hash12(c - vec2(0.0, 1.0))) * 0.25;
    return clamp(0.5 + (h - n) * 1.7, 0.0, 1.0);
}

// uPal[int(clamp(idx, 0, 3))], the index clamped as an integer so that no
// value reads outside the array. One indexed read, not a select over all four
// entries: llvmpipe's compile time grows with every uniform a build reads,
// and a look build compiles in the frame that first draws it.
vec3 palette(float idx)
{
    return uPal[clamp(int(idx), 0, 3)];
}

// Palette index for brightness L: rises to the next level when the fraction
// between two levels reaches the threshold.
float quantize(float L, float thr)
{
    float n = topLevel();
    float x = clamp(L, 0.0, 1.0) * n;
    float i = floor(x);
    return min(i + step(thr, x - i), n);
}

// The same per channel, as levels 0, 1/n, ..., 1.
vec3 quantizeRGB(vec3 c, float thr)
{
    float n = topLevel();
    vec3 x = clamp(c, 0.0, 1.0) * n;
    vec3 i = floor(x);
    return min(i + step(vec3(thr), x - i), vec3(n)) / n;
}

// Where a pixel stands: its cell, its place inside the cell (0..1) and the
// continuous grid position; the cell's colour and coverage from the cell pass.
struct Cell {
    vec2 g;
    vec2 cell;
    vec2 f;
    vec4 cs;
    float L;
    float jitter;  // the cell's random amount in this shimmer step
    float tshift;  // the shimmer step, 0 without shimmer
};

Cell locate()
{
    Cell c;
    c.g = vUV * uGrid;
    c.cell = floor(c.g);
    c.f = fract(c.g);
    c.cs = texelFetch(uCell, ivec2(clamp(c.cell, vec2(0.0), uGrid - 1.0)), 0);
    c.L = luma(c.cs.rgb);
    // Shimmer steps 12 times a second, and not at all without shimmer; each
    // cell gets its own random amount per step (ordered dithers, characters).
    c.tshift = floor(uTime * 12.0) * step(ON_THRESHOLD, uShimmer);
    c.jitter = hash12(c.cell + c.tshift);
    return c;
}

// Dither looks: the cell's palette index by threshold, drawn as a lit square.
void ditherLook(Cell c, out float idx, out float thr, out float cover)
{
    thr = 0.5;
    if (MODE == MODE_BAYER_4X4)
        thr = bayer(c.cell, 4);
    else if (MODE == MODE_BAYER_8X8)
        thr = bayer(c.cell, 8);
    else if (MODE == MODE_BLUE_NOISE)
        thr = blueNoise(c.cell + c.tshift * uShimmer * 13.0);

    // Ordered modes: every cell's threshold wanders by its own amount.
    if (SHIMMER_ON && uShimmer > ON_THRESHOLD && MODE <= MODE_BAYER_8X8)
        thr = fract(thr + c.jitter * uShimmer * 0.5);

    idx = quantize(c.L, thr);

    // Lit square centred in the cell, 1 - 0.6 * gap cells wide.
    vec2 e = abs(c.f - 0.5) * 2.0;
    // Strictly outside the square is gap: a pixel centred exactly on a
    // cell border (e = 1) stays lit when there is no gap at all.
    cover = max(e.x, e.y) > 1.0 - uGap * 0.6 ? 0.0 : 1.0;
}

// Waveform bars (vertical) and scan lines (horizontal) are one look turned by
// 90 degrees: the axes are swapped instead of the code repeated.
float lineCover(Cell c, float Ls)
{
    bool bars = MODE == MODE_WAVEFORM_LINES;
    vec2 a = bars ? c.cell : c.cell.yx;
    float across = bars ? c.f.x : c.f.y;
    // Without shimmer the sway is zero (a finite sine times 0).
    float wob = SHIMMER_ON ? sin(a.y * 0.35 + uTime * 2.0 + a.x * 0.7) * 0.08 * uShimmer : 0.0;
    float w = Ls * (1.0 - uGap * 0.7);
    return step(abs(across - 0.5 + wob) * 2.0, w);
}

// Halftone dot whose area follows brightness, edge anti-aliased over 1.5
// pixels' change of d. Where that change vanishes the smoothstep edges
// coincide (undefined, NaN on some drivers), so the edge is hard there.
float dotCover(Cell c, float Ls)
{
    float r = sqrt(Ls) * 0.72 * (1.0 - uGap * 0.5);
    float d = length(c.f - 0.5);
    float aa = fwidth(d) * 1.5;
    if (r - aa < r + aa)
        return 1.0 - smoothstep(r - aa, r + aa, d);
    return d <= r ? 1.0 : 0.0;
}

// Character by brightness, jittered towards its neighbours by shimmer. The
// count is kept in 1..MAX_CHARACTERS so a bad value cannot index outside
// uCharIdx.
float characterCover(Cell c, float Ls)
{
    int last = clamp(uCharCount, 1, MAX_CHARACTERS) - 1;
    float fl = SHIMMER_ON && uShimmer > ON_THRESHOLD ? (c.jitter - 0.5) * 0.25 * uShimmer : 0.0;
    float k = clamp(Ls + fl, 0.0, 1.0) * float(last);
    int ci = int(floor(k + 0.5));
    // Atlas cells count row by row from the image's top-left cell. A code
    // is a whole number, so its column and row are split off as integers, and
    // the atlas's cells are constants: cheaper than mod() and divisions by a
    // uniform, to the same bits.
    int code = int(uCharIdx[clamp(ci, 0, last)]);
    vec2 at = vec2(float(code % ATLAS_COLUMNS), float(code / ATLAS_COLUMNS));
    vec2 auv = (vec2(at.x, float(ATLAS_ROWS - 1) - at.y) + c.f) / vec2(ATLAS_COLUMNS, ATLAS_ROWS);
    // One level for the whole frame, worked out by the effect from the cell
    // size: auv jumps at cell borders, so its own derivatives would pick the
    // smallest level there, and per-pixel gradients cost llvmpipe a level per
    // pixel where one for all is the same.
    return textureLod(uChars, auv, uCharLod).r;
}

// Crosshatch on the continuous position, so strokes run across cells; the
// strokes show the background, the paper the ink.
float hatchCover(Cell c, float Ls)
{
    float dark = 1.0 - Ls;
    float l1 = abs(fract((c.g.x + c.g.y) * 0.5) - 0.5) * 2.0;
    float c1 = step(l1, dark * 0.9);
    float l2 = abs(fract((c.g.x - c.g.y) * 0.5) - 0.5) * 2.0;
    float c2 = step(0.35, dark) * step(l2, (dark - 0.35) * 1.2);
    float l3 = abs(fract(c.g.y) - 0.5) * 2.0;
    float c3 = step(0.7, dark) * step(l3, (dark - 0.7) * 1.5);
    return 1.0 - max(c1, max(c2, c3));
}

// Diagonal ink stripes, wider in brighter cells.
float stripeCover(Cell c, float Ls)
{
    float l = abs(fract((c.g.x + c.g.y) * 0.5) - 0.5) * 2.0;
    return step(l, Ls * (1.0 - uGap * 0.5));
}

// Pattern looks: the ink's palette index by brightness (never entry 0, the
// background they sit on) and the pattern's coverage of the pixel.
void patternLook(Cell c, out float idx, out float cover)
{
    float n = topLevel();
    idx = clamp(1.0 + floor(clamp(c.L, 0.0, 0.999) * n), 1.0, n);

    float Ls = clamp(c.L, 0.0, 1.0);
    cover = 1.0;
    if (MODE == MODE_WAVEFORM_LINES || MODE == MODE_SCAN_LINES)
        cover = lineCover(c, Ls);
    else if (MODE == MODE_HALFTONE_DOTS)
        cover = dotCover(c, Ls);
    else if (CHARACTERS_IN_BUILD && MODE == MODE_CHARACTERS)
        cover = characterCover(c, Ls);
    else if (MODE == MODE_CROSSHATCH)
        cover = hatchCover(c, Ls);
    else if (MODE == MODE_DIAGONAL_LINES)
        cover = stripeCover(c, Ls);
}

// The cell's own colour: dithered per channel with the same threshold, or
// brightened by a quarter in the pattern modes. The index keeps coming from
// the luma either way, so it still drives transparency. Clearly red cells
// keep a red ink, scaled by their value and not clamped here (up to 1.14).
vec3 inkColour(Cell c, bool pattern, float idx, float thr)
{
    vec3 ink;
    if (COLOR_MODE == COLOR_ORIGINAL)
        ink = pattern ? clamp(c.cs.rgb * 1.25, 0.0, 1.0) : quantizeRGB(c.cs.rgb, thr);
    else
        ink = palette(idx);

    if (COLOR_MODE == COLOR_KEEP_REDS) {
        vec3 hsv = rgb2hsv(c.cs.rgb);
        float red = smoothstep(0.35, 0.6, hsv.y) * smoothstep(0.25, 0.4, hsv.z)
                  * (1.0 - smoothstep(0.04, 0.1, min(hsv.x, 1.0 - hsv.x)));
        ink = mix(ink, vec3(0.95, 0.08, 0.16) * (0.6 + 0.6 * hsv.z), red);
    }
    return ink;
}

// Melt streaks and scanlines over the look: orange-to-yellow streaks whose
// alpha follows the cell's coverage; about 360 lines over the height, at least
// 2 pixels apart, evaluated per pixel row so a row darkens evenly.
void overlays(Cell c, inout vec3 col, inout float outA)
{
    if (MELT_ON) {
        float m = texture(uMeltTex, (c.cell + 0.5) / uGrid).r;
        vec3 mc = mix(vec3(1.0, 0.25, 0.0), vec3(1.0, 0.85, 0.2), smoothstep(0.3, 0.9, m));
        float k = smoothstep(0.05, 0.6, m) * uMelt;
        col = mix(col, mc, k);
        outA = max(outA, k * c.cs.a);
    }
    if (SCAN_ON) {
        float per = max(uOut.y / 360.0, 2.0);
        // The pixel row, the whole part of gl_FragCoord.y: vUV spans the
        // viewport, which is the output, and its error is far below half a
        // row. gl_FragCoord would cost llvmpipe an interpolated position.
        float row = floor(vUV.y * uOut.y);
        float s = 0.5 + 0.5 * cos(row / per * 6.2831853);
        col *= 1.0 - uScan * 0.55 * s;
    }
}

void main()
{
    Cell c = locate();
    float cover = 1.0;
    float idx = 0.0;
    float thr = 0.5;
    bool pattern = PATTERN_LOOK;
    if (!pattern)
        ditherLook(c, idx, thr, cover);
    else
        patternLook(c, idx, cover);

    vec3 ink = inkColour(c, pattern, idx, thr);
    vec3 bg = uPal[0];
    // Never true (the build is chosen by uMode), but it keeps the blend below
    // the same arithmetic as in the general build: a compiler that sees a
    // cover of exactly 0 or 1 may blend by selecting, which rounds one unit
    // in the last place differently from bg + cover * (ink - bg). A glyph's
    // cover is read from the atlas, which no compiler can see through, so the
    // character builds go without the test and its uniform.
#if defined(REZODI_MODE) && REZODI_MODE != MODE_CHARACTERS
    if (uMode != REZODI_MODE)
        cover = 1.0;
#elif defined(REZODI_FAMILY) && REZODI_FAMILY != FAMILY_CHARACTERS
    if (familyOf(uMode) != REZODI_FAMILY)
        cover = 1.0;
#endif
    vec3 col = mix(bg, ink, cover);

    float outA = c.cs.a;
    if (uTransparent == 1)
        outA = c.cs.a * cover * step(0.5, idx + (pattern ? 1.0 : 0.0));
    overlays(c, col, outA);

    vec4 fx = vec4(clamp(col, 0.0, 1.0) * outA, outA);

    // mix(orig, fx, 1.0) is fx exactly for a finite input, so skip the read.
    // The read stays half a texel inside the picture, as in the cell pass, so
    // a larger texture's padding never blends in at the picture's edge.
    if (EFFECT_ONLY) {
        fragColor = fx;
    } else {
        vec2 halfTexel = 0.5 / vec2(textureSize(uIn, 0));
        fragColor = mix(texture(uIn, clamp(vUV * uMaxUV, halfTexel, uMaxUV - halfTexel)), fx, uMix);
    }
}
