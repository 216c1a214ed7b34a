#pragma once

#include <chrono>

// The room's playback speed: how fast every player of the room plays, and how
// far a playing room moves while time passes.
namespace quorvel::room_speed {

inline constexpr double normal = 1.0;
inline constexpr double slowest = 0.5;
inline constexpr double fastest = 2.0;
// The controls' and the keys' step.
inline constexpr double step = 0.25;

// A speed as the room holds it: within [slowest, fastest], to the hundredth.
double normalized(double speed);

// How far a room playing at `speed` moves while `elapsed` passes; a negative
// time (a stamp in the future) gives a negative move.
std::chrono::microseconds mediaTime(std::chrono::microseconds elapsed, double speed);

// `steps` steps faster (slower when negative) than `speed`, on the steps'
// grid: from a free value between two steps, the first step is to the next
// one on that side. Kept within the range.
double stepped(double speed, int steps);

} // namespace quorvel::room_speed
