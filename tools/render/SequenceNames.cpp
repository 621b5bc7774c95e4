/*
 * Splits a sequence's name into the text before the number, the text after it and a minimum digit
 * count, then uses these to build member names and to recognise them. init() must succeed before
 * name() or holds() can give a meaningful answer. Folders are compared through sameFile(), so
 * different spellings of one folder match.
 */
#include "tools/render/SequenceNames.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace render {

namespace fs = std::filesystem;

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // A failed existence check does not throw: it counts as a missing file and falls through to
    // comparing names.
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    // Absolute first: "s.mp4" and "./s.mp4" are one name even before the file is there.
    return fs::weakly_canonical(fs::absolute(a, ec), ec) == fs::weakly_canonical(fs::absolute(b, ec), ec);
}

bool SequenceNames::init(const std::string& output, long expectedFrames, std::string& error) {
    const size_t pct = output.find('%');
    if (pct == std::string::npos) {
        const fs::path p(output);
        head_ = (p.parent_path() / p.stem()).string() + "_";
        tail_ = p.extension().string();
        long digits = 1;
        // 25000 frames need five digits; 300 need three, which the minimum raises to four.
        for (long n = expectedFrames; n >= 10; n /= 10) ++digits;
        width_ = static_cast<int>(std::max(4L, digits));
        return true;
    }
    size_t end = pct + 1;
    if (end < output.size() && output[end] == '0') ++end;
    const size_t digitsStart = end;
    while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
    // In "shot_%04d.png" the scan stops at the 'd' with "4" as the width; a bare "%d" leaves the
    // width 0, so nothing is padded. A second '%' is refused.
    if (end >= output.size() || output[end] != 'd' || output.find('%', end) != std::string::npos ||
        end - digitsStart > 2) {
        error = "a numbered name takes one %d or %0Nd, as in shot_%04d.png, not \"" + output + "\"";
        return false;
    }
    width_ = digitsStart < end ? std::atoi(output.substr(digitsStart, end - digitsStart).c_str()) : 0;
    head_ = output.substr(0, pct);
    tail_ = output.substr(end + 1);
    return true;
}

std::string SequenceNames::name(long n) const {
    std::string digits = std::to_string(n);
    // The width is only a minimum: at width 4, 12 becomes "0012" and 12345 stays whole.
    if (static_cast<int>(digits.size()) < width_) digits.insert(0, static_cast<size_t>(width_) - digits.size(), '0');
    return head_ + digits + tail_;
}

bool SequenceNames::holds(const std::string& path) const {
    const fs::path h(head_);
    const std::string folder = h.parent_path().string();
    const std::string stem = h.filename().string();
    const fs::path p(path);
    const std::string file = p.filename().string();
    // The strict size comparison leaves at least one digit and keeps stem and tail from
    // overlapping.
    if (file.size() > stem.size() + tail_.size() && file.rfind(stem, 0) == 0 &&
        file.compare(file.size() - tail_.size(), tail_.size(), tail_) == 0) {
        const std::string digits = file.substr(stem.size(), file.size() - stem.size() - tail_.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos &&
            static_cast<int>(digits.size()) >= width_ &&
            sameFile((folder.empty() ? fs::path(".") : fs::path(folder)).string(),
                     (p.parent_path().empty() ? fs::path(".") : p.parent_path()).string()))
            return true;
    }
    return false;
}

}  // namespace render
