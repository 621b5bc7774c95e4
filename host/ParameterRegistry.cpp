/*
 * Registers an effect's controls and holds their current values in parallel arrays that share one
 * index, while a matching record for the host goes to the manager. The add methods build a
 * definition and a record and hand both to `append`, whose return value is the index used by the
 * setters, `display` and `consumeTrigger`. Call `finishParameters` once registration is done,
 * because it sizes the trigger counters and display strings to the final count. After that, host
 * values enter through `setFloat` and `setText`, and a trigger press counted in `setFloat` waits
 * until `consumeTrigger` collects it.
 */
#include "host/ParameterRegistry.h"
#include "host/NumberText.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ffgl {

namespace {

// A null name or label is a programming error of the effect.
std::string requiredText(const char* s) {
    if (!s) throw std::invalid_argument("parameter name or label is null");
    return s;
}

ParamRecord hostRecord(const std::string& name, uint32_t type, float defaultValue) {
    ParamRecord r;
    r.name = name;
    r.type = type;
    r.defaultValue = defaultValue;
    return r;
}

}  // namespace

// The three arrays and the manager's records must grow together, one entry per call. The returned
// index matches the host's only while the manager receives its records solely through here.
int32_t ParameterRegistry::append(ParamDef def, float value, std::string text, ParamRecord record,
                                  const char* group) {
    const auto index = static_cast<int32_t>(defs.size());
    if (group) record.group = group;
    defs.push_back(std::move(def));
    values.push_back(value);
    texts.push_back(std::move(text));
    manager.appendParamRecord(std::move(record));
    return index;
}

int32_t ParameterRegistry::addFloatParameter(const char* name, float defaultValue, float min, float max,
                                             const char* group) {
    ParamDef def{ParamKind::Float, requiredText(name), min, max, {}};
    ParamRecord record = hostRecord(def.name, kTypeStandard, defaultValue);  // the real default, not 0..1
    record.min = min;
    record.max = max;
    return append(std::move(def), defaultValue, {}, std::move(record), group);
}

int32_t ParameterRegistry::addOptionParameter(const char* name, const std::vector<const char*>& labels,
                                              int32_t defaultOption, const char* group) {
    // The largest valid value is the last label's position, so three labels give the range 0 to 2.
    ParamDef def{ParamKind::Option, requiredText(name), 0.0f, static_cast<float>(labels.size()) - 1.0f, {}};
    ParamRecord record = hostRecord(def.name, kTypeOption, static_cast<float>(defaultOption));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        def.labels.push_back(requiredText(labels[i]));
        // An element's value is its position in the list, which lets `display` turn a value back
        // into a label.
        record.elements.push_back({def.labels.back(), static_cast<float>(i)});
    }
    return append(std::move(def), static_cast<float>(defaultOption), {}, std::move(record), group);
}

int32_t ParameterRegistry::addBoolParameter(const char* name, bool defaultValue, const char* group) {
    const float v = defaultValue ? 1.0f : 0.0f;
    ParamDef def{ParamKind::Boolean, requiredText(name), 0.0f, 1.0f, {}};
    ParamRecord record = hostRecord(def.name, kTypeBoolean, v);
    return append(std::move(def), v, {}, std::move(record), group);
}

int32_t ParameterRegistry::addTriggerParameter(const char* name, const char* group) {
    ParamDef def{ParamKind::Trigger, requiredText(name), 0.0f, 1.0f, {}};
    ParamRecord record = hostRecord(def.name, kTypeEvent, 0.0f);
    return append(std::move(def), 0.0f, {}, std::move(record), group);
}

int32_t ParameterRegistry::addTextParameter(const char* name, const char* defaultText, const char* group) {
    ParamDef def{ParamKind::Text, requiredText(name), 0.0f, 1.0f, {}};
    std::string text = defaultText ? defaultText : "";
    ParamRecord record = hostRecord(def.name, kTypeText, 0.0f);
    record.defaultText = text;
    return append(std::move(def), 0.0f, std::move(text), std::move(record), group);
}

// A colour takes three consecutive parameters in the order red, green, blue. If red gets index 4,
// green is 5 and blue is 6, and 4 is returned.
int32_t ParameterRegistry::addColorParameter(const char* name, float red, float green, float blue,
                                             const char* group) {
    const std::string base = requiredText(name);
    const struct {
        const char* suffix;
        ParamKind kind;
        uint32_t type;
        float value;
    } parts[] = {{kColorComponentSuffix[0], ParamKind::ColorRed, kTypeRed, red},
                 {kColorComponentSuffix[1], ParamKind::ColorGreen, kTypeGreen, green},
                 {kColorComponentSuffix[2], ParamKind::ColorBlue, kTypeBlue, blue}};
    int32_t first = -1;
    for (const auto& part : parts) {
        ParamDef def{part.kind, base + part.suffix, 0.0f, 1.0f, {}};
        ParamRecord record = hostRecord(def.name, part.type, part.value);
        const int32_t index = append(std::move(def), part.value, {}, std::move(record), group);
        if (first < 0) first = index;
    }
    return first;
}

void ParameterRegistry::finishParameters() {
    // Count and seen start equal, so no trigger is pending. Calling this again drops presses not
    // yet consumed.
    triggerCounts.assign(values.size(), 0);
    triggerSeen.assign(values.size(), 0);
    displays.assign(values.size(), std::string());
}

uint32_t ParameterRegistry::setFloat(uint32_t index, float x) {
    // NaN has to be refused here: it fails the comparisons below, and `fmin` would then turn it
    // into the maximum.
    if (index >= values.size() || !std::isfinite(x)) return kFail;
    float& v = values[index];
    const ParamDef& d = defs[index];
    switch (d.kind) {
    case ParamKind::Boolean: v = x > 0.5f ? 1.0f : 0.0f; break;
    case ParamKind::Trigger:
        // Only a rise through 0.5 counts as a press. Starting from 0, the inputs 1, 1, 0, 1 count
        // two, since the repeated 1 is a held button.
        if (v <= 0.5f && x > 0.5f) {
            if (index < triggerCounts.size()) ++triggerCounts[index];
            v = 1.0f;
        } else {
            v = x > 0.5f ? 1.0f : 0.0f;
        }
        break;
    case ParamKind::Option: v = x < 0.0f ? 0.0f : std::fmin(x, d.max); break;
    case ParamKind::Float: v = x < d.min ? d.min : std::fmin(x, d.max); break;
    default: v = x < 0.0f ? 0.0f : std::fmin(x, 1.0f); break;
    }
    return kSuccess;
}

uint32_t ParameterRegistry::setText(uint32_t index, const char* text) {
    if (index >= texts.size() || defs[index].kind != ParamKind::Text) return kFail;
    std::string s = text ? text : "";
    if (s.size() > kMaxTextLength) s.resize(kMaxTextLength);
    // Unchanged text leaves the stored string alone, so a pointer from `getText` stays valid.
    if (s != texts[index]) texts[index] = std::move(s);
    return kSuccess;
}

// The returned pointer refers to this parameter's own slot, so displaying another index does not
// overwrite it; the next call for the same index may.
const char* ParameterRegistry::display(uint32_t index) {
    if (index >= values.size()) return nullptr;
    if (displays.size() != values.size()) displays.resize(values.size());
    const ParamDef& d = defs[index];
    const float v = values[index];
    std::string& out = displays[index];
    switch (d.kind) {
    case ParamKind::Option: {
        // Options are stored unrounded, so round to the nearest label: 1.4 gives 1 and 1.6 gives
        // 2.
        const auto n = static_cast<long>(v + 0.5f);
        out = (n >= 0 && static_cast<std::size_t>(n) < d.labels.size()) ? d.labels[static_cast<std::size_t>(n)]
                                                                        : std::string();
        break;
    }
    case ParamKind::Boolean:
    case ParamKind::Trigger: out = v > 0.5f ? "On" : "Off"; break;
    case ParamKind::Text: out = texts[index]; break;
    default: {
        out = numtext::fixed(static_cast<double>(v), 2);
        break;
    }
    }
    return out.c_str();
}

// Presses since the last call merge into one: with count 5 and seen 3 this returns true once, then
// false until the next press.
bool ParameterRegistry::consumeTrigger(int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= triggerCounts.size()) return false;
    const auto i = static_cast<std::size_t>(index);
    if (triggerCounts[i] == triggerSeen[i]) return false;
    triggerSeen[i] = triggerCounts[i];
    return true;
}

}  // namespace ffgl
