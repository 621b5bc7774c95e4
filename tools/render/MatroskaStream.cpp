/*
 * Builds the bytes of a Matroska stream in memory: one stream head, then for each frame a head
 * that must be followed by exactly frameBytes bytes of pixels. Elements are nested by filling the
 * inner byte vector first, because an element's size stands before its body. The pixels never pass
 * through here; only their count goes into the sizes.
 */
#include "tools/render/MatroskaStream.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace render {

namespace {

// Sizes are always written in eight bytes.
void ebmlId(std::vector<uint8_t>& out, uint32_t id) {
    // Leading zero bytes are dropped, since an ID tells its own length by its top bits: 0x2AD7B1
    // goes out as 2A D7 B1.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || shift == 0) out.push_back(static_cast<uint8_t>(id >> shift));
}

void ebmlSize(std::vector<uint8_t>& out, uint64_t size) {
    // The 0x01 announces seven more bytes, so a size must stay below 2^56 - 1, whose all-ones form
    // means unknown.
    out.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
}

void ebmlElement(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& body) {
    ebmlId(out, id);
    ebmlSize(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> ebmlUint(uint64_t v) {
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    return bytes;
}

std::vector<uint8_t> ebmlText(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> ebmlMaster(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> children) {
    std::vector<uint8_t> body;
    for (const auto& [id, child] : children) ebmlElement(body, id, child);
    return body;
}

constexpr uint64_t kMicroseconds = 1000;  // the stream's time unit, in nanoseconds

}  // namespace

std::vector<uint8_t> matroskaHeader(int width, int height) {
    std::vector<uint8_t> out;
    ebmlElement(out, 0x1A45DFA3,
                ebmlMaster({{0x4286, ebmlUint(1)}, {0x42F7, ebmlUint(1)}, {0x42F2, ebmlUint(4)},
                            {0x42F3, ebmlUint(8)}, {0x4282, ebmlText("matroska")}, {0x4287, ebmlUint(4)},
                            {0x4285, ebmlUint(2)}}));
    ebmlId(out, 0x18538067);  // the segment, of unknown size
    for (int i = 0; i < 8; ++i) out.push_back(i == 0 ? 0x01 : 0xFF);
    ebmlElement(out, 0x1549A966, ebmlMaster({{0x2AD7B1, ebmlUint(kMicroseconds)}}));
    const std::vector<uint8_t> video = ebmlMaster({{0xB0, ebmlUint(static_cast<uint64_t>(width))},
                                                   {0xBA, ebmlUint(static_cast<uint64_t>(height))},
                                                   {0x2EB524, ebmlText("RGBA")}});
    ebmlElement(out, 0x1654AE6B,
                ebmlMaster({{0xAE, ebmlMaster({{0xD7, ebmlUint(1)}, {0x73C5, ebmlUint(1)}, {0x83, ebmlUint(1)},
                                               {0x86, ebmlText("V_UNCOMPRESSED")}, {0xE0, video}})}}));
    return out;
}

void matroskaFrameHead(std::vector<uint8_t>& out, double time, double duration, size_t frameBytes) {
    out.clear();
    // Negative times become 0 before the cast to unsigned, and rounding keeps 1/30 s at 33333.
    auto micro = [](double seconds) { return static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * 1e6)); };
    std::vector<uint8_t> timecode, length;
    ebmlElement(timecode, 0xE7, ebmlUint(micro(time)));
    ebmlElement(length, 0x9B, ebmlUint(micro(duration)));
    const size_t block = 4 + frameBytes;  // track 1, relative time 0, no lacing
    // The pixels are not in the vector, so the sizes are summed by hand, with one ID byte and
    // eight size bytes for each inner element. The two time elements take 17 bytes each, which
    // makes the group 30 + frameBytes and the cluster 56 + frameBytes.
    const size_t group = length.size() + 1 + 8 + block;
    ebmlId(out, 0x1F43B675);
    ebmlSize(out, timecode.size() + 1 + 8 + group);
    out.insert(out.end(), timecode.begin(), timecode.end());
    // A block group, for the frame's duration: the encoder learns how long
    // the last frame lasts, which no later frame's time tells.
    ebmlId(out, 0xA0);
    ebmlSize(out, group);
    out.insert(out.end(), length.begin(), length.end());
    ebmlId(out, 0xA1);
    ebmlSize(out, block);
    // 0x81 is track number 1 with its length bit, matching the track in matroskaHeader.
    out.insert(out.end(), {0x81, 0x00, 0x00, 0x00});
}

}  // namespace render
