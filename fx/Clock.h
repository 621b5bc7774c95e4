// The effect clock's contract with hosts (host/Clock.h), under the
// framework's names.
#pragma once

#include "host/Clock.h"

namespace fx {

using ffgl::kFixedStepVariable;
using ffgl::kMaxStep;

}  // namespace fx
