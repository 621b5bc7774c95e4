#version 410 core
//#include common

// Averages the picture onto the cell grid (one fragment per cell) and applies
// the picture-level controls: glitch bands, RGB split, invert, contrast and
// brightness. Output: straight colour clamped to 0..1, alpha = coverage.

in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;     // host input, premultiplied
uniform vec2 uMaxUV;       // picture extent inside the input texture
uniform vec2 uGrid;        // columns, rows
uniform float uTime;
uniform float uGlitch;
uniform float uGlitchSpeed;
uniform float uSplit;
uniform float uContrast;
uniform float uBright;
uniform int uInvert;

// Picture position (0..1) clamped into the picture, so edge cells, displaced
// bands and the split offset repeat the edge instead of reading padding. The
// result also stays half a texel inside the used area, lo..hi: a linearly
// filtered read at the picture's very edge would blend in the texel beyond it.
vec4 tap(vec2 uv, vec2 lo, vec2 hi)
{
    return texture(uIn, clamp(clamp(uv, vec2(0.0), vec2(1.0)) * uMaxUV, lo, hi));
}

// 3x3 taps at -0.33, 0, +0.33 cell sizes, averaged still premultiplied.
vec4 cellAvg(vec2 uv, vec2 cs, vec2 lo, vec2 hi)
{
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            sum += tap(uv + (vec2(i, j) - 1.0) * cs * 0.33, lo, hi);
    return sum / 9.0;
}

void main()
{
    vec2 cell = floor(vUV * uGrid);
    vec2 uv = (cell + 0.5) / uGrid;
    vec2 cs = 1.0 / uGrid;

    // The glitch pattern holds still between steps: 2 to 18 steps a second.
    float t = floor(uTime * mix(2.0, 18.0, uGlitchSpeed));
    float bands = 24.0 + 40.0 * hash11(t * 1.7);
    float b = floor(uv.x * bands);
    float on = step(1.0 - uGlitch * 0.55, hash12(vec2(b, t)));

    // A whole vertical strip slides as one piece; the band is not recomputed.
    uv.y += (hash12(vec2(b * 3.1, t + 7.0)) - 0.5) * 0.35 * uGlitch * on;
    uv.x += (hash12(vec2(b, t + 3.0)) - 0.5) * 0.02 * uGlitch * on;

    // The bounds of every tap, the same for the whole draw.
    vec2 halfTexel = 0.5 / vec2(textureSize(uIn, 0));
    vec2 lo = halfTexel;
    vec2 hi = uMaxUV - halfTexel;

    // RGB split: red from the right, green in place, blue from the left; else
    // the average in place alone. Workaround `llvmpipe-uniform-branches`: it
    // runs both sides of an if under a lane mask, which would cost all four
    // averages, but it leaves a loop as soon as no lane goes round again, so
    // the averages are taken in a loop tested at its end, once or three times.
    // The count is not a constant, or the compiler would unroll the loop back
    // into ifs.
    bool split = uSplit > ON_THRESHOLD;
    int averages = split ? 3 : 1;
    float d = uSplit * 0.012;
    vec4 g = vec4(0.0);
    vec4 r = vec4(0.0);
    vec4 bl = vec4(0.0);
    int k = 0;
    do {
        vec2 p = uv;
        if (k == 1)
            p = uv + vec2(d, 0.0);
        else if (k == 2)
            p = uv - vec2(d, 0.0);
        vec4 avg = cellAvg(p, cs, lo, hi);
        if (k == 0)
            g = avg;
        else if (k == 1)
            r = avg;
        else
            bl = avg;
        ++k;
    } while (k < averages);
    vec4 c = split ? vec4(r.r, g.g, bl.b, max(r.a, max(g.a, bl.a))) : g;

    // Invert acts on the straight colour before contrast; brightness after.
    vec4 s = unpremul(c);
    if (uInvert == 1)
        s.rgb = 1.0 - s.rgb;
    s.rgb = (s.rgb - 0.5) * uContrast + 0.5 + uBright;

    fragColor = vec4(clamp(s.rgb, 0.0, 1.0), s.a);
}
