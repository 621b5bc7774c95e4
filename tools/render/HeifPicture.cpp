/*
 * Recognises HEIF files by their first bytes and decodes the primary picture with libheif into
 * bottom-up, premultiplied RGBA. The pixels pass through one buffer in a fixed order: rows
 * flipped, alpha divided out if the file stored it multiplied, ICC profile applied, alpha
 * multiplied in. The libheif context, handle and image each sit in a unique_ptr with their own
 * release function, so every early return frees what was made so far.
 */
#include "tools/render/HeifPicture.h"

#include "tools/render/ColourProfile.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace render {

// Bytes 4 to 7 hold the box type and 8 to 11 the major brand, hence the minimum of 12. The
// compatible brands that follow are not looked at, so a file with the major brand "isom" answers
// false.
bool isHeif(const uint8_t* head, size_t size) {
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    for (const char* brand : kBrands)
        if (std::memcmp(head + 8, brand, 4) == 0) return true;
    return false;
}

bool readHeif(const std::string& path, Picture& picture, std::string& error) {
    auto failed = [&](const heif_error& e, const char* what) {
        error = "cannot read " + path + ": " + what + (e.message && *e.message ? std::string(" (") + e.message + ")" : "");
        return false;
    };
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_error e = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    if (e.code != heif_error_Ok) return failed(e, "not a HEIF picture libheif can read");
    heif_image_handle* rawHandle = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (e.code != heif_error_Ok) return failed(e, "it holds no picture");
    // Kept beyond the decoding, because the alpha flag and the colour profile are read from the
    // handle, not from the image.
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // libheif applies the file's rotation and mirroring (irot, imir) itself.
    heif_image* rawImage = nullptr;
    e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (e.code != heif_error_Ok) return failed(e, "its picture cannot be decoded");
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!data || w <= 0 || h <= 0) {
        error = "cannot read " + path + ": its picture cannot be decoded";
        return false;
    }
    picture = Picture(w, h);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Copied row by row because libheif's stride may be wider than w * 4. With h = 3, source row 0
    // lands in row 2.
    for (int y = 0; y < h; ++y)
        std::memcpy(picture.row(h - 1 - y), data + static_cast<size_t>(y) * static_cast<size_t>(stride), rowBytes);
    const size_t pixels = static_cast<size_t>(w) * h;
    // The profile applies to straight colours, so multiplied alpha has to come out before it.
    if (heif_image_handle_is_premultiplied_alpha(handle.get())) unpremultiply(picture.rgba.data(), pixels);
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    // Only these two types carry ICC bytes. A profile that is empty or cannot be fetched does not
    // fail the read, and the reason in `why` is not reported.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle.get()));
        std::string why;
        if (!profile.empty() &&
            heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
            convertToSrgb(profile, picture.rgba.data(), pixels, why);
    }
    premultiply(picture.rgba.data(), pixels);
    return true;
}

}  // namespace render
