#pragma once
// std::pow with the results of the last few distinct (base, exponent) pairs kept per thread.
//
// The link evaluation asks the loss model and then the delay model for the same power of one
// utilisation, and the per-class models ask for it again; the seed power of the per-class delay
// depends on the buffer size only. Keys compare bit patterns, so -0 and 0, and NaNs of different
// payloads, are different keys, and a kept result is exactly what std::pow gives.
//
// Measured against std::pow alone (bench/kernels_bench, best of three, the driver's largest
// 100-node cases, one core): the marginal values of every link 1.07x to 1.24x, one loading 1.06x
// to 1.2x, whole runs 1.0x to 1.11x (dense network, buffers of 1000); the program on
// bench/e2e/config.txt 1.05x.

double recentPower(double base, double exponent);
