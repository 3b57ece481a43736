/*
 * Runs one replication of a plan as an event simulation on ns-3 and returns its raw counts. Each
 * planned link becomes a one-way pair of devices, and each goal with a positive rate gets a source
 * that spreads its packets over its ways. A packet passes from generate to offer, through the
 * sending device to received, and from there to offer on its next link, until a link refuses it or
 * its last link delivers it. Its RouteTag carries all that the next step must know, and the counts
 * change only for packets generated after the warm-up.
 */
#include "validation/packet_simulation.h"

// Single headers rather than the module headers: these compile as C++20, the module headers'
// singletons do not.
#include <ns3/double.h>
#include <ns3/drop-tail-queue.h>
#include <ns3/mac48-address.h>
#include <ns3/node-container.h>
#include <ns3/nstime.h>
#include <ns3/packet.h>
#include <ns3/point-to-point-channel.h>
#include <ns3/point-to-point-net-device.h>
#include <ns3/random-variable-stream.h>
#include <ns3/rng-seed-manager.h>
#include <ns3/simulator.h>
#include <ns3/tag.h>

#include <cmath>
#include <cstddef>

namespace {

using ns3::Ptr;

// The way a packet follows and where it is on it. A tag adds no bytes to the packet, so the
// length that the devices transmit stays the drawn one.
class RouteTag final : public ns3::Tag {
 public:
  static ns3::TypeId GetTypeId() {
    // The function-local static registers the name with ns-3 once, however often the type is asked
    // for.
    static ns3::TypeId tid = ns3::TypeId("netsweep::RouteTag")
                                 .SetParent<ns3::Tag>()
                                 .AddConstructor<RouteTag>();
    return tid;
  }
  ns3::TypeId GetInstanceTypeId() const override { return GetTypeId(); }
  // Must equal the bytes that Serialize writes, here 25, since ns-3 sizes the tag's buffer by it.
  // A new field has to be added here, in Serialize and at the same position in Deserialize.
  std::uint32_t GetSerializedSize() const override { return 4 + 4 + 8 + 8 + 1; }
  void Serialize(ns3::TagBuffer buffer) const override {
    buffer.WriteU32(way);
    buffer.WriteU32(hop);
    buffer.WriteU64(static_cast<std::uint64_t>(createdAt));
    buffer.WriteU64(static_cast<std::uint64_t>(enteredAt));
    buffer.WriteU8(counted ? 1 : 0);
  }
  void Deserialize(ns3::TagBuffer buffer) override {
    way = buffer.ReadU32();
    hop = buffer.ReadU32();
    createdAt = static_cast<std::int64_t>(buffer.ReadU64());
    enteredAt = static_cast<std::int64_t>(buffer.ReadU64());
    counted = buffer.ReadU8() != 0;
  }
  void Print(std::ostream& out) const override { out << "way=" << way << " hop=" << hop; }

  std::uint32_t way = 0;       // index into the flattened ways
  std::uint32_t hop = 0;       // position of the current link on the way
  std::int64_t createdAt = 0;  // time steps of the simulator clock
  std::int64_t enteredAt = 0;  // arrival at the current link
  bool counted = false;        // generated after the warm-up
};

// The IPv4 protocol number: the point-to-point device maps only the IP numbers onto its frames.
// No IP stack is installed, so nothing else reads these frames.
constexpr std::uint16_t routedProtocol = 0x0800;
// What the device's PPP header adds to each packet on the wire; lengthVariable takes it off the
// mean, so that whole frames have the asked mean length.
constexpr std::uint32_t frameHeaderBytes = 2;

class Replication {
 public:
  // Keeps references only, and the flattened ways point into the plan, so both arguments must
  // outlive the object.
  Replication(const SimulationPlan& plan, const SimulationSettings& settings)
      : plan_(plan), settings_(settings) {}

  // Meant for one call per object: generated_ is not reset, and nodes_ would grow by a second set
  // of nodes.
  ReplicationCounts run() {
    ns3::Simulator::Destroy();
    // Seed and run must be set before the build steps, because a random variable takes them up
    // when its stream is set.
    ns3::RngSeedManager::SetSeed(settings_.seed);
    ns3::RngSeedManager::SetRun(settings_.run);
    counts_ = ReplicationCounts{};
    counts_.links.assign(plan_.links.size(), LinkCounts{});
    buildNetwork();
    buildSources();
    // No stop time is needed: once the packets are used up each source stops rescheduling itself,
    // and the run ends when the packets still under way have been delivered or dropped.
    ns3::Simulator::Run();
    // From the first to the last counted generation, so the draining of the queues afterwards is
    // left out; 0 when fewer than two packets were counted.
    counts_.countedSeconds = ns3::TimeStep(lastCounted_ - firstCounted_).GetSeconds();
    ns3::Simulator::Destroy();
    return counts_;
  }

 private:
  struct Link {
    Ptr<ns3::PointToPointNetDevice> sender;
    Ptr<ns3::ExponentialRandomVariable> lengths;  // fresh lengths at this link
    Ptr<ns3::Queue<ns3::Packet>> queue;            // the packets waiting
    bool busy = false;                            // transmitting
    std::uint32_t bufferSize = 0;                 // K
    bool noWaitingRoom = false;
  };
  struct FlatWay {
    std::uint32_t goal = 0;
    std::uint32_t indexInGoal = 0;
    const std::vector<std::uint32_t>* links = nullptr;
  };
  struct Source {
    std::uint32_t firstWay = 0;  // into ways_
    std::vector<double> cumulative;  // of the ways' rates, last one the goal's rate
    Ptr<ns3::ExponentialRandomVariable> gaps;
    Ptr<ns3::UniformRandomVariable> choice;
    Ptr<ns3::ExponentialRandomVariable> lengths;
  };

  // Lengths are whole numbers of units, one simulated byte standing for one bit of the plan (see
  // the rate in buildNetwork). For packetBits 1000 the drawn part has mean 998 and the header adds
  // 2. packetBits must exceed 2, or the mean has no meaning.
  Ptr<ns3::ExponentialRandomVariable> lengthVariable(std::int64_t stream) const {
    // floor of an exponential of mean 1 / ln(1 + 1 / m) is geometric on 0, 1, ... with mean m.
    const double geometricMean = settings_.packetBits - frameHeaderBytes;
    auto variable = ns3::CreateObject<ns3::ExponentialRandomVariable>();
    variable->SetAttribute("Mean", ns3::DoubleValue(1.0 / std::log1p(1.0 / geometricMean)));
    // A bound of 0 leaves the exponential untruncated in ns-3.
    variable->SetAttribute("Bound", ns3::DoubleValue(0.0));
    variable->SetStream(stream);
    return variable;
  }

  Ptr<ns3::Packet> newPacket(ns3::ExponentialRandomVariable& lengths) const {
    return ns3::Create<ns3::Packet>(static_cast<std::uint32_t>(std::floor(lengths.GetValue())));
  }

  void buildNetwork() {
    nodes_.Create(plan_.nodeCount);
    links_.assign(plan_.links.size(), Link{});
    // Fixed streams keep the draws independent of the order of creation: goal g uses 3g to 3g + 2,
    // and the links follow. With 4 goals, the goals take streams 0 to 11 and link 0 takes 12.
    const std::int64_t firstLinkStream = 3 * static_cast<std::int64_t>(plan_.goals.size());
    for (std::size_t l = 0; l < plan_.links.size(); ++l) {
      const SimulatedLink& planned = plan_.links[l];
      // Eight times the capacity makes up for bits simulated as bytes: 1000 bits at 10 Mbit/s take
      // 100 microseconds, as do 1000 bytes at 80 Mbit/s.
      const ns3::DataRate rate(static_cast<std::uint64_t>(std::llround(8e6 * planned.capacity)));
      auto sender = ns3::CreateObject<ns3::PointToPointNetDevice>();
      auto receiver = ns3::CreateObject<ns3::PointToPointNetDevice>();
      Ptr<ns3::Queue<ns3::Packet>> senderQueue;
      for (const auto& device : {sender, receiver}) {
        device->SetAddress(ns3::Mac48Address::Allocate());
        device->SetDataRate(rate);
        auto queue = ns3::CreateObject<ns3::DropTailQueue<ns3::Packet>>();
        // The packet in transmission is outside the queue, so a bufferSize of 5 leaves 4 waiting
        // places. The queue still needs one place when bufferSize is 1, since the device passes
        // even a packet it can send at once through it; offer then does the refusing.
        const std::uint32_t waiting = planned.bufferSize > 1 ? planned.bufferSize - 1 : 1;
        queue->SetMaxSize(ns3::QueueSize(ns3::QueueSizeUnit::PACKETS, waiting));
        device->SetQueue(queue);
        if (device == sender) senderQueue = queue;
      }
      nodes_.Get(planned.from)->AddDevice(sender);
      nodes_.Get(planned.to)->AddDevice(receiver);
      auto channel = ns3::CreateObject<ns3::PointToPointChannel>();
      channel->SetAttribute("Delay", ns3::TimeValue(ns3::Seconds(settings_.propagationDelay)));
      sender->Attach(channel);
      receiver->Attach(channel);
      const auto index = static_cast<std::uint32_t>(l);
      // Has to follow AddDevice, which installs the node's own receive callback on the device and
      // would replace this one.
      receiver->SetReceiveCallback(ns3::NetDevice::ReceiveCallback(
          [this, index](Ptr<ns3::NetDevice>, Ptr<const ns3::Packet> packet, std::uint16_t,
                        const ns3::Address&) {
            received(index, packet);
            return true;
          }));
      Link& link = links_[l];
      link.sender = sender;
      link.queue = senderQueue;
      link.bufferSize = planned.bufferSize;
      link.noWaitingRoom = planned.bufferSize <= 1;
      // The transmitter's state: a refusal of K = 1, and the packets in the link for the near
      // misses.
      using TransmitterTrace = ns3::Callback<void, Ptr<const ns3::Packet>>;
      // The traces keep this address, so links_ must not be resized after the assign above.
      bool* const busy = &links_[l].busy;
      sender->TraceConnectWithoutContext(
          "PhyTxBegin", TransmitterTrace([busy](Ptr<const ns3::Packet>) { *busy = true; }));
      // The device signals the end before it starts the next waiting packet within the same event,
      // so no arrival sees a busy link as idle in between.
      sender->TraceConnectWithoutContext(
          "PhyTxEnd", TransmitterTrace([busy](Ptr<const ns3::Packet>) { *busy = false; }));
      if (settings_.freshLengths) link.lengths = lengthVariable(firstLinkStream + index);
    }
  }

  void buildSources() {
    sources_.clear();
    ways_.clear();
    counts_.wayPackets.clear();
    for (std::size_t g = 0; g < plan_.goals.size(); ++g) {
      const SimulatedGoal& goal = plan_.goals[g];
      Source source;
      source.firstWay = static_cast<std::uint32_t>(ways_.size());
      double total = 0;
      for (std::size_t w = 0; w < goal.ways.size(); ++w) {
        total += goal.ways[w].packetRate;
        // Running sums for the choice of a way: rates 3, 1 and 2 give 3, 4 and 6, and packets then
        // leave the source every 1/6 second on average.
        source.cumulative.push_back(total);
        ways_.push_back({static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(w),
                         &goal.ways[w].links});
      }
      counts_.wayPackets.emplace_back(goal.ways.size(), 0);
      const auto stream = 3 * static_cast<std::int64_t>(g);
      source.gaps = ns3::CreateObject<ns3::ExponentialRandomVariable>();
      source.gaps->SetAttribute("Mean", ns3::DoubleValue(total > 0 ? 1.0 / total : 1.0));
      source.gaps->SetAttribute("Bound", ns3::DoubleValue(0.0));
      source.gaps->SetStream(stream);
      source.choice = ns3::CreateObject<ns3::UniformRandomVariable>();
      source.choice->SetStream(stream + 1);
      source.lengths = lengthVariable(stream + 2);
      sources_.push_back(std::move(source));
    }
    for (std::size_t g = 0; g < sources_.size(); ++g) {
      // A goal without traffic never gets a first event; the mean of 1 set above for it only
      // avoids a division by zero.
      if (sources_[g].cumulative.empty() || !(sources_[g].cumulative.back() > 0)) continue;
      scheduleNext(static_cast<std::uint32_t>(g));
    }
  }

  // Exponential gaps at the goal's total rate make its packets a Poisson stream, and the
  // independent choice in generate splits it into one Poisson stream per way.
  void scheduleNext(std::uint32_t goal) {
    ns3::Simulator::Schedule(ns3::Seconds(sources_[goal].gaps->GetValue()),
                             [this, goal]() { generate(goal); });
  }

  void generate(std::uint32_t goal) {
    // All sources share this quota, and numbers follow the order of generation across goals: with
    // 100 warm-up and 1000 counted packets, 0 to 99 go uncounted and 100 to 1099 count.
    const std::uint64_t total = settings_.warmupPackets + settings_.packets;
    if (generated_ >= total) return;  // the source falls silent
    const std::uint64_t number = generated_++;
    Source& source = sources_[goal];
    const double pick = source.choice->GetValue(0.0, source.cumulative.back());
    // With sums 3, 4 and 6, a pick of 3.5 selects way 1. The search stops at the last way at the
    // latest, so rounding cannot lead past the end.
    std::uint32_t w = 0;
    while (w + 1 < source.cumulative.size() && !(pick < source.cumulative[w])) ++w;
    const FlatWay& way = ways_[source.firstWay + w];

    RouteTag tag;
    tag.way = source.firstWay + w;
    tag.hop = 0;
    tag.createdAt = ns3::Simulator::Now().GetTimeStep();
    tag.counted = number >= settings_.warmupPackets;
    if (tag.counted) {
      // Tested before the increment below, so it holds for the first counted packet alone.
      if (counts_.generated == 0) firstCounted_ = tag.createdAt;
      lastCounted_ = tag.createdAt;
      ++counts_.generated;
      ++counts_.wayPackets[goal][way.indexInGoal];
    }
    Ptr<ns3::Packet> packet = newPacket(*source.lengths);
    offer(packet, tag);
    scheduleNext(goal);
  }

  // The packet enters the current link of its way, or is refused by its full queue.
  void offer(Ptr<ns3::Packet> packet, RouteTag& tag) {
    const std::uint32_t l = (*ways_[tag.way].links)[tag.hop];
    Link& link = links_[l];
    tag.enteredAt = ns3::Simulator::Now().GetTimeStep();
    if (tag.counted) {
      ++counts_.links[l].arrivals;
      // Packets already in the link, without the arriving one. With a bufferSize of 5, a near miss
      // is an arrival that finds 4 and takes the last place; one that finds 5 is dropped.
      const std::uint32_t inLink = link.queue->GetNPackets() + (link.busy ? 1 : 0);
      if (inLink + 1 == link.bufferSize) ++counts_.links[l].nearMisses;
    }
    bool accepted = false;
    if (!(link.noWaitingRoom && link.busy)) {
      // Replace rather than add, because a copy from the previous hop still carries its old tag.
      // It must happen before Send, which may queue or transmit the packet at once.
      packet->ReplacePacketTag(tag);
      accepted = link.sender->Send(packet, link.sender->GetBroadcast(), routedProtocol);
    }
    if (!accepted && tag.counted) {
      ++counts_.links[l].drops;
      ++counts_.dropped;
    }
  }

  // Called when the whole packet has arrived, so the sojourn covers waiting, transmission and
  // propagation.
  void received(std::uint32_t l, Ptr<const ns3::Packet> packet) {
    RouteTag tag;
    packet->PeekPacketTag(tag);
    const std::int64_t now = ns3::Simulator::Now().GetTimeStep();
    if (tag.counted) {
      LinkCounts& counts = counts_.links[l];
      ++counts.departures;
      counts.sojournSum += ns3::TimeStep(now - tag.enteredAt).GetSeconds();
    }
    const FlatWay& way = ways_[tag.way];
    if (tag.hop + 1 == way.links->size()) {
      if (tag.counted) {
        ++counts_.delivered;
        counts_.delaySum += ns3::TimeStep(now - tag.createdAt).GetSeconds();
      }
      return;
    }
    ++tag.hop;
    Ptr<ns3::Packet> next;
    if (settings_.freshLengths) {
      // The new packet has no tag yet; offer attaches the one read above, whose createdAt keeps
      // the delay running from the source.
      next = newPacket(*links_[(*way.links)[tag.hop]].lengths);
    } else {
      // The callback's packet is const; the copy keeps its length for the next link.
      next = packet->Copy();
    }
    offer(next, tag);
  }

  const SimulationPlan& plan_;
  const SimulationSettings& settings_;
  ReplicationCounts counts_;
  ns3::NodeContainer nodes_;
  std::vector<Link> links_;
  std::vector<FlatWay> ways_;
  std::vector<Source> sources_;
  // Includes the warm-up packets, unlike counts_.generated.
  std::uint64_t generated_ = 0;
  std::int64_t firstCounted_ = 0;
  std::int64_t lastCounted_ = 0;
};

}  // namespace

// The ns-3 simulator and its seed are global to the process, so calls must not overlap within one.
ReplicationCounts simulateReplication(const SimulationPlan& plan,
                                      const SimulationSettings& settings) {
  Replication replication(plan, settings);
  return replication.run();
}
