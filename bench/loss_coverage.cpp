// Coverage and bias of the validator's estimate of a loss: its own procedure (simulateCase: the
// pilot, the fresh replications, the interval, the bound of a loss never seen) run many times on
// one link whose loss the M/M/1/B formula of the model gives exactly. Run k is the case at sweep
// position k under seed 1, so its replications are independent substreams of the generator, as
// the validator's cases are (different seeds of it are not guaranteed to be independent). Prints, per
// setting (utilisation, buffer), the share of seeds whose 95 % interval (or bound) holds the
// exact loss, the mean relative error of the estimate with its 95 % interval, how many were
// precise, and the packets they took; and the same coverage for the delay.
//
//   loss_coverage [--seeds N] [--workers W] [--loss-precision F] [--max-packets P]
//                 [--setting RHO B]...
//
// By default 200 runs ("seeds") on as many workers as there are cores, at (0.5, 12), (0.5, 14),
// (0.95, 100) and (0.9, 10). Each worker is a process of its own, as the simulator keeps its
// state in process-wide singletons.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "queueing/loss_probability_queueing.h"
#include "queueing/finite_queue_time.h"
#include "validation/case_simulation.h"
#include "validation/packet_simulation.h"
#include "validation/prediction.h"

namespace {

constexpr double packetBits = 8000;
constexpr double capacity = 10;  // Mbit/s
constexpr double serviceRate = capacity * 1e6 / packetBits;

struct Setting {
  double utilisation;
  std::uint32_t buffer;
};

// What one seed's procedure gave, as plain numbers through a pipe.
struct Outcome {
  double loss = 0;
  double lossHalfWidth = 0;
  double delay = 0;
  double delayHalfWidth = 0;
  double packets = 0;
  double pilotPackets = 0;
  double observed = 0;
  double precise = 0;
};

Outcome runSeed(const Setting& setting, std::uint64_t position, const ReplicationSettings& settings) {
  SimulationPlan plan;
  plan.nodeCount = 2;
  plan.links = {{0, 1, capacity, setting.buffer}};
  plan.goals = {{0, {{{0}, setting.utilisation * serviceRate}}}};
  const SimulatedCase simulated = *simulateCase(plan, packetBits, {setting.utilisation}, settings,
                                                position, simulateReplication);
  return {simulated.loss.share.mean,
          simulated.loss.share.halfWidth,
          simulated.delay.mean,
          simulated.delay.halfWidth,
          static_cast<double>(simulated.packets),
          static_cast<double>(simulated.pilotPackets),
          simulated.loss.observed() ? 1.0 : 0.0,
          simulated.precise ? 1.0 : 0.0};
}

// Seeds 1 to `seeds` of one setting, spread over `workers` processes.
std::vector<Outcome> runSetting(const Setting& setting, std::uint32_t seeds, unsigned workers,
                                const ReplicationSettings& settings) {
  std::vector<Outcome> outcomes(seeds);
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (unsigned w = 0; w < workers; ++w) {
    int ends[2];
    if (pipe(ends) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (std::uint32_t s = w; s < seeds; s += workers) {
        const Outcome outcome = runSeed(setting, s, settings);
        if (write(ends[1], &outcome, sizeof outcome) != sizeof outcome) _exit(1);
      }
      _exit(0);
    }
    close(ends[1]);
    children.push_back(pid);
    pipes.push_back(ends[0]);
  }
  for (unsigned w = 0; w < workers; ++w) {
    for (std::uint32_t s = w; s < seeds; s += workers) {
      if (read(pipes[w], &outcomes[s], sizeof(Outcome)) != sizeof(Outcome)) {
        std::fprintf(stderr, "loss_coverage: worker %u failed\n", w);
        std::exit(1);
      }
    }
    close(pipes[w]);
    waitpid(children[w], nullptr, 0);
  }
  return outcomes;
}

void report(const Setting& setting, const std::vector<Outcome>& outcomes, double seconds) {
  const double exact = LossProbabilityQueueing().probability(setting.utilisation, setting.buffer);
  const double exactDelay = finiteQueueTime(setting.utilisation, setting.buffer, serviceRate);
  const double n = static_cast<double>(outcomes.size());
  double covered = 0, delayCovered = 0, precise = 0, unseen = 0, packets = 0, pilot = 0;
  double error = 0, errorSquares = 0;
  for (const Outcome& o : outcomes) {
    covered += std::fabs(o.loss - exact) <= o.lossHalfWidth;  // a bound: 0 + bound >= exact
    delayCovered += std::fabs(o.delay - exactDelay) <= o.delayHalfWidth;
    precise += o.precise;
    unseen += 1 - o.observed;
    packets += o.packets;
    pilot += o.pilotPackets;
    const double relative = o.loss / exact - 1;
    error += relative;
    errorSquares += relative * relative;
  }
  const double bias = error / n;
  const double biasSpread = std::sqrt((errorSquares / n - bias * bias) / (n - 1)) * 1.96;
  std::printf("%4.2f %4u  %.4g  %5.1f %%  %+6.2f %% +- %4.2f %%  %5.1f %%  %4.0f  %10.3g  %9.3g"
              "  %5.1f %%  %7.0f\n",
              setting.utilisation, setting.buffer, exact, 100 * covered / n, 100 * bias,
              100 * biasSpread, 100 * precise / n, unseen, packets / n, pilot / n,
              100 * delayCovered / n, seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t seeds = 200;
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  ReplicationSettings settings;
  settings.maxPackets = 4000000000;  // the procedure sizes itself; no budget cuts it
  std::vector<Setting> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--seeds" && hasValue) {
      seeds = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (option == "--workers" && hasValue) {
      workers = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (option == "--loss-precision" && hasValue) {
      settings.lossPrecision = std::stod(argv[++i]);
    } else if (option == "--max-packets" && hasValue) {
      settings.maxPackets = std::stoull(argv[++i]);
    } else if (option == "--setting" && i + 2 < argc) {
      const double utilisation = std::stod(argv[++i]);
      chosen.push_back({utilisation, static_cast<std::uint32_t>(std::stoul(argv[++i]))});
    } else {
      std::fprintf(stderr,
                   "usage: loss_coverage [--seeds N] [--workers W] [--loss-precision F] "
                   "[--max-packets P] [--setting RHO B]...\n");
      return 2;
    }
  }
  if (chosen.empty()) chosen = {{0.5, 12}, {0.5, 14}, {0.95, 100}, {0.9, 10}};
  workers = std::max(1u, std::min<unsigned>(workers, seeds));
  std::printf("%u seeds per setting on %u workers; loss precision %g, delay precision %g, "
              "budget %g packets, %u replications\n",
              seeds, workers, settings.lossPrecision, settings.delayPrecision,
              static_cast<double>(settings.maxPackets), settings.replications);
  std::printf(" rho    B  exact loss  coverage  bias of the estimate   precise  unseen  packets "
              "     pilot  delay cov.  seconds\n");
  std::fflush(stdout);
  for (const Setting& setting : chosen) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Outcome> outcomes = runSetting(setting, seeds, workers, settings);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    report(setting, outcomes, took.count());
  }
  return 0;
}
