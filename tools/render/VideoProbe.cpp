// What ffprobe says about an input: its streams, size, rate and colour, and
// the times of its frames.
#include "tools/render/Video.h"

#include "host/NumberText.h"
#include "tools/render/OutputFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <utility>
#include <sstream>

namespace render {

namespace {

// The flat output puts text in double quotes and leaves numbers bare. The size test keeps a lone
// quote character from counting as both ends, and escapes inside the text stay as they are.
std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

std::string notAVideo(const std::string& path) {
    return "cannot read " + path + ": it is neither a picture nor a video ffmpeg can read";
}

// ffprobe's "flat" output as a map: streams.stream.0.width -> 64.
std::map<std::string, std::string> flatValues(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first '=', so a value may itself hold one; a line without any is skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    return values;
}

// An untagged colour field becomes "", the same as a key that is absent, so callers test for
// emptiness alone.
std::string tagValue(const std::string& v) { return v == "unknown" ? "" : v; }

}  // namespace

// Expects a fresh info: otherStreams is added to, while tick and fieldOrder are set only when the
// input states them. On failure info may be partly filled.
bool probeVideo(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error) {
    std::vector<std::string> args = {ffprobe, "-v", "error", "-show_entries",
                                     "stream=codec_type,codec_name,pix_fmt,width,height,sample_aspect_ratio,"
                                     "avg_frame_rate,r_frame_rate,time_base,nb_frames,duration,field_order,"
                                     "color_space,color_range,color_primaries,color_transfer:"
                                     "stream_tags=rotate,alpha_mode:stream_side_data=rotation:format=duration",
                                     "-of", "flat"};
    // A sequence is described by its first member.
    args.insert(args.end(), {"-i", ffmpegFileName(source.sequence && !source.members.empty() ? source.members.front()
                                                                                             : source.path)});
    std::string out, why;
    if (!runForOutput(args, out, why)) {
        error = notAVideo(source.path) + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    // Not const, because operator[] below yields "" for a field that was not listed, which the
    // number conversions then read as 0.
    std::map<std::string, std::string> values = flatValues(out);
    int video = -1, audio = -1;
    // The output numbers streams from 0 without gaps, so the first index without a codec_type ends
    // the list. count() asks without inserting the key.
    for (int i = 0; values.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string type = values["streams.stream." + std::to_string(i) + ".codec_type"];
        if (type == "video" && video < 0) video = i;
        else if (type == "audio" && audio < 0) audio = i;
        else ++info.otherStreams;
    }
    info.hasAudio = audio >= 0;
    if (video < 0) {
        error = "cannot read " + source.path + ": it has no video stream" + (audio >= 0 ? ", only sound" : "");
        return false;
    }
    const std::string s = "streams.stream." + std::to_string(video) + ".";
    info.width = std::atoi(values[s + "width"].c_str());
    info.height = std::atoi(values[s + "height"].c_str());
    if (info.width <= 0 || info.height <= 0) {
        error = notAVideo(source.path);
        return false;
    }
    // Pixels that are not square (anamorphic PAL/NTSC, HDV) are shown wider
    // or narrower than stored.
    int shownWidth = info.width;
    Rate aspect;
    const std::string sar = values[s + "sample_aspect_ratio"];
    const size_t colon = sar.find(':');
    // "16:15" is parsed as the fraction 16/15, so 720 stored columns are shown as 768. An unknown
    // "0:1" is refused by parseRate and the pixels stay square.
    if (colon != std::string::npos && parseRate(sar.substr(0, colon) + "/" + sar.substr(colon + 1), aspect) &&
        aspect.num != aspect.den)
        shownWidth = std::max(1, static_cast<int>(std::lround(info.width * aspect.value())));
    info.displayWidth = shownWidth;
    info.displayHeight = info.height;
    // ffmpeg turns rotated videos upright while decoding; so does the size here.
    double rotation = 0;
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The rotation sits under a side data key with an index of its own, so it is found by its
    // ending. The prefix ends in a dot, which keeps stream 1 from matching stream 10. With both
    // kinds present the rotate tag wins, as it sorts after the side data.
    for (const auto& [key, value] : values)
        if (key.rfind(s, 0) == 0 && (endsWith(key, ".rotation") || endsWith(key, ".tags.rotate")))
            rotation = numtext::leading(value);
    // -90, 90 and 270 all leave 90 here and swap the sides; 0 and 180 leave 0. This must follow
    // the display size, which was worked out from the stored width.
    if (std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) {
        std::swap(info.width, info.height);
        std::swap(info.displayWidth, info.displayHeight);
    }

    info.colour = {tagValue(values[s + "color_space"]), tagValue(values[s + "color_range"]),
                   tagValue(values[s + "color_primaries"]), tagValue(values[s + "color_transfer"])};
    // The transfer names of PQ and HLG, in that order.
    info.hdr = info.colour.transfer == "smpte2084" || info.colour.transfer == "arib-std-b67";
    const std::string fields = values[s + "field_order"];
    if (fields == "tt" || fields == "bb" || fields == "tb" || fields == "bt") info.fieldOrder = fields;
    info.codec = values[s + "codec_name"];
    // The pixel format does not show VP9's alpha, since WebM carries it beside the main picture;
    // the tag is what tells.
    info.alpha = info.codec == "vp9" && values[s + "tags.alpha_mode"] == "1";
    const std::string format = values[s + "pix_fmt"];
    info.pixelFormat = format;
    // Prefixes take in variants such as yuvj420p, yuva420p and p010le; RGB and grey formats stay
    // false.
    info.yuv = format.rfind("yuv", 0) == 0 || format.rfind("nv", 0) == 0 || format.rfind("p010", 0) == 0;
    // A sequence has no rate of its own, so the caller's is used, and it must be above 0 because
    // the duration is divided by it below. For a file an average of "0/0" is refused, then
    // r_frame_rate is tried, then 25 is assumed.
    if (source.sequence) info.rate = source.sequenceRate;
    else if (!parseRate(values[s + "avg_frame_rate"], info.rate) && !parseRate(values[s + "r_frame_rate"], info.rate))
        info.rate = {25, 1};
    Rate timeBase;
    if (parseRate(values[s + "time_base"], timeBase)) info.tick = timeBase.value();
    info.duration = numtext::leading(values[s + "duration"]);
    // Matroska and WebM often give no duration per stream, so the container's stands in.
    if (info.duration <= 0) info.duration = numtext::leading(values["format.duration"]);
    info.frames = std::atol(values[s + "nb_frames"].c_str());
    if (source.sequence) {
        info.frames = static_cast<long>(source.members.size());
        info.duration = static_cast<double>(info.frames) / info.rate.value();
    }
    // Without a stored count it is estimated: 10 s at 30000/1001 gives 299.7, rounded to 300.
    if (info.frames <= 0) info.frames = static_cast<long>(std::lround(info.duration * info.rate.value()));
    return true;
}

namespace {

// ffprobe's command line listing the video packets' times and lengths.
std::vector<std::string> packetTimesArgs(const std::string& ffprobe, const VideoSource& source) {
    // Packets are listed without decoding, and p=0 drops the section name, leaving lines such as
    // "0.040000,0.040000".
    return {ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time",
            "-of", "csv=p=0", "-i", ffmpegFileName(source.path)};
}

// The frame times and length from that listing: `out`, or `why` it failed.
bool readFrameTimes(const VideoSource& source, bool listed, const std::string& out, const std::string& why,
                    VideoInfo& info, std::string& error) {
    // Reset first, so that each early return below means no frame times and an unknown length.
    info.frameTimes.clear();
    info.length = 0;
    if (source.sequence) return true;
    if (!listed) {
        error = "cannot read " + source.path + ": " + why;
        return false;
    }
    // Packets come in decoding order; frames are shown in time order.
    std::vector<std::pair<double, double>> packets;  // time, length
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a comma the whole line is the time and the length counts as 0.
        const size_t comma = line.find(',');
        const std::string time = line.substr(0, comma);
        if (time.empty() || time == "N/A") continue;
        const double length = comma == std::string::npos ? 0 : numtext::leading(line.substr(comma + 1));
        packets.emplace_back(numtext::leading(time), length);
    }
    std::sort(packets.begin(), packets.end());
    // One time shows no step between frames, so the rate and count from probeVideo stand.
    if (packets.size() < 2) return true;
    // The part read: frames from --start on, for --duration, timed from there.
    const double from = packets.front().first + source.start;
    std::vector<double> part;
    double lastLength = 0;
    // The start is included and the end is not, each with a microsecond's slack for times printed
    // to six decimals: 2 s at 25 fps takes frames 0 to 49. lastLength ends up as that of the last
    // frame kept.
    for (const auto& [t, length] : packets)
        if (t >= from - 1e-6 && (source.duration <= 0 || t < from + source.duration - 1e-6)) {
            part.push_back(t - from);
            lastLength = length;
        }
    if (part.size() < 2) return true;
    info.frames = static_cast<long>(part.size());
    Rate steady;
    // Relies on probeVideo having set the tick and the container's rate.
    if (steadyRate(part, info.tick, {info.rate}, steady)) {
        info.rate = steady;
        info.length = static_cast<double>(part.size()) / steady.value();
    } else {
        info.frameTimes = part;
        // The average rate: the plug-in's step and the encoder's guess.
        const double span = part.back() - part.front();
        // Steps over span, in millionths: times 0, 0.1 and 0.4 make 2 steps in 0.4 s, so
        // 5000000/1000000, or 5 fps.
        info.rate = {std::lround(1e6 * static_cast<double>(part.size() - 1) / span), 1000000};
        // The last frame lasts as its packet says, unless that is a stub
        // (QuickTime writes a tick), then as long as the one before it.
        const double before = part[part.size() - 1] - part[part.size() - 2];
        // After a step of 0.04 a last packet of 0.00001 is under half of it, so 0.04 is used; one
        // of 0.5 is taken as it is.
        info.length = part.back() + (lastLength >= 0.5 * before ? lastLength : before);
    }
    // The last frame may outlast the cut: starting at 1.9 and lasting 0.5, it still ends at 2 when
    // 2 s were asked for.
    if (source.duration > 0) info.length = std::min(info.length, source.duration);
    return true;
}

}  // namespace

bool probeInput(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error) {
    // Each ffprobe spends most of its time starting: the packet listing runs
    // beside the streams' description, and is read with the rate and time
    // base that gives.
    std::string out, why;
    // Declared after out and why, so it is destroyed first; its destructor waits for the task,
    // which writes to both by reference.
    std::future<bool> listed;
    if (!source.sequence)
        listed = std::async(std::launch::async, [&] { return runForOutput(packetTimesArgs(ffprobe, source), out, why); });
    // Runs on this thread and touches info and error, while the task touches only out and why, so
    // no lock is needed.
    const bool described = probeVideo(ffprobe, source, info, error);
    // get() waits for the listing even when the description failed, and out may be read only after
    // it. A sequence starts no task and counts as listed.
    const bool times = !listed.valid() || listed.get();
    return described && readFrameTimes(source, times, out, why, info, error);
}

long countVideoPackets(const std::string& ffprobe, const std::string& path, std::string& error) {
    std::string out;
    if (!runForOutput({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                       "stream=nb_read_packets", "-of", "flat", "-i", ffmpegFileName(path)},
                      out, error))
        return -1;
    std::map<std::string, std::string> values = flatValues(out);
    // Index 0 is the first stream listed, whatever its number in the file. find() tells a missing
    // stream from a count of 0.
    const auto it = values.find("streams.stream.0.nb_read_packets");
    if (it == values.end()) {
        error = "it holds no video";
        return -1;
    }
    return std::atol(it->second.c_str());
}

}  // namespace render
