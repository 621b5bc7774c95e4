/*
 * Finds the files that a pattern with one %d or %0Nd stands for. The pattern is cut into head,
 * width and tail; a file of the folder belongs when it starts with the head, ends with the tail
 * and has in between exactly the digits the pattern would write. The matches are then sorted by
 * number, since a folder lists its files in no set order, and the gaps between neighbours are
 * counted.
 */
#include "tools/render/InputSequence.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace render {

namespace {

namespace fs = std::filesystem;

// The parts of "head%0Nd tail" around its number; false for anything else.
bool splitPattern(const std::string& pattern, std::string& head, int& width, std::string& tail) {
    const size_t pct = pattern.find('%');
    if (pct == std::string::npos) return false;
    size_t end = pct + 1;
    if (end < pattern.size() && pattern[end] == '0') ++end;
    const size_t digits = end;
    while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end]))) ++end;
    // At most two width digits, so stoi() cannot overflow. "frame_%04d.png" gives head "frame_",
    // width 4 and tail ".png"; a second % anywhere is refused.
    if (end >= pattern.size() || pattern[end] != 'd' || end - digits > 2 ||
        pattern.find('%', end) != std::string::npos)
        return false;
    width = digits < end ? std::stoi(pattern.substr(digits, end - digits)) : 0;
    head = pattern.substr(0, pct);
    tail = pattern.substr(end + 1);
    return true;
}

// The width is a minimum: with width 4, 7 becomes "0007" and 12345 stays "12345".
std::string numbered(long n, int width) {
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

}  // namespace

std::string sequenceMemberName(const std::string& pattern, long number) {
    std::string head, tail;
    int width = 0;
    if (!splitPattern(pattern, head, width, tail)) return pattern;
    return head + numbered(number, width) + tail;
}

bool findSequenceMembers(const std::string& pattern, SequenceMembers& members, std::string& error) {
    std::string head, tail;
    int width = 0;
    // A slash after the number would put the number in a folder's name, and only one folder is
    // searched.
    if (!splitPattern(pattern, head, width, tail) || tail.find('/') != std::string::npos) {
        error = "a numbered input takes one %d or %0Nd in its file name, as in frame_%04d.png, not \"" + pattern + "\"";
        return false;
    }
    const fs::path headPath(head);
    const fs::path folder = headPath.parent_path().empty() ? fs::path(".") : headPath.parent_path();
    const std::string stem = headPath.filename().string();
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The <= asks for at least one character between stem and tail and keeps the two from
        // overlapping, as the substr() below needs.
        if (file.size() <= stem.size() + tail.size() || file.compare(0, stem.size(), stem) != 0 ||
            file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = file.substr(stem.size(), file.size() - stem.size() - tail.size());
        // Twelve digits fit a 64-bit long, so stol() does not throw there.
        if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long n = std::stol(digits);
        // Only the name the pattern gives that number: frame_01.png is no
        // member of frame_%d.png.
        if (numbered(n, width) != digits) continue;
        std::error_code fileError;
        if (fs::is_directory(it->path(), fileError)) continue;
        found.emplace_back(n, (headPath.parent_path().empty() ? fs::path(file) : headPath.parent_path() / file).string());
    }
    // An error while listing ends the loop above and is told apart here from a folder without
    // matches.
    if (ec) {
        error = "cannot read the folder " + folder.string() + " of " + pattern + ": " + ec.message();
        return false;
    }
    if (found.empty()) {
        error = "cannot read " + pattern + ": no file is named like it (such as " +
                sequenceMemberName(pattern, 1) + ")";
        return false;
    }
    std::sort(found.begin(), found.end());
    // Cleared first, because missingCount and the lists are added to below.
    members = {};
    members.first = found.front().first;
    members.last = found.back().first;
    for (size_t i = 0; i < found.size(); ++i) {
        members.paths.push_back(found[i].second);
        if (i == 0) continue;
        // Members 3 and 7 add 3 to the count (4, 5 and 6). The count covers all gaps, while the
        // list stops at three numbers in total.
        members.missingCount += found[i].first - found[i - 1].first - 1;
        for (long n = found[i - 1].first + 1; n < found[i].first && members.missing.size() < 3; ++n)
            members.missing.push_back(n);
    }
    return true;
}

}  // namespace render
