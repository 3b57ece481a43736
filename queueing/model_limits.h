#pragma once
// The fixed values of the queueing models, each defined here once.

// The per-class delay of a link that cannot carry its load (no link, or a total load above the
// capacity): an unbounded delay.
inline constexpr double kUnboundedDelay = 1e40;

// The per-class delay model's stand-in for a cumulative normalised load of exactly 0 before a
// class, so that its powers and quotients stay defined.
inline constexpr double kFirstClassLoadSeed = 1e-7;

// The seed of the per-class loss model's sum over the classes after one, which keeps its
// division by that sum from dividing by zero for the last class.
inline constexpr double kLaterClassesSeed = 1e-12;
