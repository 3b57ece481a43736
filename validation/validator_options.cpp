#include "validation/validator_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "driver/classic_text.h"

namespace {

template <typename Whole>
Whole wholeNumber(const std::string& option, const std::string& text, Whole smallest) {
  Whole value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < smallest) {
    throw std::invalid_argument(classicText(option, ": \"", text, "\" is not a whole number of ",
                                            smallest, " or more"));
  }
  return value;
}

double nonNegativeNumber(const std::string& option, const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      !std::isfinite(value)) {
    throw std::invalid_argument(
        classicText(option, ": \"", text, "\" is not a number of 0 or more"));
  }
  return value;
}

}  // namespace

ValidatorOptions parseValidatorOptions(const std::vector<std::string>& arguments) {
  ValidatorOptions options;
  bool chosen = false;
  bool maxGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const auto value = [&](std::size_t offset = 1) -> const std::string& {
      if (i + offset >= arguments.size()) {
        throw std::invalid_argument(classicText(option, ": a value is missing"));
      }
      return arguments[i + offset];
    };
    const auto chooseOnce = [&]() {
      if (chosen) throw std::invalid_argument("--case and --sample exclude each other");
      chosen = true;
    };
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--case") {
      chooseOnce();
      options.choice.kind = CaseChoice::Kind::one;
      options.choice.value = wholeNumber<std::uint64_t>(option, value(), 0);
      ++i;
    } else if (option == "--sample") {
      chooseOnce();
      options.choice.kind = CaseChoice::Kind::sample;
      options.choice.value = wholeNumber<std::uint64_t>(option, value(), 1);
      ++i;
    } else if (option == "--shard") {
      const auto index = wholeNumber<std::uint32_t>(option, value(1), 0);
      const auto count = wholeNumber<std::uint32_t>(option, value(2), 1);
      if (index >= count) {
        throw std::invalid_argument(classicText(option, ' ', index, ' ', count,
                                                ": the index must lie below the count"));
      }
      options.choice.shard = {index, count};
      i += 2;
    } else if (option == "--packets") {
      options.replication.firstPackets = wholeNumber<std::uint64_t>(option, value(), 1);
      ++i;
    } else if (option == "--max-packets") {
      options.replication.maxPackets = wholeNumber<std::uint64_t>(option, value(), 1);
      maxGiven = true;
      ++i;
    } else if (option == "--replications") {
      options.replication.replications = wholeNumber<std::uint32_t>(option, value(), 2);
      // The pilot's rounds and the estimate keep within the run numbers of a case.
      if (options.replication.replications > replicationsPerCase / 16) {
        throw std::invalid_argument(classicText(option, ": \"", value(), "\" is more than ",
                                                replicationsPerCase / 16, ", the most a case's "
                                                "run numbers allow"));
      }
      ++i;
    } else if (option == "--loss-precision" || option == "--delay-precision") {
      const double precision = nonNegativeNumber(option, value());
      if (!(precision > 0)) {
        throw std::invalid_argument(
            classicText(option, ": \"", value(), "\" is not a number above 0"));
      }
      (option == "--loss-precision" ? options.replication.lossPrecision
                                    : options.replication.delayPrecision) = precision;
      ++i;
    } else if (option == "--seed") {
      options.replication.seed = wholeNumber<std::uint32_t>(option, value(), 1);
      ++i;
    } else if (option == "--fresh-lengths") {
      options.replication.freshLengths = true;
    } else if (option == "--propagation-delay") {
      options.replication.propagationDelay = nonNegativeNumber(option, value());
      ++i;
    } else if (option == "--threads") {
      options.threads = wholeNumber<std::uint32_t>(option, value(), 0);
      ++i;
    } else if (option == "--output") {
      options.output = value();
      ++i;
    } else {
      throw std::invalid_argument(classicText(option, ": unknown option; see --help"));
    }
  }
  // A first round beyond the default budget is a budget of its own.
  if (!maxGiven && options.replication.maxPackets < options.replication.firstPackets) {
    options.replication.maxPackets = options.replication.firstPackets;
  }
  return options;
}

std::string validatorUsage() {
  return "usage: netsweep-validate [--case K | --sample M] [--shard k n] [--packets P]\n"
         "                         [--max-packets P] [--replications R] [--seed S]\n"
         "                         [--loss-precision F] [--delay-precision F]\n"
         "                         [--fresh-lengths] [--propagation-delay SECONDS]\n"
         "                         [--threads T] [--output DIR]\n"
         "\n"
         "Run in the folder of a finished run (config.txt, test_db.txt; with New_rand 1 also\n"
         "test_db.sqlite, which holds the clock's seed): draws the sweep's cases again,\n"
         "optimizes the chosen ones, checks each against its row and simulates it packet by\n"
         "packet. Writes validation_db.txt (one row per case) and validation_links.txt (one\n"
         "row per loaded link) into the output folder.\n"
         "\n"
         "  --case K             the case at position K of the sweep (from 0)\n"
         "  --sample M           M cases spread evenly over the sweep (default: every case)\n"
         "  --shard k n          of the chosen cases, those whose order modulo n is k\n"
         "  --packets P          counted packets of the pilot's first round (100000)\n"
         "  --max-packets P      packets of pilot and estimate together, at most (3200000)\n"
         "  --replications R     replications of the pilot's first round and of the\n"
         "                       estimate, at least 2 (10)\n"
         "  --loss-precision F   half width of the loss interval asked, relative (0.1)\n"
         "  --delay-precision F  half width of the delay interval asked, relative (0.1)\n"
         "  --seed S             seed of the random streams, 1 or more (1)\n"
         "  --fresh-lengths      draw each packet's length again at every hop, as the model\n"
         "                       assumes\n"
         "  --propagation-delay  seconds of every link (0)\n"
         "  --threads T          cases simulated side by side; 0: one per core (the\n"
         "                       configuration's Threads)\n"
         "  --output DIR         where the files go (the working directory)\n"
         "\n"
         "A pilot, its rounds doubling until its drops are informative, sizes fresh\n"
         "replications for the precisions asked; the estimates come from those alone.\n"
         "Loss_precise 1: the loss interval rests on at least 50 independent drop events\n"
         "(drops over their dispersion). A loss never seen is reported as 0 with its 95 %\n"
         "upper bound (Loss_bound). Exit status 0, 1 when a file cannot be read or written\n"
         "or a simulation fails, 2 when the folder or the options are refused.\n";
}
