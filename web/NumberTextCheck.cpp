// The number texts of host/NumberText.h on one table of cases, built twice:
// natively (std::to_chars and std::from_chars) and for the browser, where the
// C library stands in for them. Both builds must give the table's answers.
// Prints each disagreement; exit status 1 if there is one.
#include "host/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Shared by every check below and read once at the end of main, so a mismatch is counted and the
// remaining cases still run.
int failures = 0;

void expectText(const char* what, const std::string& got, const char* expected) {
    if (got == expected) return;
    std::printf("%s: \"%s\", expected \"%s\"\n", what, got.c_str(), expected);
    ++failures;
}

// For a refused text, value is not compared; it only shows up in the printed message.
struct ParseCase {
    const char* text;
    bool parses;
    double value;  // when it parses; NAN for a NaN
};

}  // namespace

int main() {
    const ParseCase parses[] = {
        {"1.5", true, 1.5},      {"+2", true, 2.0},        {"-0.25", true, -0.25},  {"1e3", true, 1000.0},
        {"2.5E-1", true, 0.25},  {".5", true, 0.5},        {"5.", true, 5.0},       {"inf", true, INFINITY},
        {"-infinity", true, -INFINITY}, {"nan", true, NAN}, {"", false, 0},         {" 1", false, 0},
        {"1 ", false, 0},        {"+-1", false, 0},        {"-", false, 0},         {"+", false, 0},
        {"0x10", false, 0},      {"-0x1", false, 0},       {"1e", false, 0},        {"1,5", false, 0},
        {"abc", false, 0},       {"1e400", false, 0},      {"\t2", false, 0},
    };
    for (const ParseCase& c : parses) {
        // No case expects -7, so this start value shows whether parse wrote to its output.
        double d = -7.0;
        const bool ok = numtext::parse(c.text, d);
        // NaN equals nothing, itself included, so a NaN case is matched with isnan; other values
        // must be exactly equal.
        const bool same = ok == c.parses && (!ok || (std::isnan(c.value) ? std::isnan(d) : d == c.value));
        if (!same) {
            std::printf("parse(\"%s\") as double: %s %s, expected %s %s\n", c.text, ok ? "reads" : "refuses",
                        numtext::general(d, 17).c_str(), c.parses ? "reads" : "refuses",
                        numtext::general(c.value, 17).c_str());
            ++failures;
        }
        // Tested apart from the result above: a text that is rightly refused still fails here if d
        // was touched, and one case can count twice.
        if (!ok && d != -7.0) {
            std::printf("parse(\"%s\") as double changed the value it refused\n", c.text);
            ++failures;
        }
    }
    float f = 0;
    // 1e40 fits a double but lies beyond float's largest value, about 3.4e38. It is tried first,
    // while f is still 0.
    if (numtext::parse("1e40", f) || !numtext::parse("0.1", f) || f != 0.1f) {
        std::printf("parse as float: 1e40 must be refused and 0.1 read as 0.1f\n");
        ++failures;
    }

    expectText("general(0.1)", numtext::general(0.1), "0.1");
    expectText("general(1e-7)", numtext::general(1e-7), "1e-07");
    // With no digit count given, six significant digits are expected, hence 1.23457.
    expectText("general(123456789)", numtext::general(123456789.0), "1.23457e+08");
    expectText("general(-0.0)", numtext::general(-0.0), "-0");
    // 1.15f is really 1.14999997615..., which nine significant digits round to 1.14999998.
    expectText("general(1.15f, 9)", numtext::general(1.15f, 9), "1.14999998");
    expectText("general(2, 9)", numtext::general(2.0, 9), "2");
    expectText("fixed(2.5, 2)", numtext::fixed(2.5, 2), "2.50");
    expectText("fixed(-1.005, 0)", numtext::fixed(-1.005, 0), "-1");
    // 21 digits stand before the point, so a short fixed buffer would not hold such a text.
    expectText("fixed(1e20, 1)", numtext::fixed(1e20, 1), "100000000000000000000.0");

    // Unlike parse, leading skips blanks in front and ignores what follows the number: "\n-2e1z"
    // gives -20. Text with no number at its start gives 0.
    const struct {
        const char* text;
        double value;
    } leading[] = {{"  3.5abc", 3.5}, {"x", 0.0}, {"", 0.0}, {"+-1", 0.0}, {"\n-2e1z", -20.0}, {"+4", 4.0}};
    for (const auto& c : leading) {
        const double got = numtext::leading(c.text);
        if (got != c.value) {
            std::printf("leading(\"%s\"): %s, expected %s\n", c.text, numtext::general(got, 17).c_str(),
                        numtext::general(c.value, 17).c_str());
            ++failures;
        }
    }

    if (failures) std::printf("numtext: %d case(s) disagree\n", failures);
    else std::printf("numtext: every case agrees\n");
    // The count itself is not returned, since many systems keep only the low eight bits of a
    // status and 256 would read as success.
    return failures ? 1 : 0;
}
