// The effect on a WebGL2 canvas, for the JavaScript module (rezodi.mjs): the
// plug-in's own plugMain driven as our other hosts drive it (hostkit::Plugin),
// its controls and their grammar from hostkit::ControlSet. One effect per
// module instance; the module's JavaScript calls these functions alone.
#include "fx/FxPlugin.h"
#include "host/NumberText.h"
#include "tools/hostkit/Controls.h"
#include "tools/hostkit/Plugin.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5_webgl.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);

namespace {

namespace glc = fx::glc;
using fx::gl;

// The canvas given to the module's createRezodi, as a WebGL2 context of
// Emscripten's GL layer, made current; 0 where the browser has no WebGL2.
// The effect draws into its drawing buffer, as into a host's framebuffer;
// alpha is kept straight, for a transparent background.
EM_JS(int, makeCanvasContext, (), {
    var canvas = Module['rezodiCanvas'];
    var attributes = {alpha: true, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
                      preserveDrawingBuffer: false, powerPreference: 'high-performance'};
    var context = canvas && canvas.getContext('webgl2', attributes);
    if (!context) return 0;
    var handle = GL.registerContext(context, {majorVersion: 2, minorVersion: 0, enableExtensionsByDefault: 1});
    GL.makeContextCurrent(handle);
    return handle;
});

// The module's current source (Module.rezodiSource) into texture `texture`
// at its own size: the browser decodes and uploads it bottom row first, as
// GL counts rows and rezodi-render uploads its pictures. 0 when the source
// cannot be uploaded.
// WebGL ignores UNPACK_FLIP_Y_WEBGL for an ImageBitmap: one is uploaded top
// row first into a scratch texture and flipped into place by a blit (objects
// of the context's own, Module.rezodiFlip, dropped when the context is lost).
EM_JS(int, uploadSource, (GLuint texture, int width, int height, int allocate), {
    var g = GLctx;
    var source = Module['rezodiSource'];
    var target = GL.textures[texture];
    var bitmap = typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap;
    g.bindTexture(g.TEXTURE_2D, target);
    g.pixelStorei(g.UNPACK_FLIP_Y_WEBGL, true);
    g.pixelStorei(g.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    var ok = true;
    try {
        if (allocate)
            g.texImage2D(g.TEXTURE_2D, 0, g.RGBA8, width, height, 0, g.RGBA, g.UNSIGNED_BYTE, bitmap ? null : source);
        else if (!bitmap)
            g.texSubImage2D(g.TEXTURE_2D, 0, 0, 0, width, height, g.RGBA, g.UNSIGNED_BYTE, source);
        if (bitmap) {
            var f = Module['rezodiFlip'];
            if (!f) f = Module['rezodiFlip'] = {texture: g.createTexture(), read: g.createFramebuffer(),
                                                draw: g.createFramebuffer()};
            g.bindTexture(g.TEXTURE_2D, f.texture);
            g.texImage2D(g.TEXTURE_2D, 0, g.RGBA8, g.RGBA, g.UNSIGNED_BYTE, source);
            g.bindFramebuffer(g.READ_FRAMEBUFFER, f.read);
            g.framebufferTexture2D(g.READ_FRAMEBUFFER, g.COLOR_ATTACHMENT0, g.TEXTURE_2D, f.texture, 0);
            g.bindFramebuffer(g.DRAW_FRAMEBUFFER, f.draw);
            g.framebufferTexture2D(g.DRAW_FRAMEBUFFER, g.COLOR_ATTACHMENT0, g.TEXTURE_2D, target, 0);
            g.blitFramebuffer(0, 0, width, height, 0, height, width, 0, g.COLOR_BUFFER_BIT, g.NEAREST);
            g.bindFramebuffer(g.READ_FRAMEBUFFER, null);
            g.bindFramebuffer(g.DRAW_FRAMEBUFFER, null);
            g.bindTexture(g.TEXTURE_2D, target);
        }
    } catch (e) {
        Module['rezodiUploadError'] = String(e && e.message || e);
        ok = false;
    }
    g.pixelStorei(g.UNPACK_FLIP_Y_WEBGL, false);
    // getError waits for the GPU process: asked only when the texture is made.
    return ok && (!allocate || g.getError() == 0) ? 1 : 0;
});

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Nine digits give every float back exactly.
void appendJsonNumber(std::string& out, float v) { out += numtext::general(std::isfinite(v) ? v : 0.0f, 9); }

const char* kindName(hostkit::ControlKind kind) {
    switch (kind) {
    case hostkit::ControlKind::Number: return "number";
    case hostkit::ControlKind::Option: return "option";
    case hostkit::ControlKind::Switch: return "switch";
    case hostkit::ControlKind::Colour: return "colour";
    case hostkit::ControlKind::Trigger: return "trigger";
    case hostkit::ControlKind::Text: return "text";
    }
    return "number";
}

// One parameter's value, to carry an instance's settings over to the next.
struct Saved {
    uint32_t index;
    bool isText;
    float value;
    std::string text;
};

class WebEffect {
public:
    // The context, the plug-in's initialisation and its controls; false with
    // error set when one of them fails.
    bool create() {
        if (!makeContext()) return false;
        if (plugin.initialise() != ffgl::kSuccess) return fail("the effect failed to initialise");
        initialised = true;
        std::string why;
        if (!controls.read(plugin, why)) return fail(why);
        return true;
    }

    void dispose() {
        releaseGl(true);
        if (initialised) plugin.deinitialise();
        initialised = false;
    }

    // The context is lost: the instance goes (its deletes are no-ops now; after
    // the restore they would name objects of the new context), its settings kept.
    void lose() {
        if (instance) kept = save();
        releaseGl(false);
    }

    // The lost context came back: a new instance with the old one's settings.
    bool restore() {
        if (!makeContext()) return false;
        if (kept.empty()) return true;
        const std::vector<Saved> settings = std::move(kept);
        kept.clear();
        return ensureInstance(outW > 0 ? outW : 1, outH > 0 ? outH : 1) && load(settings);
    }

    bool set(const std::string& name, const std::string& value) {
        std::vector<hostkit::Assignment> changes;
        std::string why;
        // As one --set text, so that blanks around either side go as they do there.
        if (!controls.parse(name + "=" + value, changes, why)) return fail(why);
        if (!ensureInstance(outW > 0 ? outW : 1, outH > 0 ? outH : 1)) return false;
        for (const hostkit::Assignment& a : changes) {
            const uint32_t r = a.isText ? plugin.setText(instance, a.index, a.text.c_str())
                                        : plugin.setFloat(instance, a.index, a.value);
            if (r != ffgl::kSuccess) {
                const char* n = plugin.parameterName(a.index);
                return fail(std::string("the effect refused the value of ") + (n ? n : name));
            }
        }
        return true;
    }

    // One frame of the module's source (width x height) at effect time
    // `time`, into the canvas's drawing buffer (framebuffer 0) of outWidth x
    // outHeight.
    bool frame(int width, int height, double time, int outWidth, int outHeight) {
        if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return fail("a frame needs a size above 0");
        if (!std::isfinite(time) || time < 0) return fail("the effect time must be a number of seconds, 0 or more");
        const GLint limit = maxTextureSize;
        if (width > limit || height > limit || outWidth > limit || outHeight > limit)
            return fail("the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                        ", larger than this GPU takes (" + std::to_string(limit) + " pixels a side)");
        if (!ensureInstance(outWidth, outHeight)) return false;
        if (!upload(width, height)) return false;
        plugin.setTime(instance, time);
        if (plugin.processFrame(instance, input, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, 0,
                                0) != ffgl::kSuccess)
            return fail("the effect failed to draw the frame");
        return true;
    }

    std::string controlsJson() {
        std::string s = "[";
        for (const hostkit::Control& c : controls.controls()) {
            if (s.size() > 1) s += ',';
            s += "{\"name\":";
            appendJsonString(s, c.name);
            s += ",\"kind\":\"";
            s += kindName(c.kind);
            s += "\",\"group\":";
            appendJsonString(s, c.group);
            s += ",\"index\":" + std::to_string(c.index) + ",\"min\":";
            appendJsonNumber(s, c.minimum);
            s += ",\"max\":";
            appendJsonNumber(s, c.maximum);
            s += ",\"default\":";
            appendDefault(s, c);
            s += ",\"value\":";
            appendValue(s, c);
            s += ",\"labels\":[";
            for (size_t k = 0; k < c.labels.size(); ++k) {
                if (k) s += ',';
                appendJsonString(s, c.labels[k]);
            }
            s += "]}";
        }
        return s + "]";
    }

    std::string listing() const { return controls.listing(plugin); }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    bool makeContext() {
        context = makeCanvasContext();
        if (context <= 0) return fail("this browser offers no WebGL2 on the canvas");
        // The effect's cell and melt passes draw into half-float textures, which
        // WebGL2 renders into only with one of these.
        if (!emscripten_webgl_enable_extension(context, "EXT_color_buffer_float") &&
            !emscripten_webgl_enable_extension(context, "EXT_color_buffer_half_float"))
            return fail("this browser's WebGL2 cannot draw into half-float textures "
                        "(it offers neither EXT_color_buffer_float nor EXT_color_buffer_half_float)");
        // Asked once per context: a query in every frame could wait for the GPU.
        gl.glGetIntegerv(glc::MAX_TEXTURE_SIZE, &maxTextureSize);
        return true;
    }

    static void appendDefault(std::string& s, const hostkit::Control& c) {
        if (c.kind == hostkit::ControlKind::Colour) {
            s += '[';
            for (int k = 0; k < 3; ++k) {
                if (k) s += ',';
                appendJsonNumber(s, c.defaultColour[k]);
            }
            s += ']';
        } else if (c.kind == hostkit::ControlKind::Text) {
            appendJsonString(s, c.defaultText);
        } else {
            appendJsonNumber(s, c.defaultValue);
        }
    }

    // Before the first instance, the values are the defaults.
    void appendValue(std::string& s, const hostkit::Control& c) {
        if (!instance) {
            appendDefault(s, c);
            return;
        }
        if (c.kind == hostkit::ControlKind::Colour) {
            s += '[';
            for (uint32_t k = 0; k < 3; ++k) {
                if (k) s += ',';
                appendJsonNumber(s, plugin.getFloat(instance, c.index + k));
            }
            s += ']';
        } else if (c.kind == hostkit::ControlKind::Text) {
            const char* t = plugin.getText(instance, c.index);
            appendJsonString(s, t ? t : "");
        } else {
            appendJsonNumber(s, plugin.getFloat(instance, c.index));
        }
    }

    std::vector<Saved> save() const {
        std::vector<Saved> out;
        if (!instance) return out;
        const uint32_t count = plugin.parameterCount();
        for (uint32_t i = 0; count != ffgl::kFail && i < count; ++i) {
            if (plugin.parameterType(i) == ffgl::kTypeEvent) continue;
            if (plugin.parameterType(i) == ffgl::kTypeText) {
                const char* t = plugin.getText(instance, i);
                out.push_back({i, true, 0.0f, t ? t : ""});
            } else {
                out.push_back({i, false, plugin.getFloat(instance, i), {}});
            }
        }
        return out;
    }

    bool load(const std::vector<Saved>& settings) {
        for (const Saved& s : settings) {
            const uint32_t r = s.isText ? plugin.setText(instance, s.index, s.text.c_str())
                                        : plugin.setFloat(instance, s.index, s.value);
            if (r != ffgl::kSuccess) return fail("the effect refused a setting it had before");
        }
        return true;
    }

    bool ensureInstance(int width, int height) {
        const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        if (instance) {
            if (width == outW && height == outH) return true;
            if (plugin.resize(instance, 0, 0, w, h) == ffgl::kSuccess) {
                outW = width;
                outH = height;
                return true;
            }
            // A plug-in that cannot resize is made again at the new size.
            const std::vector<Saved> settings = save();
            plugin.deinstantiate(instance);
            instance = nullptr;
            if (!makeInstance(w, h)) return false;
            outW = width;
            outH = height;
            return load(settings);
        }
        if (!makeInstance(w, h)) return false;
        outW = width;
        outH = height;
        return true;
    }

    // The page's time is the effect time, as rezodi-render's frame times are.
    bool makeInstance(uint32_t w, uint32_t h) {
        if (!(instance = plugin.instantiate(0, 0, w, h))) return fail("the effect failed to start on WebGL2");
        if (plugin.followHostTime(instance, true) != ffgl::kSuccess) {
            plugin.deinstantiate(instance);
            instance = nullptr;
            return fail("the effect cannot follow the page's time");
        }
        return true;
    }

    bool upload(int width, int height) {
        const bool allocate = !input || width != inW || height != inH;
        if (!input) gl.glGenTextures(1, &input);
        if (!uploadSource(input, width, height, allocate ? 1 : 0)) {
            inW = inH = 0;
            return fail("the browser could not read the picture");
        }
        if (allocate) {
            gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_MIN_FILTER, static_cast<GLint>(glc::LINEAR));
            gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_MAG_FILTER, static_cast<GLint>(glc::LINEAR));
            gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_WRAP_S, static_cast<GLint>(glc::CLAMP_TO_EDGE));
            gl.glTexParameteri(glc::TEXTURE_2D, glc::TEXTURE_WRAP_T, static_cast<GLint>(glc::CLAMP_TO_EDGE));
        }
        gl.glBindTexture(glc::TEXTURE_2D, 0);
        inW = width;
        inH = height;
        return true;
    }

    // `live`: the context still works, so its objects are deleted; after a
    // loss they are gone already and only the handles are forgotten.
    void releaseGl(bool live) {
        if (context > 0 && live) emscripten_webgl_make_context_current(context);
        if (instance) plugin.deinstantiate(instance);
        instance = nullptr;
        if (live) {
            if (input) gl.glDeleteTextures(1, &input);
        }
        input = 0;
        inW = inH = 0;
        if (context > 0) emscripten_webgl_destroy_context(context);
        context = 0;
    }

    hostkit::Plugin plugin{&plugMain};
    hostkit::ControlSet controls;
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    GLint maxTextureSize = 0;
    bool initialised = false;
    void* instance = nullptr;
    std::vector<Saved> kept;  // across a lost context
    GLuint input = 0;
    int inW = 0, inH = 0, outW = 0, outH = 0;
    std::string error_;
};

WebEffect effect;
std::string answer;

}  // namespace

// The module's interface; each answers 1 on success, 0 with rezodi_error() set.
extern "C" {

EMSCRIPTEN_KEEPALIVE int rezodi_create() { return effect.create() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void rezodi_lose() { effect.lose(); }
EMSCRIPTEN_KEEPALIVE int rezodi_restore() { return effect.restore() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void rezodi_dispose() { effect.dispose(); }
EMSCRIPTEN_KEEPALIVE int rezodi_set(const char* name, const char* value) {
    return effect.set(name ? name : "", value ? value : "") ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int rezodi_frame(int width, int height, double time, int outWidth, int outHeight) {
    return effect.frame(width, height, time, outWidth, outHeight) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* rezodi_controls() {
    answer = effect.controlsJson();
    return answer.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* rezodi_listing() {
    answer = effect.listing();
    return answer.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* rezodi_error() { return effect.error().c_str(); }

}  // extern "C"
