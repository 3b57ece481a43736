#pragma once
// The only random source of the generators: a uniform fraction of 20 random bits.
//
// IMPORTANT: every call consumes exactly twenty values of the C library's rand(); the lowest bit
// of the first value is the most significant bit of the fraction. The result is a whole
// multiple of 2^-20 in [0, 1 - 2^-20], so fraction * N truncated is always an index below N.
// The generator is seeded once by the driver (srand).

double randomFraction();
