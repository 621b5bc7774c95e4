// Our own stand-in for the FFGL SDK's plug-in classes: the manager base that
// holds what the host reads about parameters and capabilities, and the
// per-instance base whose virtual operations the request dispatch calls.
#pragma once

#include "host/FFGL.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ffgl {

struct ParamElement {
    std::string name;
    float value = 0.0f;
};

// The host-side description of one parameter.
struct ParamRecord {
    std::string name;
    uint32_t type = kTypeStandard;
    float defaultValue = 0.0f;
    std::string defaultText;
    float min = 0.0f;
    float max = 1.0f;
    std::string group;
    std::vector<ParamElement> elements;  // option labels and their values

    bool isTextTyped() const { return type == kTypeText || type == kTypeFile; }
};

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    uint32_t paramCount() const { return static_cast<uint32_t>(params.size()); }
    const ParamRecord* paramRecord(uint32_t index) const { return index < params.size() ? &params[index] : nullptr; }
    ParamRecord* paramRecord(uint32_t index) { return index < params.size() ? &params[index] : nullptr; }
    void appendParamRecord(ParamRecord record) { params.push_back(std::move(record)); }

    uint32_t capability(uint32_t number) const;

protected:
    void setMinInputs(uint32_t n) { minInputs = n; }
    void setMaxInputs(uint32_t n) { maxInputs = n; }
    void setTimeSupported(bool supported) { timeSupported = supported; }

private:
    std::vector<ParamRecord> params;
    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
    bool timeSupported = false;
};

class CFFGLPlugin : public CFFGLPluginManager {
public:
    explicit CFFGLPlugin(bool supportsTopLeftTextureOrientation)
        : topLeftSupported(supportsTopLeftTextureOrientation) {}
    ~CFFGLPlugin() override = default;

    virtual uint32_t initGL(const Viewport& viewport);
    virtual uint32_t deinitGL() { return kSuccess; }
    virtual const char* parameterDisplay(uint32_t index);
    virtual uint32_t setFloatParameter(uint32_t index, float value);
    virtual uint32_t setTextParameter(uint32_t index, const char* text);
    virtual float getFloatParameter(uint32_t index);
    virtual const char* getTextParameter(uint32_t index);
    virtual uint32_t processOpenGL(const ProcessOpenGL& frame);
    virtual uint32_t setTime(double seconds);
    // kFollowHostTime: refused unless the effect can draw at the host's time.
    virtual uint32_t followHostTime(bool) { return kFail; }
    virtual void setBeatInfo(float bpm, float barPhase);
    virtual void setHostInfo(const char* name, const char* version);
    virtual void setSampleRate(uint32_t rate) { sampleRate = rate; }
    virtual uint32_t inputStatus(uint32_t input) { return input == 0 ? 1u : kFail; }
    virtual const char* shortName() { return nullptr; }
    virtual uint32_t connect();
    virtual uint32_t disconnect();
    virtual uint32_t resize(const Viewport& viewport);

    bool isConnected() const { return connected; }
    const Viewport& currentViewport() const { return viewport; }
    bool supportsTopLeftTextureOrientation() const { return topLeftSupported; }

protected:
    void setCurrentViewport(const Viewport& v) { viewport = v; }

private:
    bool topLeftSupported;
    bool connected = false;
    Viewport viewport{0, 0, 0, 0};
    std::string hostName;
    std::string hostVersion;
    uint32_t sampleRate = 0;
};

// The instance factory of the effect: stores a new instance through `out`
// and answers kSuccess, or answers kFail with nothing created.
using FactoryFn = uint32_t (*)(CFFGLPlugin** out);

// The plug-in information record. The effect defines exactly one as a
// static object; it exists from library load to unload.
class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(FactoryFn factory, const char* uniqueId, const char* name, uint32_t apiMajor,
                    uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type,
                    const char* description, const char* about);
    ~CFFGLPluginInfo();
    CFFGLPluginInfo(const CFFGLPluginInfo&) = delete;
    CFFGLPluginInfo& operator=(const CFFGLPluginInfo&) = delete;

    const PluginInfo* info() const { return &info_; }
    const PluginExtendedInfo* extendedInfo() const { return &extended; }
    FactoryFn factory() const { return factory_; }

    static const CFFGLPluginInfo* current();

private:
    FactoryFn factory_;
    PluginInfo info_{};
    PluginExtendedInfo extended{};
    std::string descriptionText;
    std::string aboutText;
};

}  // namespace ffgl
