#pragma once
// What a packet-level simulation of one case is given and what one replication of it counts.
// Plain data, free of the simulator, so that planning, statistics and output build without it.
//
// Units: capacities in Mbit/s, packet lengths in bits, rates in packets per second, times in
// seconds.

#include <cstdint>
#include <vector>

// One directed link: a transmitter at `from` sending to `to` at `capacity`, whose queue holds at
// most `bufferSize` packets together with the one in transmission (the model's K).
struct SimulatedLink {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double capacity = 0;
  std::uint32_t bufferSize = 0;
};

// A way as a list of link indices into SimulationPlan::links, source link first, and the packet
// rate its goal's source sends along it.
struct SimulatedWay {
  std::vector<std::uint32_t> links;
  double packetRate = 0;
};

// One Poisson source: its packets pick one of `ways` with probability proportional to the way's
// packet rate.
struct SimulatedGoal {
  std::uint32_t source = 0;
  std::vector<SimulatedWay> ways;
};

struct SimulationPlan {
  std::uint32_t nodeCount = 0;
  std::vector<SimulatedLink> links;
  std::vector<SimulatedGoal> goals;
};

struct SimulationSettings {
  double packetBits = 8000.0;        // mean packet length b
  std::uint64_t warmupPackets = 0;   // generated before counting starts
  std::uint64_t packets = 0;         // generated and counted after the warm-up
  bool freshLengths = false;         // draw each packet's length again at every hop
  double propagationDelay = 0;       // of every link
  std::uint32_t seed = 1;            // of the random streams
  std::uint64_t run = 1;             // the replication's run number within the seed
};

// Counts of the packets generated after the warm-up ("counted packets"), wherever they are.
struct LinkCounts {
  std::uint64_t arrivals = 0;     // counted packets offered to the link
  std::uint64_t drops = 0;        // of them, refused by its full queue
  std::uint64_t departures = 0;   // of them, received at the far end
  double sojournSum = 0;          // their times from arrival to reception at the far end
  // Of the arrivals, those that found one place left: as bursty as the drops and more frequent,
  // they measure the drops' dispersion where no drop was seen.
  std::uint64_t nearMisses = 0;
};

struct ReplicationCounts {
  std::uint64_t generated = 0;
  std::uint64_t delivered = 0;
  std::uint64_t dropped = 0;
  double delaySum = 0;            // delivered packets: generation to reception at the target
  double countedSeconds = 0;      // from the first to the last counted generation
  std::vector<LinkCounts> links;  // per link of the plan
  // Per goal, per way: counted packets sent along it.
  std::vector<std::vector<std::uint64_t>> wayPackets;
};
