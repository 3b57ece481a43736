#pragma once
// std::pow with the results of the last few distinct (base, exponent) pairs kept per thread.
//
// The link evaluation asks the loss model and then the delay model for the same power of one
// utilisation, and the per-class models ask for it again; the seed power of the per-class delay
// depends on the buffer size only. Keys compare bit patterns, so -0 and 0, and NaNs of different
// payloads, are different keys, and a kept result is exactly what std::pow gives.
// What it gains: bench/README.md.

double recentPower(double base, double exponent);

// Forgets the kept powers of this thread, so that what follows computes its own.
void forgetRecentPowers();
