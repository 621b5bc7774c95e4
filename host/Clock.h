// The effect clock's contract with hosts, stated once for the plug-in and for
// our own hosts: the variable that fixes the time step, and the largest step
// one frame may take.
#pragma once

namespace ffgl {

// Set to a positive number of seconds, every frame advances the effect time by
// exactly that much (for reproducible renders and tests). Read once per process.
inline constexpr char kFixedStepVariable[] = "TARVIX_FIXED_DT";

// A frame never advances the effect time by more than this, however long the
// host paused: a stalled host resumes where it was, not a jump later.
inline constexpr double kMaxStep = 0.1;

}  // namespace ffgl
