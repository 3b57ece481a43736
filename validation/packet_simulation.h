#pragma once
// One replication of a case on the packet-level network simulator: every link a point-to-point
// device pair with a drop-tail queue, every goal a Poisson source whose packets carry their way
// and are forwarded hop by hop along it (source routing, no transport protocol).
//
// IMPORTANT: the simulator keeps its event list, nodes and random state in process-wide
// singletons. A replication sets them up, runs and destroys them; replications therefore run one
// after another in one process, never side by side (netsweep-validate forks for that).
//
// Service time: a packet of n bits takes n / (C * 10^6) seconds on a link of C Mbit/s, exactly up
// to the simulator's nanosecond clock. One byte on the device stands for one bit of the model's
// packet, and the device's rate is 8 * C * 10^6 bit/s; its 2-byte frame header stands for 2 of the
// packet's bits. Lengths are 2 + a geometric count with mean b - 2, the discrete exponential of
// mean exactly b bits.
//
// Queue: the device's queue holds the packets waiting behind the one in transmission, so it is
// given room for K - 1 packets. With K = 1 there is no waiting room; the device would refuse every
// packet, even at an idle transmitter, so a packet is refused here whenever the transmitter is
// busy and otherwise handed to the device.

#include "validation/simulation_plan.h"

ReplicationCounts simulateReplication(const SimulationPlan& plan,
                                      const SimulationSettings& settings);
