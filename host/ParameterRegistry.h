// The effect's controls: registration in the effect's constructor, clamping
// on every set, display texts, and trigger edges. Values are kept in each
// parameter's own units so the effect reads them without conversion.
#pragma once

#include "host/PluginBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ffgl {

enum class ParamKind : int32_t {
    Float = 0,
    Option = 1,
    Boolean = 2,
    Trigger = 3,
    Text = 4,
    ColorRed = 5,
    ColorGreen = 6,
    ColorBlue = 7,
};

struct ParamDef {
    ParamKind kind = ParamKind::Float;
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    std::vector<std::string> labels;
};

class ParameterRegistry {
public:
    // `manager` receives the host-side record of every parameter registered.
    explicit ParameterRegistry(CFFGLPluginManager& manager) : manager(manager) {}

    // Each returns the new parameter's host index (a colour: its red one).
    // Names and labels must not be null; a null group leaves it empty.
    int32_t addFloatParameter(const char* name, float defaultValue, float min, float max, const char* group);
    int32_t addOptionParameter(const char* name, const std::vector<const char*>& labels, int32_t defaultOption,
                               const char* group);
    int32_t addBoolParameter(const char* name, bool defaultValue, const char* group);
    int32_t addTriggerParameter(const char* name, const char* group);
    int32_t addTextParameter(const char* name, const char* defaultText, const char* group);
    int32_t addColorParameter(const char* name, float red, float green, float blue, const char* group);
    void finishParameters();

    uint32_t setFloat(uint32_t index, float value);
    uint32_t setText(uint32_t index, const char* text);
    float getFloat(uint32_t index) const { return index < values.size() ? values[index] : 0.0f; }
    const char* getText(uint32_t index) const { return index < texts.size() ? texts[index].c_str() : nullptr; }
    const char* display(uint32_t index);
    bool consumeTrigger(int32_t index);

    // Direct read for the effect's render hook: no lookup, no conversion.
    float value(int32_t index) const { return values[static_cast<std::size_t>(index)]; }
    std::size_t count() const { return values.size(); }
    const ParamDef& def(std::size_t index) const { return defs[index]; }

    static constexpr std::size_t kMaxTextLength = 4096;

private:
    int32_t append(ParamDef def, float value, std::string text, ParamRecord record, const char* group);

    CFFGLPluginManager& manager;
    std::vector<ParamDef> defs;
    std::vector<float> values;
    std::vector<std::string> texts;
    std::vector<int32_t> triggerCounts;
    std::vector<int32_t> triggerSeen;
    std::vector<std::string> displays;
};

}  // namespace ffgl
