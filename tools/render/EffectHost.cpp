#include "tools/render/EffectHost.h"

#include "tools/hostkit/EglContext.h"
#include "tools/render/OutputFiles.h"

namespace render {

EffectHost::~EffectHost() {
    // Instances are gone by now; let the plug-in drop its prototype.
    if (library_.loaded()) library_.deinitialise();
    library_.unload();
}

bool EffectHost::load(const std::string& pluginPath, double fixedStep, std::string& error) {
    if (fixedStep > 0) hostkit::setFixedStep(fixedStep);
    if (!library_.load(pluginPath)) {
        error = "plug-in: " + library_.error();
        return false;
    }
    if (library_.initialise() != ffgl::kSuccess) {
        error = "the plug-in " + pluginPath + " failed to initialise";
        return false;
    }
    return true;
}

bool EffectHost::createContext(std::string& error) {
    const hostkit::EglContext& context = hostkit::processContext();
    if (!context.valid()) {
        error = "no OpenGL 4.1 core context: " + context.error();
        return false;
    }
    return true;
}

bool EffectInstance::create(int width, int height, const std::vector<Assignment>& settings, std::string& error) {
    destroy();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width > maxSize || height > maxSize) {
        error = std::to_string(width) + "x" + std::to_string(height) + " is more than this OpenGL draws (at most " +
                std::to_string(maxSize) + " on a side)";
        return false;
    }
    if (!hostkit::createFramebuffer(framebuffer_, width, height, GL_RGBA8)) {
        error = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
        return false;
    }
    if (!instance_.create(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        error = instance_.error();
        return false;
    }
    // Settings come by index: the controls have already matched the user's names.
    const hostkit::Plugin& plugin = instance_.plugin();
    for (const Assignment& a : settings) {
        const uint32_t r = a.isText ? plugin.setText(instance_.handle(), a.index, a.text.c_str())
                                    : plugin.setFloat(instance_.handle(), a.index, a.value);
        if (r != ffgl::kSuccess) {
            const char* name = plugin.parameterName(a.index);
            error = std::string("the plug-in refused the value of ") + (name ? name : "a parameter");
            return false;
        }
    }
    return true;
}

bool EffectInstance::render(const Picture& input, int steps, Picture& output, std::string& error) {
    if (texture_ && (textureWidth_ != input.width || textureHeight_ != input.height))
        hostkit::deleteTexture(texture_);
    if (!texture_) {
        texture_ = hostkit::createTextureRGBA8(input.rgba.data(), input.width, input.height);
        textureWidth_ = input.width;
        textureHeight_ = input.height;
    } else {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, input.width, input.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        input.rgba.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    if (!texture_) {
        error = "cannot make a " + std::to_string(input.width) + "x" + std::to_string(input.height) + " texture";
        return false;
    }
    const auto w = static_cast<uint32_t>(input.width);
    const auto h = static_cast<uint32_t>(input.height);
    for (int i = 0; i < steps; ++i) {
        // A slow rate takes thousands of steps per frame: a signal ends them.
        if (interrupted()) {
            error = "interrupted";
            return false;
        }
        if (instance_.frame(texture_, w, h, framebuffer_.fbo) != ffgl::kSuccess) {
            error = "the plug-in failed to render a frame";
            return false;
        }
    }
    output.width = framebuffer_.width;
    output.height = framebuffer_.height;
    output.rgba = hostkit::readPixelsBytes(framebuffer_);
    return true;
}

void EffectInstance::destroy() {
    instance_.destroy();
    hostkit::deleteTexture(texture_);
    hostkit::deleteFramebuffer(framebuffer_);
    textureWidth_ = textureHeight_ = 0;
}

}  // namespace render
