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
#ifdef __EMSCRIPTEN__
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace numtext {

namespace detail {
#ifdef __EMSCRIPTEN__
// The browser build: Emscripten 3.1.6's libc++ has no floating-point to_chars
// or from_chars. Its C library (musl) writes and reads a point in every
// locale, so printf and strtod stand in, held to what from_chars accepts.
inline std::to_chars_result toChars(char* first, char* last, double v, std::chars_format format, int precision) {
    const int n = std::snprintf(first, static_cast<std::size_t>(last - first),
                                format == std::chars_format::fixed ? "%.*f" : "%.*g", precision, v);
    if (n < 0 || n >= last - first) return {last, std::errc::value_too_large};
    return {first + n, std::errc()};
}

template <typename T>
std::from_chars_result fromChars(const char* first, const char* last, T& value) {
    const std::string text(first, last);
    const char* begin = text.c_str();
    // No blanks and no '+' in front, and no hexadecimal: from_chars reads "0x1" as 0.
    if (text.empty() || text[0] == ' ' || text[0] == '+' || (text[0] >= '\t' && text[0] <= '\r'))
        return {first, std::errc::invalid_argument};
    const std::size_t digits = text[0] == '-' ? 1 : 0;
    const bool hex = text.size() > digits + 1 && text[digits] == '0' && (text[digits + 1] | 0x20) == 'x';
    char* end = nullptr;
    errno = 0;
    const T v = hex ? T(0) : sizeof(T) == sizeof(float) ? static_cast<T>(std::strtof(begin, &end))
                                                        : static_cast<T>(std::strtod(begin, &end));
    if (hex) end = const_cast<char*>(begin) + digits + 1;
    if (end == begin) return {first, std::errc::invalid_argument};
    if (errno == ERANGE) return {first + (end - begin), std::errc::result_out_of_range};
    value = v;
    return {first + (end - begin), std::errc()};
}
#else
inline std::to_chars_result toChars(char* first, char* last, double v, std::chars_format format, int precision) {
    return std::to_chars(first, last, v, format, precision);
}

template <typename T>
std::from_chars_result fromChars(const char* first, const char* last, T& value) {
    return std::from_chars(first, last, value);
}
#endif
}  // namespace detail

// printf's "%.<precision>g", with a point whatever the locale.
inline std::string general(double v, int precision = 6) {
    char text[64];
    const auto r = detail::toChars(text, text + sizeof text, v, std::chars_format::general, precision);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

// printf's "%.<decimals>f", with a point whatever the locale.
inline std::string fixed(double v, int decimals) {
    char text[400];  // the largest double in full, with room for the decimals
    const auto r = detail::toChars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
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
    const auto r = detail::fromChars(text.data(), text.data() + text.size(), v);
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
    const auto r = detail::fromChars(text.data() + i, text.data() + text.size(), v);
    return r.ec == std::errc() ? v : 0.0;
}

}  // namespace numtext
