#include "tools/render/CmykJpeg.h"

#include "tools/render/Picture.h"

#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

namespace render {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the decoder's setjmp with the message kept.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void leave(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->back, 1);
}

// Corrupt-data warnings are libjpeg's to recover from, as stb_image does.
void quiet(j_common_ptr, int) {}

// The decoder's state lives in one plain object, so that a jump back from
// libjpeg skips no destructor.
struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors{};

    Decoder() {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = leave;
        errors.base.emit_message = quiet;
    }
};

}  // namespace

CmykLayout cmykLayout(const uint8_t* bytes, size_t size) {
    CmykLayout layout;
    if (size < 3 || size > std::numeric_limits<unsigned long>::max()) return layout;
    Decoder d;
    if (setjmp(d.errors.back)) {
        jpeg_destroy_decompress(&d.info);
        return CmykLayout{};
    }
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK &&
        (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK)) {
        layout.cmyk = true;
        layout.inverted = d.info.saw_Adobe_marker != 0;
    }
    jpeg_destroy_decompress(&d.info);
    return layout;
}

bool decodeCmykJpeg(const uint8_t* bytes, size_t size, std::vector<uint8_t>& cmyk, int& width, int& height,
                    std::string& why) {
    if (size > std::numeric_limits<unsigned long>::max()) {
        why = "the picture is too large";
        return false;
    }
    Decoder d;
    cmyk.clear();
    if (setjmp(d.errors.back)) {
        jpeg_destroy_decompress(&d.info);
        why = std::string("the file is damaged (") + d.errors.message + ")";
        return false;
    }
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    d.info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d.info);
    if (d.info.output_components != 4 || !withinPictureLimit(d.info.output_width, d.info.output_height)) {
        why = d.info.output_components != 4 ? "not a CMYK picture" : "the picture is too large";
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    width = static_cast<int>(d.info.output_width);
    height = static_cast<int>(d.info.output_height);
    // Resized before any jump can come: only libjpeg's calls below may fail.
    cmyk.resize(static_cast<size_t>(width) * height * 4);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = cmyk.data() + static_cast<size_t>(d.info.output_scanline) * width * 4;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    jpeg_destroy_decompress(&d.info);
    return true;
}

}  // namespace render
