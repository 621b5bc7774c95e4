// The effect as this filter hosts it: the FFGL plug-in's own code linked into
// the filter, spoken to only through its requests (hostkit::Plugin over a
// plugMain pointer), with the frei0r parameter table made from its records.
//
// The dispatch keeps its process-wide records safe for several threads, so
// instances on their own threads draw side by side; only the users are
// counted here. Users are f0r_init calls not yet matched by f0r_deinit, and
// live instances: the first one readies the effect, the last one releases
// what it holds. Some hosts call init and deinit around each instance,
// ffmpeg calls deinit while another instance lives, melt never calls deinit.
#pragma once

#include "tools/frei0r/Parameters.h"
#include "tools/hostkit/Plugin.h"

#include <mutex>

namespace frei0r {

class Effect {
public:
    explicit Effect(ffgl::PlugMainFn plugMain) : plugin_(plugMain) {}
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    const hostkit::Plugin& plugin() const { return plugin_; }
    // Made at the first call; empty when the effect's records cannot be read.
    const ParameterTable& parameters();

    // f0r_init and f0r_deinit; a deinit without an init of its own is ignored.
    void init();
    void deinit();
    void addInstance();
    void removeInstance();

private:
    void changeUsers(int& count, int change);

    hostkit::Plugin plugin_;
    std::once_flag tableOnce_;
    ParameterTable table_;
    std::mutex usersMutex_;
    int inits_ = 0;
    int instances_ = 0;
};

}  // namespace frei0r
