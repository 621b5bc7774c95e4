// The members of a numbered picture sequence given as input
// ("frame_%04d.png"), found in its folder: whatever number they start from,
// and with any gaps between them named.
#pragma once

#include <string>
#include <vector>

namespace render {

struct SequenceMembers {
    std::vector<std::string> paths;  // in number order
    long first = -1;
    long last = -1;
    std::vector<long> missing;  // numbers between first and last with no file (at most a few listed)
    long missingCount = 0;
};

// False with a message when the pattern is malformed, its folder cannot be
// read or no file matches it.
bool findSequenceMembers(const std::string& pattern, SequenceMembers& members, std::string& error);

// The same pattern with one number written in, as ffmpeg names the member.
std::string sequenceMemberName(const std::string& pattern, long number);

}  // namespace render
