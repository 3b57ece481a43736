#pragma once
// The mean time a packet admitted to a finite queue spends in it, by Little's law: the
// like-for-like delay against which a packet simulation of the same link can be held.

// Seconds in a queue of `places` places, the one in transmission included, at utilisation
// `utilisation` with `serviceRate` packets per second: the mean number in the queue over the
// admitted rate (M/M/1/K).
double finiteQueueTime(double utilisation, double places, double serviceRate);
