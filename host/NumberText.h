// Numbers written or read as text, the same in every locale. printf, strtod
// and atof follow the process's LC_NUMERIC, which a host may set to one that
// writes a decimal comma; a shader source or a parsed option must not follow it.
// Header-only, so that hosts may use it beside host/FFGL.h without linking the
// plug-in.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace numtext {

// printf's "%.<precision>g", with a point whatever the locale.
inline std::string general(double v, int precision = 6) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, precision);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

// printf's "%.<decimals>f", with a point whatever the locale.
inline std::string fixed(double v, int decimals) {
    char text[400];  // the largest double in full, with room for the decimals
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

namespace detail {
template <typename T>
bool parseWhole(std::string_view text, T& value) {
    // strtod takes a leading '+', from_chars does not.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    T v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    value = v;
    return true;
}
}  // namespace detail

// The whole text as a decimal number (a sign, digits, a point, an exponent; also
// "inf" and "nan", which callers that want finite values check). No space around
// it. Leaves value alone and returns false otherwise.
inline bool parse(std::string_view text, double& value) { return detail::parseWhole(text, value); }
inline bool parse(std::string_view text, float& value) { return detail::parseWhole(text, value); }

// atof's reading: leading blanks skipped, the longest number at the start, 0
// when there is none; with a point whatever the locale.
inline double leading(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string_view::npos) return 0.0;
    if (text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    double v = 0.0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    return r.ec == std::errc() ? v : 0.0;
}

}  // namespace numtext
