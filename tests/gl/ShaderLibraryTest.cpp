// The effect's shared GLSL library, evaluated on the GPU: each test program
// has the library pasted in as the effect's programs do, computes one function per
// texel of a tiny RGBA32F target, and the values read back are compared with
// values stated by hand or with a float port of the function's formula.
#include "tests/gl/GlTest.h"

#include "dither/Resources.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs functions of the GLSL library on the GPU and checks the numbers that come back. A test
// lists its inputs as V4 values; evaluate() writes them into a fragment shader as constant arrays,
// draws one texel per input and returns the texels in input order. expectNear() then compares them
// with values worked out by hand or with the float port in the first half. The port builds on
// small vector types whose operators let its formulas read like GLSL. Within the port, noise rests
// on the hashes and fbm on the noise, so a change to a hash moves the expected values of
// everything above it.
template <size_t N>
using Vec = std::array<float, N>;
using V2 = Vec<2>;
using V3 = Vec<3>;
using V4 = Vec<4>;

// --- A float port of the library, written from its formulas -------------

template <size_t N>
Vec<N> mapped(Vec<N> a, float (*f)(float)) {
    // `a` is a copy, so the caller's vector keeps its values. `f` is a plain function pointer, so
    // a lambda passed here must not capture anything.
    for (float& v : a) v = f(v);
    return a;
}
template <size_t N>
Vec<N> operator+(Vec<N> a, const Vec<N>& b) {
    for (size_t i = 0; i < N; ++i) a[i] += b[i];
    return a;
}
template <size_t N>
Vec<N> operator-(Vec<N> a, const Vec<N>& b) {
    for (size_t i = 0; i < N; ++i) a[i] -= b[i];
    return a;
}
template <size_t N>
Vec<N> operator*(Vec<N> a, const Vec<N>& b) {
    for (size_t i = 0; i < N; ++i) a[i] *= b[i];
    return a;
}
// The scalar forms exist only with the float on the right. A subtraction of a scalar is therefore
// written as adding a negative one, as in `+ -3.0f`.
template <size_t N>
Vec<N> operator+(Vec<N> a, float s) {
    for (float& v : a) v += s;
    return a;
}
template <size_t N>
Vec<N> operator*(Vec<N> a, float s) {
    for (float& v : a) v *= s;
    return a;
}
template <size_t N>
float dot(const Vec<N>& a, const Vec<N>& b) {
    float s = 0.0f;
    for (size_t i = 0; i < N; ++i) s += a[i] * b[i];
    return s;
}

// Rounds towards minus infinity, so fract(-7.25) is -7.25 + 8 = 0.75. A tiny negative such as
// -1e-9 gives 1 - 1e-9, which rounds to exactly 1.0 in float, so the result can reach 1.
float fract(float x) { return x - std::floor(x); }
float mix(float x, float y, float a) { return x * (1.0f - a) + y * a; }
// An x equal to the edge gives 1. rgb2hsv relies on this for ties between channels.
float step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
float clamp01(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }
// Needs e0 and e1 to differ, or the division has a zero divisor. Halfway between the edges t is
// 0.5 and the result is 0.25 * 2 = 0.5.
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
template <size_t N>
Vec<N> fract(const Vec<N>& a) {
    return mapped(a, [](float v) { return fract(v); });
}
template <size_t N>
Vec<N> floorv(const Vec<N>& a) {
    return mapped(a, [](float v) { return std::floor(v); });
}
template <size_t N>
Vec<N> mix(const Vec<N>& x, const Vec<N>& y, float a) {
    Vec<N> r{};
    for (size_t i = 0; i < N; ++i) r[i] = mix(x[i], y[i], a);
    return r;
}

// For p = 1: fract gives 0.1031, times 33.4331 is about 3.447, times twice itself is about 23.763,
// so the hash is about 0.763. An input of 0 stays 0 through every step.
float hash11(float p) {
    p = fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return fract(p);
}
float hash12(V2 p) {
    V3 p3 = fract(V3{p[0], p[1], p[0]} * 0.1031f);
    // The dot product is taken from the old p3 and the same sum is added to all three components.
    // The order of the components in the second operand is part of the hash: another order gives
    // other values.
    p3 = p3 + dot(p3, V3{p3[1], p3[2], p3[0]} + 33.33f);
    return fract((p3[0] + p3[1]) * p3[2]);
}
V2 hash22(V2 p) {
    V3 p3 = fract(V3{p[0], p[1], p[0]} * V3{0.1031f, 0.1030f, 0.0973f});
    p3 = p3 + dot(p3, V3{p3[1], p3[2], p3[0]} + 33.33f);
    return fract(V2{(p3[0] + p3[1]) * p3[2], (p3[0] + p3[2]) * p3[1]});
}
V3 hash32(V2 p) {
    V3 p3 = fract(V3{p[0], p[1], p[0]} * V3{0.1031f, 0.1030f, 0.0973f});
    // The second operand is ordered y, x, z here but y, z, x in hash22. The two share the rest of
    // their formula, so the first two components of this hash are still not those of hash22.
    p3 = p3 + dot(p3, V3{p3[1], p3[0], p3[2]} + 33.33f);
    return fract(V3{(p3[0] + p3[1]) * p3[2], (p3[0] + p3[2]) * p3[1], (p3[1] + p3[2]) * p3[0]});
}
float hash13(V3 p3) {
    p3 = fract(p3 * 0.1031f);
    // This hash has its own order, z, y, x, and its own constant, 31.32 instead of 33.33.
    p3 = p3 + dot(p3, V3{p3[2], p3[1], p3[0]} + 31.32f);
    return fract((p3[0] + p3[1]) * p3[2]);
}

float vnoise(V2 p) {
    const V2 i = floorv(p), f = fract(p);
    // The weight 3f² - 2f³ is 0 at f = 0 and 1 at f = 1. For p = (0.3, 0.7) it is (0.216, 0.784).
    // On a lattice point both weights are 0, which leaves hash12(i) alone.
    const V2 u = f * f * (V2{3.0f, 3.0f} - f * 2.0f);
    return mix(mix(hash12(i), hash12(i + V2{1, 0}), u[0]), mix(hash12(i + V2{0, 1}), hash12(i + V2{1, 1}), u[0]), u[1]);
}
float vnoise3(V3 p) {
    const V3 i = floorv(p), f = fract(p);
    const V3 u = f * f * (V3{3.0f, 3.0f, 3.0f} - f * 2.0f);
    // `a` blends the four corners of the cell's lower z face and `b` those of the upper one; the
    // last mix joins the two faces along z.
    const float a = mix(mix(hash13(i), hash13(i + V3{1, 0, 0}), u[0]),
                        mix(hash13(i + V3{0, 1, 0}), hash13(i + V3{1, 1, 0}), u[0]), u[1]);
    const float b = mix(mix(hash13(i + V3{0, 0, 1}), hash13(i + V3{1, 0, 1}), u[0]),
                        mix(hash13(i + V3{0, 1, 1}), hash13(i + V3{1, 1, 1}), u[0]), u[1]);
    return mix(a, b, u[2]);
}
float gnoise(V2 p) {
    const V2 i = floorv(p), f = fract(p);
    // The fade is 6f⁵ - 15f⁴ + 10f³, written so that only products and sums are needed; at f = 0.5
    // it is 0.125 * 4 = 0.5.
    const V2 u = f * f * f * (f * (f * 6.0f + -15.0f) + 10.0f);
    const V2 one{1.0f, 1.0f};
    const V2 ga = hash22(i) * 2.0f - one, gb = hash22(i + V2{1, 0}) * 2.0f - one;
    const V2 gc = hash22(i + V2{0, 1}) * 2.0f - one, gd = hash22(i + V2{1, 1}) * 2.0f - one;
    // Each corner's gradient, with components from -1 to 1, is dotted with the offset from that
    // corner to p. On a lattice point the offset to corner `a` is zero and the weights select `a`,
    // so the noise is 0 there.
    const float a = dot(ga, f), b = dot(gb, f - V2{1, 0});
    const float c = dot(gc, f - V2{0, 1}), d = dot(gd, f - V2{1, 1});
    return 1.4f * mix(mix(a, b, u[0]), mix(c, d, u[0]), u[1]);
}
float fbm(V2 p, int oct) {
    float s = 0.0f, a = 0.5f;
    // At most eight octaves are summed, and a count of zero or less leaves the sum at 0. The
    // weights are 0.5, 0.25, 0.125 and so on, so they add up to less than 1.
    for (int i = 0; i < 8 && i < oct; ++i) {
        s += a * gnoise(p);
        // The offset moves the origin off itself. With scaling alone, p = (0, 0) would stay on a
        // lattice point and every octave would be 0 there.
        p = p * 2.03f + V2{17.1f, 9.2f};
        a *= 0.5f;
    }
    return s;
}
float fbm3(V3 p, int oct) {
    float s = 0.0f, a = 0.5f;
    for (int i = 0; i < 8 && i < oct; ++i) {
        // Value noise runs from 0 to 1, so it is stretched to -1 to 1 before it is weighted;
        // otherwise the sum could not go below zero.
        s += a * (vnoise3(p) * 2.0f - 1.0f);
        p = p * 2.02f + V3{11.3f, 5.7f, 3.1f};
        a *= 0.5f;
    }
    return s;
}
// Central differences of a three-octave fbm: the result is (dn/dy, -dn/dx), with 1 / (2e) = 10 as
// the scale. `t` is added to both coordinates, so it slides the sampled point along the diagonal.
V2 curl2(V2 p, float t) {
    const float e = 0.05f;
    const float n1 = fbm(p + V2{0, e} + t, 3), n2 = fbm(p - V2{0, e} + t, 3);
    const float n3 = fbm(p + V2{e, 0} + t, 3), n4 = fbm(p - V2{e, 0} + t, 3);
    return V2{n1 - n2, -(n3 - n4)} * (1.0f / (2.0f * e));
}

float luma(V3 c) { return dot(c, V3{0.2126f, 0.7152f, 0.0722f}); }
V3 rgb2hsv(V3 c) {
    const V4 k{0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f};
    // The two mixes sort the channels so that q[0] is the largest, and carry the matching hue
    // offset in q[2]. For green (0, 1, 0), p is (1, 0, 0, -1/3) and q is (1, 0, -1/3, 0), so the
    // hue is |-1/3 + 0| = 1/3.
    const V4 p = mix(V4{c[2], c[1], k[3], k[2]}, V4{c[1], c[2], k[0], k[1]}, step(c[2], c[1]));
    const V4 q = mix(V4{p[0], p[1], p[3], c[0]}, V4{c[0], p[1], p[2], p[0]}, step(p[0], c[0]));
    const float d = q[0] - std::fmin(q[3], q[1]);
    // The small constants keep the divisors above zero for black and grey, where d is 0. Grey
    // takes the second side of both mixes on a tie, so its hue offset is 0 and its hue comes out
    // as 0.
    return {std::fabs(q[2] + (q[3] - q[1]) / (6.0f * d + 1e-10f)), d / (q[0] + 1e-10f), q[0]};
}
V3 hsv2rgb(V3 c) {
    // For hue 1/3 the three values are (-1, -3, 1); their absolute values less 1, clamped, are (0,
    // 1, 0), which is green. A fract that lands just below 1 instead of on 0 does no harm, since 3
    // and -3 have the same absolute value.
    V3 p = fract(V3{1.0f, 2.0f / 3.0f, 1.0f / 3.0f} + c[0]) * 6.0f + -3.0f;
    p = mapped(p, [](float v) { return std::fabs(v); });
    const V3 k = mapped(p + -1.0f, [](float v) { return clamp01(v); });
    return mix(V3{1, 1, 1}, k, c[1]) * c[2];
}
V4 unpremul(V4 c) {
    if (c[3] > 1e-5f) return {c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]};
    return {0, 0, 0, 0};
}
// Except in mode 5, the matte is multiplied by the pixel's own alpha. A mode without a branch
// keeps m at 1 and so returns that alpha.
float matteOf(V4 pm, int mode, float thr, float soft) {
    const V4 c = unpremul(pm);
    const V3 rgb{c[0], c[1], c[2]};
    float m = 1.0f;
    if (mode == 5) return 1.0f;
    // The ramp runs from soft below thr to soft above it. The added 1e-4 keeps the two edges apart
    // when soft is 0.
    if (mode == 1) m = smoothstep(thr - soft, thr + soft + 1e-4f, luma(rgb));
    if (mode == 2) m = 1.0f - smoothstep(thr - soft, thr + soft + 1e-4f, luma(rgb));
    // The measure is how far green exceeds the larger of red and blue, and the ramp starts at thr
    // instead of straddling it. With thr 0.2 and soft 0.1, pure green has an excess of 1, past the
    // end at 0.3001, so its matte is 0; pure blue has -1 and keeps 1.
    if (mode == 3) m = 1.0f - smoothstep(thr, thr + soft + 1e-4f, c[1] - std::fmax(c[0], c[2]));
    if (mode == 4) m = 1.0f - smoothstep(thr, thr + soft + 1e-4f, c[2] - std::fmax(c[0], c[1]));
    return m * c[3];
}

// --- Evaluation on the GPU ----------------------------------------------

std::string literal(float v) {
    // The value must be finite, because the text for infinity or NaN is no GLSL literal. The
    // longest finite result, such as -3.402823466e+38, has 16 characters and fits.
    char text[32];
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(v));  // reads back as the same float
    return text;
}

std::string arrayOf(const char* name, const std::vector<V4>& values) {
    // `values` must not be empty, since GLSL has no arrays of length zero.
    std::string s = "const vec4 " + std::string(name) + "[" + std::to_string(values.size()) + "] = vec4[](";
    for (size_t i = 0; i < values.size(); ++i) {
        const V4& v = values[i];
        s += (i ? ", vec4(" : "vec4(") + literal(v[0]) + ", " + literal(v[1]) + ", " + literal(v[2]) + ", " +
             literal(v[3]) + ")";
    }
    return s + ");\n";
}

// Runs `body` for every input: texel i sees `a` = as[i] and `b` = bs[i]
// (zero when bs is shorter); the body assigns fragColor.
std::vector<V4> evaluate(const std::string& body, const std::vector<V4>& as, std::vector<V4> bs = {}) {
    // A longer bs is cut as well, so both arrays have one entry per texel and the index i is valid
    // in each.
    bs.resize(as.size(), V4{});
    // #version has to come before any other code, so the library marker follows it. gl_FragCoord.x
    // is 0.5, 1.5, 2.5 and so on at pixel centres, and int() turns that into the index 0, 1, 2.
    const std::string source = "#version 410 core\n//#include common\nout vec4 fragColor;\n" + arrayOf("kA", as) +
                               arrayOf("kB", bs) +
                               "void main()\n{\n    int i = int(gl_FragCoord.x);\n    vec4 a = kA[i];\n"
                               "    vec4 b = kB[i];\n    " +
                               body + "\n}\n";
    const std::vector<float> texels =
        gltest::renderFragment(source, static_cast<int>(as.size()), 1, {}, rezodi::resources::commonLibrary());
    std::vector<V4> out;
    // Written as i + 3 < size because size() - 3 would wrap around to a huge number when nothing
    // was read back.
    for (size_t i = 0; i + 3 < texels.size(); i += 4)
        out.push_back({texels[i], texels[i + 1], texels[i + 2], texels[i + 3]});
    EXPECT_EQ(out.size(), as.size()) << "evaluate: nothing read back for " << body;
    // Lets callers index the result after a failed draw. A comparison with NaN is false, so
    // expectNear() fails for such entries instead of passing on zeros.
    out.resize(as.size(), V4{NAN, NAN, NAN, NAN});
    return out;
}

std::string text(const V4& v) {
    std::ostringstream s;
    s.precision(9);
    s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ")";
    return s.str();
}

// |got - want| per component; `wrap` compares values in [0, 1) on a circle,
// where 0.9999 and 0.0001 lie close together.
void expectNear(const V4& got, const V4& want, float tolerance, const std::string& what, bool wrap = false) {
    for (int i = 0; i < 4; ++i) {
        float d = std::fabs(got[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]);
        // For 1.0 against 0.0, d is 1 and the distance becomes 0. This absorbs the case where
        // fract rounds up to 1.0 on one side only.
        if (wrap) d = std::fmin(d, 1.0f - d);
        EXPECT_LE(d, tolerance) << what << ": got " << text(got) << ", want " << text(want);
    }
}

// The padding zeros match those the shader bodies write to the components they don't use, because
// expectNear() compares all four.
V4 v4(const V2& v) { return {v[0], v[1], 0, 0}; }
V4 v4(const V3& v) { return {v[0], v[1], v[2], 0}; }
V2 xy(const V4& v) { return {v[0], v[1]}; }
V3 xyz(const V4& v) { return {v[0], v[1], v[2]}; }

V4 portHash11(const V4& a) { return {hash11(a[0]), 0, 0, 0}; }
V4 portHash12(const V4& a) { return {hash12(xy(a)), 0, 0, 0}; }
V4 portHash22(const V4& a) { return v4(hash22(xy(a))); }
V4 portHash32(const V4& a) { return v4(hash32(xy(a))); }
V4 portHash13(const V4& a) { return {hash13(xyz(a)), 0, 0, 0}; }

// Port and GPU agree to a few ulps of the largest intermediate, since the GPU
// may fuse multiply-adds (a dot product) that the port rounds twice. The 2D
// and 3D hashes take fract() of products that reach about 2e4, where one
// float ulp is 2e-3; noise weighs hashed gradients by fractions below 1.
constexpr float kExact = 2e-6f;
// About four float ulps at 2e4, each close to 2e-3.
constexpr float kHash = 8e-3f;
constexpr float kNoise = 4e-3f;

using ShaderLibrary = gltest::GlTest;

TEST_F(ShaderLibrary, HashesLieInTheUnitIntervalAndRepeat) {
    // Zero, tiny negatives (fract of them rounds to 1.0), large magnitudes;
    // the last input repeats the second.
    const std::vector<V4> inputs = {
        {0.0f, 0.0f, 0.0f, 0.0f},           {1.0f, 2.0f, 3.0f, 0.0f},   {-1e-9f, 0.5f, -7.25f, 0.0f},
        {12345.678f, -98765.4f, 0.001f, 0}, {0.3f, 0.7f, 33.33f, 0.0f}, {-537.25f, 1e4f, 3.5f, 0.0f},
        {1e6f, -1e6f, 250000.5f, 0.0f},     {1.0f, 2.0f, 3.0f, 0.0f},
    };
    // `components` says how many leading values hold a hash and get the range check; the port
    // comparison covers all four.
    struct Probe {
        const char* body;
        V4 (*port)(const V4&);
        int components;
    };
    const Probe probes[] = {
        {"fragColor = vec4(hash11(a.x), 0.0, 0.0, 0.0);", &portHash11, 1},
        {"fragColor = vec4(hash12(a.xy), 0.0, 0.0, 0.0);", &portHash12, 1},
        {"fragColor = vec4(hash22(a.xy), 0.0, 0.0);", &portHash22, 2},
        {"fragColor = vec4(hash32(a.xy), 0.0);", &portHash32, 3},
        {"fragColor = vec4(hash13(a.xyz), 0.0, 0.0, 0.0);", &portHash13, 1},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.body);
        const std::vector<V4> got = evaluate(p.body, inputs);
        const std::vector<V4> again = evaluate(p.body, inputs);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string what = "input " + text(inputs[i]);
            for (int c = 0; c < p.components; ++c) {
                EXPECT_GE(got[i][static_cast<size_t>(c)], 0.0f) << what;
                EXPECT_LT(got[i][static_cast<size_t>(c)], 1.0f) << what;
            }
            expectNear(got[i], p.port(inputs[i]), kHash, what, true);
            // Compared without tolerance, since the same program and inputs are drawn twice.
            EXPECT_EQ(got[i], again[i]) << what << ": differs between two draws";
        }
        // Depends on the last input being a copy of the one at index 1. It shows that the result
        // follows from the input and not from the texel's position.
        EXPECT_EQ(got[1], got.back()) << "same input, other texel";
    }
}

TEST_F(ShaderLibrary, ColourConversions) {
    // rgb2hsv: hue in turns from red, saturation, value.
    const std::vector<V4> colours = {
        {0, 0, 0, 0}, {1, 0, 0, 0},          {0.5f, 0.5f, 0.5f, 0}, {0, 1, 0, 0},
        {0, 0, 1, 0}, {0.2f, 0.6f, 0.4f, 0}, {0.9f, 0.1f, 0.5f, 0},
    };
    const std::vector<V4> hsv = evaluate("fragColor = vec4(rgb2hsv(a.rgb), 0.0);", colours);
    expectNear(hsv[0], {0, 0, 0, 0}, kExact, "black");
    expectNear(hsv[1], {0, 1, 1, 0}, kExact, "red");
    expectNear(hsv[2], {0, 0, 0.5f, 0}, kExact, "grey");
    expectNear(hsv[3], {1.0f / 3.0f, 1, 1, 0}, kExact, "green");
    expectNear(hsv[4], {2.0f / 3.0f, 1, 1, 0}, kExact, "blue");
    // Green is largest and the spread is 0.6 - 0.2 = 0.4, so the hue is 1/3 + (0.4 - 0.2) / (6 *
    // 0.4) = 5/12 and the saturation 0.4 / 0.6 = 2/3.
    expectNear(hsv[5], {5.0f / 12.0f, 2.0f / 3.0f, 0.6f, 0}, 1e-5f, "(0.2, 0.6, 0.4)");
    for (size_t i = 0; i < colours.size(); ++i)
        expectNear(hsv[i], v4(rgb2hsv(xyz(colours[i]))), kExact, text(colours[i]));

    const std::vector<V4> hsvIn = {
        {0, 1, 1, 0},
        {1.0f / 3.0f, 1, 1, 0},
        {2.0f / 3.0f, 1, 0.5f, 0},
        {0.4f, 0, 0.7f, 0},
        {5.0f / 12.0f, 2.0f / 3.0f, 0.6f, 0},
        {0.93f, 0.3f, 0.8f, 0},
    };
    const std::vector<V4> rgb = evaluate("fragColor = vec4(hsv2rgb(a.xyz), 0.0);", hsvIn);
    expectNear(rgb[0], {1, 0, 0, 0}, kExact, "red");
    expectNear(rgb[1], {0, 1, 0, 0}, kExact, "green");
    expectNear(rgb[2], {0, 0, 0.5f, 0}, kExact, "dark blue");
    // At saturation 0 the hue of 0.4 must have no effect, leaving the value in all three channels.
    expectNear(rgb[3], {0.7f, 0.7f, 0.7f, 0}, kExact, "no saturation");
    expectNear(rgb[4], {0.2f, 0.6f, 0.4f, 0}, 1e-5f, "back to (0.2, 0.6, 0.4)");
    for (size_t i = 0; i < hsvIn.size(); ++i) expectNear(rgb[i], v4(hsv2rgb(xyz(hsvIn[i]))), kExact, text(hsvIn[i]));

    // Rec. 709 weights; PI rides along.
    const std::vector<V4> lumaIn = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}, {0.5f, 0.25f, 0.1f, 0}};
    const std::vector<V4> l = evaluate("fragColor = vec4(luma(a.rgb), PI, 0.0, 0.0);", lumaIn);
    const float want[] = {0.2126f, 0.7152f, 0.0722f, 1.0f, 0.5f * 0.2126f + 0.25f * 0.7152f + 0.1f * 0.0722f};
    for (size_t i = 0; i < lumaIn.size(); ++i) expectNear(l[i], {want[i], 3.14159265f, 0, 0}, kExact, text(lumaIn[i]));
}

TEST_F(ShaderLibrary, AlphaAndBlendFunctions) {
    // unpremul: colour over alpha, and nothing at all at alpha 1e-5 or below.
    const std::vector<V4> premultiplied = {
        {0.2f, 0.1f, 0.05f, 0.5f}, {1e-5f, 0.0f, 2e-5f, 2e-5f}, {0.3f, 0.3f, 0.3f, 1e-5f},
        {0.3f, 0.2f, 0.1f, 0.0f},  {0.25f, 0.5f, 0.75f, 1.0f},
    };
    const std::vector<V4> straight = evaluate("fragColor = unpremul(a);", premultiplied);
    expectNear(straight[0], {0.4f, 0.2f, 0.1f, 0.5f}, kExact, "alpha 0.5");
    expectNear(straight[1], {0.5f, 0.0f, 1.0f, 2e-5f}, kExact, "alpha 2e-5");
    // Alpha equal to the limit counts as transparent, while 2e-5 just above it is still divided
    // out. The zeros are expected exactly.
    EXPECT_EQ(straight[2], (V4{0, 0, 0, 0})) << "alpha 1e-5";
    EXPECT_EQ(straight[3], (V4{0, 0, 0, 0})) << "alpha 0";
    expectNear(straight[4], {0.25f, 0.5f, 0.75f, 1.0f}, kExact, "opaque");

    // premul clamps colour and alpha to [0, 1] first.
    const std::vector<V4> pm =
        evaluate("fragColor = premul(a);", {{2, -1, 0.5f, 0.5f}, {0.3f, 0.4f, 0.5f, 1.5f}, {0.3f, 0.4f, 0.5f, -0.5f}});
    // The order shows in red: clamping 2 to 1 first gives 1 * 0.5 = 0.5, whereas multiplying first
    // would give 1.
    expectNear(pm[0], {0.5f, 0, 0.25f, 0.5f}, kExact, "alpha 0.5");
    expectNear(pm[1], {0.3f, 0.4f, 0.5f, 1}, kExact, "alpha above 1");
    expectNear(pm[2], {0, 0, 0, 0}, kExact, "alpha below 0");

    // over: premultiplied a over premultiplied b.
    const std::vector<V4> o =
        evaluate("fragColor = over(a, b);", {{0.25f, 0, 0, 0.5f}, {0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 1}},
                 {{0, 0.5f, 0, 1}, {0.2f, 0.4f, 0.6f, 0.8f}, {0.9f, 0.9f, 0.9f, 1}});
    // Half of b shows through: (0.25, 0, 0, 0.5) + (0, 0.5, 0, 1) * (1 - 0.5) = (0.25, 0.25, 0,
    // 1).
    expectNear(o[0], {0.25f, 0.25f, 0, 1}, kExact, "half over opaque");
    expectNear(o[1], {0.2f, 0.4f, 0.6f, 0.8f}, kExact, "transparent over");
    expectNear(o[2], {0.1f, 0.2f, 0.3f, 1}, kExact, "opaque over");

    // median3 of every order of (1, 2, 3), and with ties.
    const std::vector<V4> orders = {{1, 2, 3, 0}, {1, 3, 2, 0}, {2, 1, 3, 0},   {2, 3, 1, 0}, {3, 1, 2, 0},
                                    {3, 2, 1, 0}, {5, 5, 1, 0}, {-1, 0, -2, 0}, {7, 7, 7, 0}};
    const std::vector<V4> med = evaluate("fragColor = vec4(median3(a.rgb), 0.0, 0.0, 0.0);", orders);
    // A median is one of its three inputs, so the results are compared exactly.
    const float medians[] = {2, 2, 2, 2, 2, 2, 5, -1, 7};
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(med[i][0], medians[i]) << text(orders[i]);

    const std::vector<V4> screen =
        evaluate("fragColor = vec4(screenBlend(a.rgb, b.rgb), 0.0);", {{0.5f, 0, 1, 0}, {0, 0, 0, 0}},
                 {{0.5f, 0.25f, 0.3f, 0}, {0.1f, 0.2f, 0.3f, 0}});
    // Per channel 1 - (1 - a)(1 - b): 1 - 0.5 * 0.5 = 0.75, 1 - 1 * 0.75 = 0.25, and 1 where a is
    // already 1.
    expectNear(screen[0], {0.75f, 0.25f, 1, 0}, kExact, "screen");
    expectNear(screen[1], {0.1f, 0.2f, 0.3f, 0}, kExact, "screen over black");
}

TEST_F(ShaderLibrary, NoiseFunctions) {
    // b.x is the octave count.
    const std::vector<V4> points = {{0.3f, 0.7f, 0, 0},  {0.3f, 0.7f, 0, 0},  {0.3f, 0.7f, 0, 0},
                                    {0.3f, 0.7f, 0, 0},  {-4.6f, 2.2f, 0, 0}, {-4.6f, 2.2f, 0, 0},
                                    {3.0f, -2.0f, 0, 0}, {12.5f, 7.25f, 0, 0}};
    // Entries pair with `points` by index. The first four share one point, so only the octave
    // count can make their sums differ.
    const std::vector<V4> octaves = {{0, 0, 0, 0}, {-3, 0, 0, 0}, {8, 0, 0, 0}, {9, 0, 0, 0},
                                     {1, 0, 0, 0}, {8, 0, 0, 0},  {1, 0, 0, 0}, {3, 0, 0, 0}};
    const std::vector<V4> f =
        evaluate("fragColor = vec4(fbm(a.xy, int(b.x)), gnoise(a.xy), 0.0, 0.0);", points, octaves);
    EXPECT_EQ(f[0][0], 0.0f) << "0 octaves";
    EXPECT_EQ(f[1][0], 0.0f) << "negative octaves";
    EXPECT_EQ(f[3][0], f[2][0]) << "9 octaves sum 8";
    // Without this, the equality of 8 and 9 octaves could hold merely because both sums were 0.
    EXPECT_NE(f[2][0], 0.0f);
    // Gradient noise is 0 on the lattice, whatever the gradients.
    expectNear(f[6], {0, 0, 0, 0}, kExact, "lattice point");
    for (size_t i = 0; i < points.size(); ++i) {
        const V2 p = xy(points[i]);
        const float gn = gnoise(p);
        // The bounds are checked on the port's value; the comparison below ties the GPU's value to
        // it within kNoise.
        EXPECT_GE(gn, -1.0f);
        EXPECT_LE(gn, 1.0f);
        expectNear(f[i], {fbm(p, static_cast<int>(octaves[i][0])), gn, 0, 0}, kNoise,
                   "fbm " + text(points[i]) + " octaves " + std::to_string(octaves[i][0]));
    }
    expectNear(f[4], {0.5f * f[4][1], f[4][1], 0, 0}, kExact, "one octave is half the noise");

    // Value noise, 2D and 3D, in [0, 1); at lattice points it is the hash there.
    const std::vector<V4> p3 = {{0.3f, 0.7f, 0.1f, 0}, {-4.6f, 2.2f, 9.9f, 0}, {3, -2, 5, 0}, {12.5f, 7.25f, -0.5f, 0}};
    // The fourth component is the lattice hash computed on the GPU itself, which allows an exact
    // comparison with vnoise further down.
    const std::vector<V4> v =
        evaluate("fragColor = vec4(vnoise(a.xy), vnoise3(a.xyz), fbm3(a.xyz, 4), hash12(floor(a.xy)));", p3);
    for (size_t i = 0; i < p3.size(); ++i) {
        const std::string what = text(p3[i]);
        EXPECT_GE(v[i][0], 0.0f) << what;
        EXPECT_LT(v[i][0], 1.0f) << what;
        EXPECT_GE(v[i][1], 0.0f) << what;
        EXPECT_LT(v[i][1], 1.0f) << what;
        expectNear(v[i], {vnoise(xy(p3[i])), vnoise3(xyz(p3[i])), fbm3(xyz(p3[i]), 4), hash12(floorv(xy(p3[i])))},
                   kNoise, what);
    }
    EXPECT_EQ(v[2][0], v[2][3]) << "vnoise on the lattice";

    // curl2 divides differences by 2e = 0.1, so it carries ten times the error.
    const std::vector<V4> c =
        evaluate("fragColor = vec4(curl2(a.xy, a.z), 0.0, 0.0);", {{0.3f, 0.7f, 0, 0}, {-1.2f, 4.4f, 2.5f, 0}});
    expectNear(c[0], v4(curl2({0.3f, 0.7f}, 0.0f)), 10 * kNoise, "curl2 at t = 0");
    // With t = 2.5 the differences are taken around (1.3, 6.9).
    expectNear(c[1], v4(curl2({-1.2f, 4.4f}, 2.5f)), 10 * kNoise, "curl2 at t = 2.5");
}

TEST_F(ShaderLibrary, KeyingFunctions) {
    struct Case {
        const char* what;
        V4 colour;  // premultiplied
        int mode;
        float threshold, softness;
        float matte;
    };
    // The bright and dark subjects have alpha 0.5, so their straight colour is white with luma 1.
    // Their mattes are 1 * 0.5 = 0.5 and 0; luma taken from the premultiplied 0.5 would instead
    // fall inside the ramp. The last case takes its matte from the port, as its luma of 0.5 lies
    // within the ramp from 0.4 to 0.6001.
    const Case cases[] = {
        {"own alpha", {0.2f, 0.1f, 0.0f, 0.4f}, 0, 0.5f, 0.1f, 0.4f},
        {"own alpha, transparent", {0, 0, 0, 0}, 0, 0.5f, 0.1f, 0.0f},
        {"whole picture", {0.2f, 0.1f, 0.0f, 0.4f}, 5, 0.5f, 0.1f, 1.0f},
        {"whole picture, transparent", {0, 0, 0, 0}, 5, 0.5f, 0.1f, 1.0f},
        {"unlisted mode as 0", {0.2f, 0.1f, 0.0f, 0.4f}, 7, 0.5f, 0.1f, 0.4f},
        {"bright subject", {0.5f, 0.5f, 0.5f, 0.5f}, 1, 0.5f, 0.1f, 0.5f},
        {"dark subject", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 0.5f, 0.1f, 0.0f},
        {"green before green screen", {0, 1, 0, 1}, 3, 0.2f, 0.1f, 0.0f},
        {"blue before blue screen", {0, 0, 1, 1}, 4, 0.2f, 0.1f, 0.0f},
        {"blue before green screen", {0, 0, 1, 1}, 3, 0.2f, 0.1f, 1.0f},
        {"luma at the threshold", {0.5f, 0.5f, 0.5f, 1}, 1, 0.5f, 0.1f, matteOf({0.5f, 0.5f, 0.5f, 1}, 1, 0.5f, 0.1f)},
    };
    std::vector<V4> colours, modes;
    for (const Case& c : cases) {
        colours.push_back(c.colour);
        // The mode travels as a float and the shader body casts it back; small whole numbers
        // survive this exactly.
        modes.push_back({static_cast<float>(c.mode), c.threshold, c.softness, 0});
    }
    const std::vector<V4> m =
        evaluate("fragColor = vec4(matteOf(a, int(b.x), b.y, b.z), 0.0, 0.0, 0.0);", colours, modes);
    for (size_t i = 0; i < colours.size(); ++i) {
        const Case& c = cases[i];
        expectNear(m[i], {c.matte, 0, 0, 0}, kExact, c.what);
        // Checking the port against the same texel also holds the port to the values stated by
        // hand.
        expectNear(m[i], {matteOf(c.colour, c.mode, c.threshold, c.softness), 0, 0, 0}, kExact, c.what);
    }
    // Mode 5 must give exactly 1 whatever the alpha, including for the transparent pixel at index
    // 3.
    EXPECT_EQ(m[2][0], 1.0f);
    EXPECT_EQ(m[3][0], 1.0f);

    // despill: green (mode 3) or blue (mode 4) down to the larger other channel.
    const std::vector<V4> d =
        evaluate("fragColor = vec4(despill(a.rgb, int(b.x)), 0.0);",
                 {{0.2f, 0.9f, 0.5f, 0}, {0.3f, 0.1f, 0.8f, 0}, {0.2f, 0.9f, 0.5f, 0}, {0.6f, 0.4f, 0.2f, 0}},
                 {{3, 0, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}});
    // Green 0.9 drops to max(0.2, 0.5) = 0.5, and in the next case blue 0.8 drops to max(0.3, 0.1)
    // = 0.3. Mode 0 changes nothing, nor does green that is already below the larger other
    // channel, as with 0.4 against 0.6.
    EXPECT_EQ(d[0], (V4{0.2f, 0.5f, 0.5f, 0}));
    EXPECT_EQ(d[1], (V4{0.3f, 0.1f, 0.3f, 0}));
    EXPECT_EQ(d[2], (V4{0.2f, 0.9f, 0.5f, 0}));
    EXPECT_EQ(d[3], (V4{0.6f, 0.4f, 0.2f, 0}));
}

}  // namespace
