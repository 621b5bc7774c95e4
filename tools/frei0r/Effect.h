// The effect as this filter hosts it: the FFGL plug-in's own code linked into
// the filter, spoken to only through its requests (hostkit::Plugin over the
// dispatch), with the frei0r parameter table made from its records.
//
// The dispatch keeps process-wide records (the live instances, the prototype,
// the one-time GL load) that were made for an FFGL host's single thread, so
// every request goes through `lock()`: instances on their own threads take
// turns at the effect, while their uploads and read-backs run side by side.
//
// Users (f0r_init calls not yet matched by f0r_deinit, and live instances)
// are counted: the first one readies the effect, the last one releases what
// it holds. Some hosts call init and deinit around each instance, ffmpeg
// calls deinit while another instance lives, melt never calls deinit.
#pragma once

#include "tools/frei0r/Parameters.h"
#include "tools/hostkit/Plugin.h"

#include <mutex>

namespace frei0r {

class Effect {
public:
    static Effect& get();

    const hostkit::Plugin& plugin() const { return plugin_; }
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    // Made at the first call; empty when the effect's records cannot be read.
    const ParameterTable& parameters();

    // f0r_init and f0r_deinit; a deinit without an init of its own is ignored.
    void init();
    void deinit();
    void addInstance();
    void removeInstance();
    int users();

    ~Effect();

private:
    Effect();

    hostkit::Plugin plugin_;
    std::mutex mutex_;
    std::once_flag tableOnce_;
    ParameterTable table_;
    void changeUsers(int& count, int change);

    int inits_ = 0;
    int instances_ = 0;
};

}  // namespace frei0r
