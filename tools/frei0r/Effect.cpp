#include "tools/frei0r/Effect.h"

#include <cstdio>

namespace frei0r {

Effect::~Effect() {
    // A host that never calls f0r_deinit (melt) leaves the prototype: it holds
    // no GL object, so it can go here without any GL call.
    plugin_.deinitialise();
}

const ParameterTable& Effect::parameters() {
    std::call_once(tableOnce_, [this] {
        const std::lock_guard<std::mutex> lock(usersMutex_);
        if (!table_.build(plugin_)) std::fprintf(stderr, "tarvix_rezodi: %s\n", table_.error().c_str());
        if (inits_ + instances_ == 0) plugin_.deinitialise();
    });
    return table_;
}

void Effect::changeUsers(int& count, int change) {
    const std::lock_guard<std::mutex> lock(usersMutex_);
    if (count + change < 0) return;
    const bool wasUsed = inits_ + instances_ > 0;
    count += change;
    const bool used = inits_ + instances_ > 0;
    if (used && !wasUsed) plugin_.initialise();
    if (wasUsed && !used) plugin_.deinitialise();
}

void Effect::init() { changeUsers(inits_, 1); }
void Effect::deinit() { changeUsers(inits_, -1); }
void Effect::addInstance() { changeUsers(instances_, 1); }
void Effect::removeInstance() { changeUsers(instances_, -1); }

}  // namespace frei0r
