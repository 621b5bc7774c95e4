// Stills through ffmpeg: WebP, TIFF and BMP in, WebP and JPEG out.
#include "tools/render/Video.h"

#include "tools/render/OutputFiles.h"

namespace render {

bool readPictureWithFfmpeg(const std::string& ffmpeg, const std::string& path, Picture& picture,
                           std::string& error) {
    std::string png, why;
    if (!runForOutput({ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i", ffmpegFileName(path), "-frames:v",
                       "1", "-f", "image2pipe", "-c:v", "png", "-pix_fmt", "rgba", "pipe:1"},
                      png, why) ||
        png.empty()) {
        error = "cannot read " + path + ": " + (why.empty() ? "ffmpeg decoded no picture" : why);
        return false;
    }
    if (!decodePicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), picture, why)) {
        error = "cannot read " + path + ": ffmpeg's picture could not be decoded";
        return false;
    }
    // ffmpeg leaves a TIFF as stored; viewers turn it as its Orientation says.
    orientPicture(picture, tiffFileOrientation(path));
    return true;
}

namespace {

// One picture through an ffmpeg encoder, from a pipe to a pipe, so that the
// bytes reach the disk through the tool's own checked writes.
bool encodeWithFfmpeg(const std::string& ffmpeg, const Picture& picture, bool straight,
                      const std::vector<std::string>& codec, const char* what, std::vector<uint8_t>& bytes,
                      std::string& error) {
    std::string input(picture.rgba.begin(), picture.rgba.end());
    if (straight) unpremultiply(reinterpret_cast<uint8_t*>(input.data()), input.size() / 4);
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-f", "rawvideo", "-pix_fmt",
                                     "rgba", "-s", std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                     "-i", "pipe:0", "-vf", "vflip", "-frames:v", "1"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back("pipe:1");
    std::string out;
    if (!runForOutput(args, out, error, &input) || out.empty()) {
        error = std::string("the ") + what + " encoder (ffmpeg) failed" + (error.empty() ? "" : ": " + error);
        return false;
    }
    bytes.assign(out.begin(), out.end());
    return true;
}

}  // namespace

bool encodeWebp(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error) {
    return encodeWithFfmpeg(ffmpeg, picture, true, {"-c:v", "libwebp", "-lossless", "1", "-f", "webp"}, "WebP", bytes,
                            error);
}

bool encodeJpeg(const std::string& ffmpeg, const Picture& picture, std::vector<uint8_t>& bytes, std::string& error) {
    // Premultiplied colour without its alpha is the picture over black.
    return encodeWithFfmpeg(ffmpeg, picture, false,
                            {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj444p", "-f", "image2pipe"}, "JPEG", bytes,
                            error);
}

}  // namespace render
