/*
 * Supplies the default behaviour of a plug-in instance and keeps the record that describes the
 * plug-in. An effect that overrides nothing here refuses parameters and frames but accepts
 * viewport, time and connection calls. Constructing a CFFGLPluginInfo registers it, and current
 * then returns it until it is destroyed or another one takes its place.
 */
#include "host/PluginBase.h"

#include <cstring>

namespace ffgl {

uint32_t CFFGLPluginManager::capability(uint32_t number) const {
    switch (number) {
    case kCapSetTime: return timeSupported ? kTrue : kFalse;
    case kCapMinInputFrames: return minInputs;
    case kCapMaxInputFrames: return maxInputs;
    // A number not listed above gets the same answer as an unsupported one.
    default: return kFalse;  // top-left orientation (16) and everything else
    }
}

uint32_t CFFGLPlugin::initGL(const Viewport& v) {
    viewport = v;
    return kSuccess;
}

const char* CFFGLPlugin::parameterDisplay(uint32_t) { return nullptr; }
// Failure is the default, so an effect with parameters must override the setters; otherwise
// instantiation stops at its first default.
uint32_t CFFGLPlugin::setFloatParameter(uint32_t, float) { return kFail; }
uint32_t CFFGLPlugin::setTextParameter(uint32_t, const char*) { return kFail; }
float CFFGLPlugin::getFloatParameter(uint32_t) { return 0.0f; }
const char* CFFGLPlugin::getTextParameter(uint32_t) { return nullptr; }
uint32_t CFFGLPlugin::processOpenGL(const ProcessOpenGL&) { return kFail; }
uint32_t CFFGLPlugin::setTime(double) { return kSuccess; }
void CFFGLPlugin::setBeatInfo(float, float) {}

void CFFGLPlugin::setHostInfo(const char* name, const char* version) {
    // Keeps its own copy, with null stored as empty.
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

uint32_t CFFGLPlugin::connect() {
    connected = true;
    return kSuccess;
}

uint32_t CFFGLPlugin::disconnect() {
    connected = false;
    return kSuccess;
}

uint32_t CFFGLPlugin::resize(const Viewport& v) {
    viewport = v;
    return kSuccess;
}

namespace {
const CFFGLPluginInfo* registeredInfo = nullptr;

// Copies at most `size` characters, stopping after a terminating NUL.
void copyField(char* dst, const char* src, std::size_t size) {
    // A null source leaves the field untouched, and a text that fills it gets no terminator.
    for (std::size_t i = 0; src && i < size; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0') break;
    }
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FactoryFn factory, const char* uniqueId, const char* name, uint32_t apiMajor,
                                 uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type,
                                 const char* description, const char* about)
    : factory_(factory), descriptionText(description ? description : ""), aboutText(about ? about : "") {
    info_.apiMajor = apiMajor;
    info_.apiMinor = apiMinor;
    copyField(info_.uniqueId, uniqueId, sizeof info_.uniqueId);
    copyField(info_.name, name, sizeof info_.name);
    info_.type = type;
    extended.major = pluginMajor;
    extended.minor = pluginMinor;
    // Points into this object's own strings, so the pointers last as long as the record.
    extended.description = descriptionText.c_str();
    extended.about = aboutText.c_str();
    extended.extendedDataSize = 0;
    extended.extendedData = nullptr;
    registeredInfo = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo() {
    // A record that has since been replaced must not clear its successor.
    if (registeredInfo == this) registeredInfo = nullptr;
}

const CFFGLPluginInfo* CFFGLPluginInfo::current() { return registeredInfo; }

}  // namespace ffgl
