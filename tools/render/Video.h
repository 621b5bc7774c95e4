// Videos through the system's ffmpeg: ffprobe describes the input, one ffmpeg
// decodes it to raw RGBA frames on a pipe, another encodes raw RGBA frames
// from a pipe into MP4, WebM or GIF, carrying the input's audio and colour
// description over. Stills that are not PNG or JPEG, and WebP output, go
// through ffmpeg as well.
#pragma once

#include "tools/render/Picture.h"
#include "tools/render/Process.h"

#include <string>
#include <vector>

namespace render {

// A frame rate as a fraction, the way ffmpeg writes it ("30000/1001").
struct Rate {
    long num = 0;
    long den = 1;
    double value() const { return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
    bool valid() const { return num > 0 && den > 0; }
};
// "25", "29.97" or "30000/1001"; false for anything else or a rate <= 0.
bool parseRate(const std::string& text, Rate& rate);

// Whether frame times (seconds, in order) seen through a time base of `tick`
// seconds are a steady rate: one rate puts every frame within a tick of its
// time, as 60 fps does with its 16 and 17 ms steps in a 1 ms time base: of
// the rates cameras, phones and editors use, the one the frames sit closest
// to; else of `likely` ones (the container's own) and whole ones; else the
// rate as measured, if it fits. A tick of 0 is taken as 1 ms, and no jitter below a
// millisecond makes a rate variable.
bool steadyRate(const std::vector<double>& times, double tick, const std::vector<Rate>& likely, Rate& rate);

// How YUV video relates to RGB, by ffmpeg's names ("bt709", "tv", ...).
struct ColourTags {
    std::string matrix;     // -colorspace
    std::string range;      // -color_range: "tv" (limited) or "pc" (full)
    std::string primaries;  // -color_primaries
    std::string transfer;   // -color_trc
};
// What players assume for an untagged picture of this size: BT.709 from
// 1280 wide or more than 576 high, BT.601 below.
ColourTags defaultColourTags(int width, int height);
// The scale filter's name for a matrix ("bt470" for BT.470 BG).
std::string scaleMatrix(const std::string& name);

// Where frames come from: a file, or a numbered image sequence
// ("frame_%04d.png") that ffmpeg reads at a given rate.
struct VideoSource {
    std::string path;
    bool sequence = false;
    Rate sequenceRate;
    // A sequence's files in order, read as one frame each whatever their
    // numbers (gaps and a first number above 4 included).
    std::vector<std::string> members;
    double start = 0;     // seconds skipped at the start
    double duration = 0;  // seconds taken, 0 for all
    // The part read, in seconds, its last frame's own length included, as
    // probed; 0 when unknown. A steady-rate decode gives length x rate frames.
    double length = 0;
    bool deinterlace = false;  // interlaced frames become one frame each (bwdif)
    // ffmpeg's input options and the input itself, ready for its command line.
    std::vector<std::string> inputArgs() const;
    // What ffmpeg reads on its standard input for a sequence's members (its
    // concat list); "" when the input is a file.
    std::string standardInput() const;
};

struct VideoInfo {
    int width = 0;   // as stored, after the rotation the file asks for
    int height = 0;
    int displayWidth = 0;  // as shown, in square pixels (anamorphic video
    int displayHeight = 0; // is stored squeezed)
    Rate rate;
    long frames = 0;  // estimate; 0 when unknown
    double duration = 0;
    double tick = 0;  // the video stream's time base in seconds, 0 when unknown
    // The part read, in seconds, its last frame's own length included (from
    // probeInput); 0 when unknown.
    double length = 0;
    bool hasAudio = false;
    ColourTags colour;  // the input's own, each "" when untagged
    bool yuv = false;   // frames are YUV (a matrix and range apply to them)
    bool hdr = false;   // PQ or HLG: tone-mapped to SDR BT.709 on the way in
    // Interlaced, as the stream says: "tt" or "tb" top field first, "bb" or
    // "bt" bottom field first; "" for progressive or unknown.
    std::string fieldOrder;
    std::string codec;  // ffmpeg's name of the video codec
    std::string pixelFormat;  // ffmpeg's name of the decoded frames' format
    bool alpha = false; // VP9 that may carry alpha, which only libvpx decodes
    // Streams other than the first video and audio, which no output carries.
    int otherStreams = 0;
    // Frames that do not come at a steady rate (a variable-rate phone clip,
    // a GIF's own delays, an animated PNG): each frame's time in seconds from
    // the start of the part read, in order. Empty for a steady rate.
    std::vector<double> frameTimes;
};

bool probeVideo(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error);
// probeVideo, and the times of the input's frames into info.frameTimes
// when they are not steady (steadyRate), else the steady rate into
// info.rate, and the part's length into info.length; false when the file
// cannot be read. The two ffprobe runs go side by side.
bool probeInput(const std::string& ffprobe, const VideoSource& source, VideoInfo& info, std::string& error);
// The number of video packets in a finished file, -1 when it cannot be read.
long countVideoPackets(const std::string& ffprobe, const std::string& path, std::string& error);
// The colour description to encode with: the input's tags where it has them,
// what a player would assume where it has none.
ColourTags encodingColour(const VideoInfo& input);

// How frames travel through the pipes: premultiplied RGBA (bottom row first
// on the tool's side), or planar 8-bit YUV (top row first, Y then U then V)
// that the GL side converts (GlColour.h).
enum class PixelLayout { Rgba, Yuv420, Yuv444 };
// ffmpeg's name of the layout's pixel format.
const char* pixelFormatName(PixelLayout layout);
// The sizes of a planar layout's planes, Y first (4:2:0 chroma rounded up).
void planeSizes(PixelLayout layout, int width, int height, int w[3], int h[3]);
// The bytes of one frame of width x height: its planes one after the other.
size_t frameBytes(PixelLayout layout, int width, int height);

// How frames are decoded: scaled to width x height, at `rate` frames per
// second (frames dropped or repeated to keep it constant) unless everyFrame
// keeps each one as it comes, at most maxFrames of them (0: all), converted
// to RGB with `colour`'s matrix and range; HDR is tone-mapped to SDR first.
struct DecodePlan {
    int width = 0;
    int height = 0;
    Placement inner;  // where the picture goes when its shape is not the output's
    Rate rate;
    bool everyFrame = false;
    long maxFrames = 0;
    ColourTags colour;
    bool toneMap = false;
    bool libvpx = false;  // VP9 through libvpx, which keeps its alpha
    // Rgba, or the source's own planar YUV, passed on as decoded (the size
    // must then be the source's and `colour` say how to convert it), in
    // ffmpeg's format of that name ("yuvj420p" for full-range JPEG planes).
    PixelLayout layout = PixelLayout::Rgba;
    std::string planeFormat;
};

class VideoReader {
public:
    bool open(const std::string& ffmpeg, const VideoSource& source, const DecodePlan& plan, std::string& error);
    // False at the end of the video or on a failure (error then says why).
    bool read(Picture& frame, std::string& error);
    // The same for any layout: one frame's bytes, RGBA premultiplied.
    bool read(std::vector<uint8_t>& bytes, std::string& error);
    // Waits for the decoder; false when it failed.
    bool close(std::string& error);
    // What a decoder that did not fail said about damage in its input (its
    // last lines), "" when it said nothing.
    const std::string& damage() const { return damage_; }

private:
    std::string damage_;
    Child child_;
    int width_ = 0;
    int height_ = 0;
    PixelLayout layout_ = PixelLayout::Rgba;
    std::string path_;
};

enum class VideoFormat { Mp4, WebM, Gif, Mov };

// The codecs of a .mov: HAP (with alpha, or the higher-quality HAP Q), which
// VJ software plays from the GPU, and ProRes 4444 with alpha for editors.
enum class MovCodec { Hap, HapAlpha, HapQ, ProRes4444 };
// MP4 and WebM quality: smaller files, the default, fewer artefacts, and
// full-resolution colour (4:4:4), which keeps the pixel looks' hard colour
// edges that 4:2:0 smears.
enum class VideoQuality { Small, Good, High, Full };

// By their command-line names ("hap-alpha", "444"); false for another name.
bool parseMovCodec(const std::string& name, MovCodec& codec);
bool parseVideoQuality(const std::string& name, VideoQuality& quality);
// Whether the codec keeps transparency.
bool movCodecHasAlpha(MovCodec codec);
// The size a codec needs: HAP's texture blocks are 4 x 4, 4:2:0 needs even
// sizes; the picture's last rows and columns are cut to fit.
int encodedSize(VideoFormat format, MovCodec codec, VideoQuality quality, int size);

// GIF delays are whole centiseconds and browsers slow any below 2 down.
constexpr double kGifMaxRate = 50.0;

struct VideoOutput {
    VideoFormat format = VideoFormat::Mp4;
    int width = 0;
    int height = 0;
    Rate rate;
    // Each frame's time in seconds when frames do not come at a steady
    // rate; empty for frame n at n / rate.
    std::vector<double> frameTimes;
    double length = 0;  // with frameTimes: when the last frame ends, 0 for a step after it
    ColourTags colour;      // MP4 and WebM
    bool alpha = false;     // WebM (VP9 with alpha), GIF, HAP Alpha and ProRes 4444 keep transparency
    MovCodec codec = MovCodec::Hap;            // .mov only
    VideoQuality quality = VideoQuality::Good;  // MP4 and WebM only
    VideoSource audio;      // whose audio goes along; path "" for none
    // Where the last frame ends, in seconds: the sound is cut there. 0 when
    // not known in advance (the encoder then stops with the video).
    double soundLength = 0;
    // Rgba, or planar YUV of the encoded size (MP4 and WebM without alpha,
    // at a steady rate) already converted by `colour`.
    PixelLayout layout = PixelLayout::Rgba;
};

// The filters sound takes on its way into `format`: padded with silence
// and, with a length above 0, cut there to the sample.
std::string audioFilters(VideoFormat format, double length);
// The frames a steady-rate decode of `length` seconds gives (at least one).
long steadyFrames(double length, const Rate& rate);

class VideoWriter {
public:
    bool open(const std::string& ffmpeg, const std::string& path, const VideoOutput& output, std::string& error);
    // One frame's bytes in the output's layout, RGBA premultiplied (and then
    // made straight in place where the output keeps alpha).
    bool write(std::vector<uint8_t>& bytes, std::string& error);
    // Ends the stream and waits for the encoder; false when it failed.
    bool finish(std::string& error);
    // What an encoder that did not fail said (damage in the sound it read),
    // "" when it said nothing.
    const std::string& damage() const { return damage_; }
    long framesWritten() const { return written_; }
    PixelLayout layout() const { return layout_; }
    // The frames' size as written (planes come at the encoded size).
    int width() const { return width_; }
    int height() const { return height_; }
    const ColourTags& colour() const { return colour_; }

private:
    bool send(const uint8_t* data, size_t size, std::string& error);

    Child child_;
    bool alpha_ = false;
    PixelLayout layout_ = PixelLayout::Rgba;
    ColourTags colour_;
    int width_ = 0, height_ = 0;
    long written_ = 0;
    std::vector<double> frameTimes_;
    double end_ = 0;
    double rate_ = 30.0;
    std::vector<uint8_t> block_;  // one frame wrapped for the timed stream
    std::string damage_;
};

// ffmpeg's words about damage, one line: its first, without the "[demuxer @
// 0x...]" that starts it.
std::string firstDamageLine(const std::string& said);

// The colour an HDR input is tone-mapped to: SDR BT.709, limited range.
ColourTags toneMappedColour();

// A still ffmpeg reads (WebP, TIFF, BMP), premultiplied and bottom-up.
bool readPictureWithFfmpeg(const std::string& ffmpeg, const std::string& path, Picture& picture, std::string& error);
// A lossless WebP file's bytes (alpha kept).
bool encodeWebp(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error);
// A JPEG file's bytes: the picture over black, full-range 4:4:4.
bool encodeJpeg(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace render
