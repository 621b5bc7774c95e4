// The plug-in's controls as a host sees them, read through plugMain: names,
// kinds, defaults, ranges and option labels. The one grammar of our hosts'
// command lines: turns "NAME=VALUE" into host parameter changes, and prints
// the table of controls.
#pragma once

#include "tools/hostkit/Plugin.h"

#include <string>
#include <vector>

namespace hostkit {

enum class ControlKind { Number, Option, Switch, Colour, Trigger, Text };

struct Control {
    std::string name;  // host name (a colour's red component's name)
    ControlKind kind = ControlKind::Number;
    uint32_t index = 0;  // host index (a colour's red component)
    float defaultValue = 0;
    float minimum = 0;
    float maximum = 1;
    float defaultColour[3] = {0, 0, 0};
    std::string defaultText;
    std::vector<std::string> labels;
    std::string group;
};

// One host parameter change.
struct Assignment {
    uint32_t index = 0;
    float value = 0;
    bool isText = false;
    std::string text;
};

class ControlSet {
public:
    bool read(const Plugin& library, std::string& error);
    const std::vector<Control>& controls() const { return controls_; }
    // The option control that picks the style ("Style").
    const Control* styleControl() const;

    // "NAME=VALUE": NAME is a host name (case does not matter); VALUE a number,
    // an option's label or position, on/off, or #rrggbb for a colour.
    bool parse(const std::string& assignment, std::vector<Assignment>& out, std::string& error) const;
    bool parse(const std::string& name, const std::string& value, std::vector<Assignment>& out,
               std::string& error) const;
    // A style by name (or position), as --style takes it.
    bool parseStyle(const std::string& value, std::vector<Assignment>& out, std::string& error) const;

    std::string listing(const Plugin& library) const;

private:
    struct HostName {
        std::string name;
        size_t control;
        int component;  // 0..2 within a colour, 0 otherwise
    };
    bool parseValue(const Control& c, int component, const std::string& hostName, const std::string& value,
                    std::vector<Assignment>& out, std::string& error) const;
    bool parseOption(const Control& c, const std::string& value, float& position, std::string& error,
                     const char* noun) const;

    std::vector<Control> controls_;
    std::vector<HostName> hostNames_;
};

// The name closest to `wanted` (edit distance, case ignored).
std::string closestName(const std::string& wanted, const std::vector<std::string>& names);
// "a, b, c"
std::string joinNames(const std::vector<std::string>& names);

}  // namespace hostkit
