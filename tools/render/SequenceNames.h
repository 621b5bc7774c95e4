// Names of numbered picture sequences, read or written: a printf-style
// "%d" / "%04d" in a name is replaced by the frame number, else "_0001" goes
// before the extension.
#pragma once

#include <string>

namespace render {

// Whether two names are one file: by the file system when both exist, else
// by their canonical form.
bool sameFile(const std::string& a, const std::string& b);

class SequenceNames {
public:
    // From a name with a number in it, or a plain name numbered for
    // expectedFrames (at least four digits); false, with `error` set, for a
    // number that is not one %d or %0Nd.
    bool init(const std::string& output, long expectedFrames, std::string& error);
    std::string name(long n) const;
    // Whether a file is one of the sequence's members, by its name or as the
    // same file under another name.
    bool holds(const std::string& path) const;

private:
    std::string head_, tail_;
    int width_ = 0;
};

}  // namespace render
