/*
 * Turns a plug-in's parameter records into named controls, and text such as NAME=VALUE into
 * assignments of a parameter index and a value. read() has to come first; it fills controls_ and
 * hostNames_, where a colour is one control but has three names that lead back to it. The parsing
 * methods look names up there and append to the caller's list only when the whole text is good;
 * otherwise they leave the list alone and explain the problem in `error`. listing() prints the
 * same controls as help text.
 */
#include "tools/hostkit/Controls.h"

#include "host/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hostkit {

namespace {

std::string lower(std::string s) {
    // tolower() is undefined for negative values other than EOF, so a char above 127 has to go
    // through unsigned char first.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Strips spaces and tabs only; text made of nothing else becomes "".
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string number(float v) { return numtext::general(static_cast<double>(v)); }

// A whole-string decimal number; rejects empty text, trailing junk, nan and inf.
bool parseNumber(const std::string& text, float& value) {
    // Parsed into a local, so that `value` keeps its old content when the text is refused.
    float v = 0.0f;
    if (!numtext::parse(text, v) || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseInteger(const std::string& text, long& value) {
    // Digits only, so a sign or a decimal point is refused. Nine digits stay below a billion,
    // which fits even a 32-bit long.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool parseSwitch(const std::string& text, float& value) {
    const std::string t = lower(text);
    if (t == "on" || t == "true" || t == "yes" || t == "1") value = 1.0f;
    else if (t == "off" || t == "false" || t == "no" || t == "0") value = 0.0f;
    else return false;
    return true;
}

bool parseHexColour(const std::string& text, float rgb[3]) {
    if (text.size() != 7 || text[0] != '#') return false;
    // Each digit is checked here because strtol() would quietly stop at a bad one, or accept a
    // sign or a blank in its place.
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    // "#ff8000" gives 1, 128/255 (about 0.502) and 0.
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<float>(std::strtol(text.substr(1 + 2 * c, 2).c_str(), nullptr, 16)) / 255.0f;
    return true;
}

std::string hexColour(const float rgb[3]) {
    // Room for '#', six digits and the terminating null. The clamp below keeps each component to
    // two digits, so the text always fits.
    char buf[8];
    auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
    return buf;
}

// Levenshtein distance with two rows in place of a full table: prev[j] is the cost of turning the
// first i - 1 characters of `a` into the first j of `b`. "mix" and "max" are 1 apart.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // The finished row becomes prev, which is why the result is read from there. With an empty
        // `a` the loop never runs and the answer is the length of `b`.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Finds `wanted` among names: exactly first, then ignoring case.
int findName(const std::vector<std::string>& names, const std::string& wanted) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return static_cast<int>(i);
    // The second pass starts only after every name has failed the exact one, so two names that
    // differ just in case can each still be reached by exact spelling.
    const std::string w = lower(wanted);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == w) return static_cast<int>(i);
    return -1;
}

const char* kindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Number: return "number";
        case ControlKind::Option: return "option";
        case ControlKind::Switch: return "on/off";
        case ControlKind::Colour: return "colour";
        case ControlKind::Trigger: return "trigger";
        case ControlKind::Text: return "text";
    }
    return "";
}

}  // namespace

// Case does not count towards the distance. On a tie the earlier name wins, and an empty list
// gives "".
std::string closestName(const std::string& wanted, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = static_cast<size_t>(-1);
    const std::string w = lower(wanted);
    for (const std::string& n : names) {
        const size_t d = editDistance(w, lower(n));
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    return best;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Replaces whatever an earlier call had read, so pointers and indices into the old lists no longer
// hold.
bool ControlSet::read(const Plugin& lib, std::string& error) {
    controls_.clear();
    hostNames_.clear();
    const uint32_t count = lib.parameterCount();
    // Tested before the loop, which would otherwise take the failure code for a number of
    // parameters.
    if (count == ffgl::kFail) {
        error = "the plug-in does not answer the number of its parameters";
        return false;
    }
    auto nameOf = [&](uint32_t i) {
        const char* n = lib.parameterName(i);
        return std::string(n ? n : "");
    };
    // The step is left out of the loop's header because a colour uses up three parameters and all
    // others one.
    for (uint32_t i = 0; i < count;) {
        Control c;
        c.index = i;
        c.name = nameOf(i);
        c.group = lib.group(i, 64);
        const uint32_t type = lib.parameterType(i);
        const auto range = lib.range(i);
        c.minimum = range.value.min;
        c.maximum = range.value.max;
        c.defaultValue = lib.parameterDefaultFloat(i);
        // Where this control will land once it is pushed. The host names keep this index rather
        // than a pointer, as the vector may move its elements while it grows.
        const size_t at = controls_.size();
        // A red without green and blue right behind it is no colour here: it falls through to the
        // switch, whose default makes it a plain number.
        if (type == ffgl::kTypeRed && i + 2 < count && lib.parameterType(i + 1) == ffgl::kTypeGreen &&
            lib.parameterType(i + 2) == ffgl::kTypeBlue) {
            c.kind = ControlKind::Colour;
            for (uint32_t k = 0; k < 3; ++k) {
                c.defaultColour[k] = lib.parameterDefaultFloat(i + k);
                // A colour at parameter 4 yields three names with components 0, 1 and 2, all
                // leading to the one control.
                hostNames_.push_back({nameOf(i + k), at, static_cast<int>(k)});
            }
            controls_.push_back(c);
            i += 3;
            continue;
        }
        switch (type) {
            case ffgl::kTypeOption: {
                c.kind = ControlKind::Option;
                const uint32_t n = lib.optionCount(i);
                // The failure code is ruled out in the condition, so an option whose count cannot
                // be read just ends up without labels.
                for (uint32_t k = 0; n != ffgl::kFail && k < n; ++k) {
                    const char* label = lib.optionLabel(i, k);
                    c.labels.push_back(label ? label : "");
                }
                break;
            }
            case ffgl::kTypeBoolean: c.kind = ControlKind::Switch; break;
            case ffgl::kTypeEvent: c.kind = ControlKind::Trigger; break;
            case ffgl::kTypeText:
            case ffgl::kTypeFile: {
                c.kind = ControlKind::Text;
                const char* text = static_cast<const char*>(lib.parameterDefault(i).PointerValue);
                // Copied into a string of the control's own, with a null pointer read as empty
                // text.
                c.defaultText = text ? text : "";
                break;
            }
            default: c.kind = ControlKind::Number; break;
        }
        hostNames_.push_back({c.name, at, 0});
        controls_.push_back(c);
        ++i;
    }
    return true;
}

// The pointer leads into controls_ and holds until the next read(); nullptr when there is no
// option control of exactly that name.
const Control* ControlSet::styleControl() const {
    for (const Control& c : controls_)
        if (c.kind == ControlKind::Option && c.name == "Style") return &c;
    return nullptr;
}

bool ControlSet::parse(const std::string& assignment, std::vector<Assignment>& out, std::string& error) const {
    // Only the first '=' separates, so a value may contain more of them: "Title=a=b" sets Title to
    // "a=b".
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        error = "--set takes NAME=VALUE, not \"" + assignment + "\"";
        return false;
    }
    const std::string name = trim(assignment.substr(0, eq));
    if (name.empty()) {
        error = "--set takes NAME=VALUE: \"" + assignment + "\" names no control";
        return false;
    }
    // The blanks around the value go as well, for text controls too.
    return parse(name, trim(assignment.substr(eq + 1)), out, error);
}

bool ControlSet::parse(const std::string& name, const std::string& value, std::vector<Assignment>& out,
                       std::string& error) const {
    std::vector<std::string> all;
    // Kept in step with hostNames_, so that an index found in one is good for the other.
    for (const HostName& h : hostNames_) all.push_back(h.name);
    // "Color Top_red" names a colour's red component the way its other two
    // are named; the host calls it plain "Color Top".
    const std::string suffix = ffgl::kColorRedAlias;
    // The name must be longer than the suffix, so the bare suffix is not taken for a colour with
    // an empty name. Only the end of the name is lowered here; findName() deals with case in the
    // rest.
    if (name.size() > suffix.size() && lower(name.substr(name.size() - suffix.size())) == suffix) {
        const int base = findName(all, name.substr(0, name.size() - suffix.size()));
        if (base >= 0) {
            const HostName& h = hostNames_[static_cast<size_t>(base)];
            const Control& c = controls_[h.control];
            // 3 tells parseValue() that red was asked for by name, so that it takes a number
            // instead of insisting on #rrggbb. If the base is no colour, the search below tries
            // the full name as it stands.
            if (c.kind == ControlKind::Colour && h.component == 0) return parseValue(c, 3, name, value, out, error);
        }
    }
    const int found = findName(all, name);
    if (found < 0) {
        std::vector<std::string> names;
        for (const Control& c : controls_) names.push_back(c.name);
        // The suggestion is drawn from all host names, colour components included, while the list
        // after it shows each control once.
        error = "unknown control \"" + name + "\" (closest: \"" + closestName(name, all) +
                "\")\n  controls: " + joinNames(names);
        return false;
    }
    const HostName& h = hostNames_[static_cast<size_t>(found)];
    return parseValue(controls_[h.control], h.component, h.name, value, out, error);
}

bool ControlSet::parseStyle(const std::string& value, std::vector<Assignment>& out, std::string& error) const {
    const Control* style = styleControl();
    if (!style) {
        error = "the plug-in has no Style control";
        return false;
    }
    float position = 0;
    // The position goes into a local first, so a style that is refused adds nothing to `out`.
    if (!parseOption(*style, value, position, error, "style")) return false;
    out.push_back({style->index, position, false, ""});
    return true;
}

bool ControlSet::parseOption(const Control& c, const std::string& value, float& position, std::string& error,
                             const char* noun) const {
    // Labels are tried before positions: if an option has a label "2", then "2" picks that label
    // wherever it stands in the list.
    const int found = findName(c.labels, value);
    if (found >= 0) {
        position = static_cast<float>(found);
        return true;
    }
    long n = 0;
    const std::string range = "(0 .. " + std::to_string(c.labels.size() - 1) + ")";
    if (parseInteger(value, n)) {
        // Positions count from 0, so with 5 labels "4" is the last one accepted and "5" is
        // reported with the range 0 .. 4.
        if (n < static_cast<long>(c.labels.size())) {
            position = static_cast<float>(n);
            return true;
        }
        error = c.name + " position " + value + " is out of range " + range;
        return false;
    }
    // Nothing, or a number that is no position ("-1", "2.5"), is like no name.
    if (value.empty() || value.find_first_not_of("+-.0123456789") == std::string::npos) {
        error = c.name + (value.empty() ? " needs a name or a position " + range
                                        : " takes a name or a position " + range + ", not \"" + value + "\"") +
                "\n  " + (std::strcmp(noun, "style") == 0 ? "styles: " : "options: ") + joinNames(c.labels);
        return false;
    }
    const std::string closest = closestName(value, c.labels);
    // `noun` changes only the wording of messages, not what is accepted.
    if (std::strcmp(noun, "style") == 0)
        error = "unknown style \"" + value + "\" (closest: \"" + closest + "\")\n  styles: " + joinNames(c.labels);
    else
        error = c.name + " has no option \"" + value + "\" (closest: \"" + closest + "\")\n  options: " +
                joinNames(c.labels) + " (or a position from 0 to " + std::to_string(c.labels.size() - 1) + ")";
    return false;
}

// `component` is 0 for a colour's plain name, 1 or 2 for green or blue and 3 for red named with
// its suffix. `hostName` is the name that messages about a single component use.
bool ControlSet::parseValue(const Control& c, int component, const std::string& hostName, const std::string& value,
                            std::vector<Assignment>& out, std::string& error) const {
    const std::string range = "(" + number(c.minimum) + " .. " + number(c.maximum) + ")";
    float v = 0;
    switch (c.kind) {
        case ControlKind::Option: {
            if (!parseOption(c, value, v, error, "option")) return false;
            out.push_back({c.index, v, false, ""});
            return true;
        }
        case ControlKind::Switch:
        case ControlKind::Trigger:
            if (!parseSwitch(value, v)) {
                error = c.name + " takes on or off, not \"" + value + "\"";
                return false;
            }
            out.push_back({c.index, v, false, ""});
            return true;
        case ControlKind::Text:
            // The flag marks the assignment as text, so the string counts and the number beside it
            // is a filler. Any string is accepted, an empty one included.
            out.push_back({c.index, 0, true, value});
            return true;
        case ControlKind::Colour:
            // Component 3 stands for the red one named as such ("_red").
            if (component == 0 && !value.empty() && value[0] == '#') {
                float rgb[3];
                if (!parseHexColour(value, rgb)) {
                    error = c.name + " takes a colour as #rrggbb, not \"" + value + "\"";
                    return false;
                }
                // The three parameters follow each other directly, as read() made sure before it
                // called this a colour.
                for (uint32_t k = 0; k < 3; ++k) out.push_back({c.index + k, rgb[k], false, ""});
                return true;
            }
            if (component == 0) {
                // A bare number would set only the red component, which is
                // rarely what "Color Top=0.5" means.
                error = c.name + " is a colour: give it as #rrggbb, or one component as a number with " + c.name +
                        ffgl::kColorRedAlias + ", " + c.name + ffgl::kColorComponentSuffix[1] + " or " + c.name +
                        ffgl::kColorComponentSuffix[2] + " " + range + ", not \"" + value + "\"";
                return false;
            }
            if (!parseNumber(value, v)) {
                error = hostName + " takes a number " + range + ", not \"" + value + "\"";
                return false;
            }
            // These limits were read from the red parameter and serve all three components; both
            // ends are allowed.
            if (v < c.minimum || v > c.maximum) {
                error = hostName + " = " + value + " is out of range " + range;
                return false;
            }
            // The remainder turns 3 back into 0, so red named by its suffix lands on the colour's
            // first parameter, while 1 and 2 stay as they are.
            out.push_back({c.index + static_cast<uint32_t>(component % 3), v, false, ""});
            return true;
        case ControlKind::Number:
            if (!parseNumber(value, v)) {
                error = c.name + " takes a number " + range + ", not \"" + value + "\"";
                return false;
            }
            if (v < c.minimum || v > c.maximum) {
                error = c.name + " = " + value + " is out of range " + range;
                return false;
            }
            out.push_back({c.index, v, false, ""});
            return true;
    }
    return false;
}

std::string ControlSet::listing(const Plugin& lib) const {
    std::string s;
    if (const ffgl::PluginInfo* info = lib.info()) {
        // The name may fill its fixed-size field without a terminating null, so the length is
        // bounded by the field.
        s += std::string(info->name, strnlen(info->name, sizeof info->name));
        if (const ffgl::PluginExtendedInfo* ext = lib.extendedInfo()) {
            s += " " + std::to_string(ext->major) + "." + std::to_string(ext->minor);
            s += " (" + std::string(info->uniqueId, strnlen(info->uniqueId, sizeof info->uniqueId)) + ")\n";
            if (ext->description) s += std::string(ext->description) + "\n";
        } else {
            s += "\n";
        }
    }
    if (const Control* style = styleControl()) {
        s += "\nStyles (--style NAME, or its position):\n";
        for (size_t i = 0; i < style->labels.size(); ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "  %3zu  %s\n", i, style->labels[i].c_str());
            s += line;
        }
    }
    s += "\nControls (--set \"NAME=VALUE\"):\n";
    // Starts as something other than "", so that a first control without a group still gets its
    // heading.
    std::string group = "\x01";
    for (const Control& c : controls_) {
        // A heading is printed whenever the group changes from one control to the next, so a group
        // whose controls are not adjacent is headed more than once.
        if (c.group != group) {
            group = c.group;
            s += "  " + (group.empty() ? std::string("(no group)") : group) + "\n";
        }
        std::string def, more;
        switch (c.kind) {
            case ControlKind::Number:
                def = number(c.defaultValue);
                more = number(c.minimum) + " .. " + number(c.maximum);
                break;
            case ControlKind::Option: {
                // Adding a half before the cast rounds a position to the nearest whole one: 1.9
                // becomes 2.4 and then 2.
                const auto pos = static_cast<size_t>(c.defaultValue + 0.5f);
                def = pos < c.labels.size() ? c.labels[pos] : number(c.defaultValue);
                // Comparing addresses works because `c` is a reference into controls_, the list
                // styleControl() points into. The labels were already printed above for that
                // control.
                if (&c == styleControl())
                    more = "the styles above";
                else
                    for (const std::string& l : c.labels) more += (more.empty() ? "" : " | ") + l;
                break;
            }
            case ControlKind::Switch:
            case ControlKind::Trigger:
                def = c.defaultValue > 0.5f ? "on" : "off";
                more = "on | off";
                break;
            case ControlKind::Colour:
                def = hexColour(c.defaultColour);
                more = "#rrggbb, or one component of";
                // Red is shown with its suffix because the plain name accepts only #rrggbb; the
                // names that take a number are the ones listed here.
                for (const HostName& h : hostNames_)
                    if (&controls_[h.control] == &c) more += (h.component ? ", " : " ") + h.name + (h.component ? "" : ffgl::kColorRedAlias);
                more += " (" + number(c.minimum) + " .. " + number(c.maximum) + ")";
                break;
            case ControlKind::Text:
                def = "\"" + c.defaultText + "\"";
                more = "text";
                break;
        }
        char line[512];
        std::snprintf(line, sizeof line, "    %-16s %-7s default %-16s %s\n", c.name.c_str(), kindName(c.kind),
                      def.c_str(), more.c_str());
        s += line;
    }
    return s;
}

}  // namespace hostkit
