// The filter's frei0r parameters, made from the effect's own FFGL parameter
// records (names, kinds, ranges, option labels, defaults), in the FFGL order.
// A colour's three FFGL parameters become one frei0r colour under the base
// name. Values are kept as the effect's own values; frei0r values map onto
// them:
// - numbers: 0 .. 1 onto the control's range (values outside 0 .. 1 clamped);
// - switches: on at 0.5 and above;
// - options: the evenly spaced values i / (n - 1) pick entry i of n (nearest);
// - colours: each component clamped to 0 .. 1.
#pragma once

#include "tools/frei0r/Frei0r.h"
#include "tools/hostkit/Plugin.h"

#include <cstdint>
#include <string>
#include <vector>

namespace frei0r {

enum class Kind { Number, Switch, Option, Color };

struct Parameter {
    std::string name;
    std::string explanation;
    Kind kind = Kind::Number;
    uint32_t effectIndex = 0;  // the first of its FFGL parameters
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<std::string> labels;  // options only

    int type() const;
    uint32_t effectCount() const { return kind == Kind::Color ? 3 : 1; }
};

class ParameterTable {
public:
    // From the effect's records; empty (and error() set) when they cannot be read.
    bool build(const hostkit::Plugin& effect);
    const std::vector<Parameter>& parameters() const { return parameters_; }
    const Parameter* find(int index) const;
    // The effect's defaults, one value per FFGL parameter.
    const std::vector<float>& defaults() const { return defaults_; }
    const std::string& error() const { return error_; }

private:
    std::vector<Parameter> parameters_;
    std::vector<float> defaults_;
    std::string error_;
};

// frei0r value -> effect values (`out` holds effectCount() values); false for
// a value that sets nothing (NaN).
bool toEffect(const Parameter& p, const void* value, float* out);
// effect values -> frei0r value.
void toFrei0r(const Parameter& p, const float* values, void* value);

}  // namespace frei0r
