/*
 * Builds the frei0r view of an effect's parameters and converts values between the two. build()
 * walks the FFGL records, folds each red, green and blue run into one entry and refuses an effect
 * with a record it cannot represent. The checks it makes are what the conversions rely on:
 * toEffect() and toFrei0r() scale by a range or by an entry count without testing them again.
 */
#include "tools/frei0r/Parameters.h"

#include "host/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace frei0r {

namespace {

// What a number measures, for the explanation; the effect's records carry
// ranges but no units.
struct Unit {
    const char* name;
    const char* unit;
};
constexpr Unit kUnits[] = {
    {"Resolution", "rows of cells"},
    {"Contrast", "times the contrast (1 leaves it)"},
    {"Brightness", "added to the brightness"},
    {"Pixel Gap", "of a cell left as gap"},
    {"Colors Used", "palette colours"},
    {"Glitch Speed", "speed"},
    {"Mix", "of the effect over the input"},
};

std::string unitOf(const std::string& name) {
    for (const Unit& u : kUnits)
        if (name == u.name) return u.unit;
    return "strength";
}

std::string number(double v) { return numtext::general(v); }

// `defaults` points at this parameter's own first value, and a colour reads three from there.
std::string explain(const Parameter& p, const float* defaults) {
    switch (p.kind) {
        case Kind::Number:
            return number(p.minimum) + " .. " + number(p.maximum) + " " + unitOf(p.name) +
                   ", given as 0 .. 1 (default " + number(defaults[0]) + ")";
        case Kind::Switch:
            return std::string("on or off (default ") + (defaults[0] > 0.5f ? "on" : "off") + ")";
        case Kind::Color:
            return "red, green, blue 0 .. 1 each (default " + number(defaults[0]) + ", " + number(defaults[1]) +
                   ", " + number(defaults[2]) + ")";
        case Kind::Option: {
            const size_t n = p.labels.size();
            // With 4 labels the text says that i/3 picks entry i, so entry 2 is reached with 2/3,
            // the same spacing that toEffect() rounds to.
            std::string text = std::to_string(n) + " entries; i/" + std::to_string(n - 1) + " picks entry i:";
            for (size_t i = 0; i < n; ++i) text += (i ? ", " : " ") + std::to_string(i) + " " + p.labels[i];
            // The default is an entry's position. One that matches no entry prints as "?"; a
            // negative one does too, since the cast makes it huge.
            const auto d = static_cast<size_t>(std::lround(defaults[0]));
            return text + " (default " + (d < n ? p.labels[d] : "?") + ")";
        }
    }
    return "";
}

// NaN passes through both comparisons unchanged, so toEffect() turns it away before it gets here.
float clamp01(double v) { return static_cast<float>(std::min(std::max(v, 0.0), 1.0)); }

}  // namespace

int Parameter::type() const {
    switch (kind) {
        case Kind::Switch:
            return kParamBool;
        case Kind::Color:
            return kParamColor;
        default:
            return kParamDouble;
    }
}

bool ParameterTable::build(const hostkit::Plugin& effect) {
    parameters_.clear();
    defaults_.clear();
    const uint32_t count = effect.parameterCount();
    if (count == ffgl::kFail || count == 0) {
        error_ = "the effect lists no parameters";
        return false;
    }
    // All defaults are collected before any record is read, because explain() is handed a pointer
    // into this vector and needs a colour's green and blue values as well.
    for (uint32_t i = 0; i < count; ++i) defaults_.push_back(effect.parameterDefaultFloat(i));

    for (uint32_t i = 0; i < count;) {
        const char* name = effect.parameterName(i);
        Parameter p;
        p.name = name ? name : "";
        p.effectIndex = i;
        switch (effect.parameterType(i)) {
            case ffgl::kTypeBoolean:
                p.kind = Kind::Switch;
                break;
            case ffgl::kTypeOption:
                p.kind = Kind::Option;
                p.labels = effect.optionLabels(i);
                // Both conversions use the label count minus one, and with a single label
                // toFrei0r() would divide by zero.
                if (p.labels.size() < 2) {
                    error_ = "option parameter \"" + p.name + "\" has fewer than two entries";
                    return false;
                }
                break;
            case ffgl::kTypeRed:
                p.kind = Kind::Color;
                // The bound is tested first, so no type is asked for past the last parameter.
                if (i + 2 >= count || effect.parameterType(i + 1) != ffgl::kTypeGreen ||
                    effect.parameterType(i + 2) != ffgl::kTypeBlue) {
                    error_ = "colour parameter \"" + p.name + "\" lacks its green and blue parts";
                    return false;
                }
                break;
            case ffgl::kTypeStandard: {
                p.kind = Kind::Number;
                const auto range = effect.range(i);
                // The negated comparison also rejects a NaN bound. A range of some width is needed
                // because toFrei0r() divides by it.
                if (range.code != ffgl::kSuccess || !(range.value.max > range.value.min)) {
                    error_ = "number parameter \"" + p.name + "\" has no range";
                    return false;
                }
                p.minimum = range.value.min;
                p.maximum = range.value.max;
                break;
            }
            default:
                error_ = "parameter \"" + p.name + "\" is of a kind frei0r cannot carry";
                return false;
        }
        p.explanation = explain(p, &defaults_[i]);
        // A colour moves on by three, so frei0r and FFGL indices drift apart: a number that
        // follows a colour at 0 is frei0r parameter 1 with effectIndex 3.
        i += p.effectCount();
        parameters_.push_back(std::move(p));
    }
    error_.clear();
    return true;
}

// The sign is tested before the cast, which would turn a negative index into a huge one. The
// pointer holds until the next build().
const Parameter* ParameterTable::find(int index) const {
    return index >= 0 && static_cast<size_t>(index) < parameters_.size() ? &parameters_[static_cast<size_t>(index)]
                                                                          : nullptr;
}

bool toEffect(const Parameter& p, const void* value, float* out) {
    if (p.kind == Kind::Color) {
        const auto* color = static_cast<const ParamColor*>(value);
        const float parts[3] = {color->r, color->g, color->b};
        // All three parts are checked before one is written, so a colour with a NaN part leaves
        // `out` untouched.
        for (float part : parts)
            if (std::isnan(part)) return false;
        for (int c = 0; c < 3; ++c) out[c] = clamp01(parts[c]);
        return true;
    }
    const double v = *static_cast<const double*>(value);
    if (std::isnan(v)) return false;
    switch (p.kind) {
        case Kind::Switch:
            out[0] = v >= 0.5 ? 1.0f : 0.0f;
            break;
        case Kind::Option:
            // With 4 labels, 0.4 gives 1.2 and picks entry 1, while 0.5 gives 1.5 and rounds up to
            // entry 2.
            out[0] = static_cast<float>(std::lround(clamp01(v) * static_cast<double>(p.labels.size() - 1)));
            break;
        default:
            // For a range of 2 .. 10, 0.25 becomes 4.
            out[0] = p.minimum + clamp01(v) * (p.maximum - p.minimum);
            break;
    }
    return true;
}

// `values` starts at the parameter's own first value, not at the start of the effect's list.
void toFrei0r(const Parameter& p, const float* values, void* value) {
    switch (p.kind) {
        case Kind::Color:
            *static_cast<ParamColor*>(value) = {values[0], values[1], values[2]};
            return;
        case Kind::Switch:
            *static_cast<double*>(value) = values[0] > 0.5f ? 1.0 : 0.0;
            return;
        // The inverse of the rounding in toEffect(): entry 2 of 5 reads as 0.5, which picks entry
        // 2 again when it is set.
        case Kind::Option:
            *static_cast<double*>(value) = static_cast<double>(values[0]) / static_cast<double>(p.labels.size() - 1);
            return;
        case Kind::Number:
            *static_cast<double*>(value) =
                (static_cast<double>(values[0]) - p.minimum) / (static_cast<double>(p.maximum) - p.minimum);
            return;
    }
}

}  // namespace frei0r
