// A Matroska stream of raw RGBA frames, each with its own time: the way
// frames that do not come at a steady rate reach the encoder, since a raw
// pipe has no times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

// The stream's head: one uncompressed RGBA track of width x height, times in
// microseconds, the segment of unknown size.
std::vector<uint8_t> matroskaHeader(int width, int height);
// A cluster holding one frame at `time` seconds lasting `duration`, up to
// the frame's bytes, written over `out`.
void matroskaFrameHead(std::vector<uint8_t>& out, double time, double duration, size_t frameBytes);

}  // namespace render
