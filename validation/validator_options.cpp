/*
 * Turns the command line of netsweep-validate into a ValidatorOptions, or throws
 * std::invalid_argument with a message fit for the user. The work runs in two passes: CLI11 first
 * sorts the arguments into option texts, then the read functions convert those texts and check
 * their ranges. Between the passes the texts live in a map keyed by option name and in a separate
 * vector for --shard, both local to parseValidatorOptions. Declaring must come before parsing and
 * parsing before reading, since the readers ask the CLI11 app which options were given. Settings
 * whose option is absent keep the defaults of their structs, save that the packet budget may be
 * raised to fit the first round.
 */
#include "validation/validator_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "sweep/checked.h"
#include "sweep/classic_text.h"

namespace {

// Reads the whole text as one number no smaller than `smallest`. std::from_chars takes no leading
// blank or plus sign, and for an unsigned type no minus sign, so " 5", "+5" and "-1" are refused
// rather than trimmed or wrapped around. The callers name the type explicitly, which lets them
// pass a plain 0 or 1 as the limit.
template <typename Whole>
Whole wholeNumber(const std::string& option, const std::string& text, Whole smallest) {
  Whole value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Three separate failures meet here: no digits or a number too large for the type sets `error`;
  // trailing text leaves `end` short, as "12x" stops at the x; and a well-formed number may still
  // lie below the limit.
  if (error != std::errc() || end != text.data() + text.size() || value < smallest) {
    throw std::invalid_argument(classicText(option, ": \"", text, "\" is not a whole number of ",
                                            smallest, " or more"));
  }
  return value;
}

double nonNegativeNumber(const std::string& option, const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars also accepts "nan" and "inf". The negated comparison catches NaN, for which
  // `value < 0` would be false, and the finiteness test catches infinity.
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      !std::isfinite(value)) {
    throw std::invalid_argument(
        classicText(option, ": \"", text, "\" is not a number of 0 or more"));
  }
  return value;
}

// The name must be one that declareOptions registered: CLI11 throws its own exception when asked
// to count an unknown option.
bool given(const CLI::App& app, const char* name) { return app.count(name) > 0; }

// --case, --sample and --shard: which of the sweep's cases are validated.
void readCaseChoice(const CLI::App& app, std::map<std::string, std::string>& values,
                    const std::vector<std::string>& shard, CaseChoice& choice) {
  if (app.count("--case") + app.count("--sample") > 1) {
    throw std::invalid_argument("--case and --sample exclude each other");
  }
  // Positions count from 0, so 0 is a valid case. The sweep's size is not known here, so a
  // position past its end is not refused at this point.
  if (given(app, "--case")) {
    choice.kind = CaseChoice::Kind::one;
    choice.value = wholeNumber<std::uint64_t>("--case", values["--case"], 0);
  }
  // The smallest sample is 1, as a sample of 0 would choose no case at all.
  if (given(app, "--sample")) {
    choice.kind = CaseChoice::Kind::sample;
    choice.value = wholeNumber<std::uint64_t>("--sample", values["--sample"], 1);
  }
  // An empty vector means --shard was not given. Otherwise CLI11 has already insisted on two
  // values, which is why both elements can be read without a size check.
  if (!shard.empty()) {
    const auto index = wholeNumber<std::uint32_t>("--shard", shard[0], 0);
    const auto count = wholeNumber<std::uint32_t>("--shard", shard[1], 1);
    // A case belongs to the shard when its order modulo the count equals the index, so an index at
    // or above the count would match nothing. With a count of 4 the indices 0 to 3 pass and 4 is
    // refused; with a count of 1 only 0 passes.
    if (index >= count) {
      throw std::invalid_argument(
          classicText("--shard ", index, ' ', count, ": the index must lie below the count"));
    }
    choice.shard = {index, count};
  }
}

// How each case is simulated: packet budget, replications, precisions, seed, propagation delay.
void readReplication(const CLI::App& app, std::map<std::string, std::string>& values,
                     ReplicationSettings& replication) {
  // Each setting is overwritten only when its option was given, so the defaults of
  // ReplicationSettings stay in force otherwise. An absent option's text is empty and would be
  // refused as a number.
  if (given(app, "--packets")) {
    replication.firstPackets = wholeNumber<std::uint64_t>("--packets", values["--packets"], 1);
  }
  if (given(app, "--max-packets")) {
    replication.maxPackets =
        wholeNumber<std::uint64_t>("--max-packets", values["--max-packets"], 1);
  }
  if (given(app, "--replications")) {
    replication.replications =
        wholeNumber<std::uint32_t>("--replications", values["--replications"], 2);
    // The pilot's rounds and the estimate keep within the run numbers of a case.
    if (replication.replications > replicationsPerCase / 16) {
      throw std::invalid_argument(classicText("--replications: \"", values["--replications"],
                                              "\" is more than ", replicationsPerCase / 16,
                                              ", the most a case's run numbers allow"));
    }
  }
  // Both precisions follow the same rule, so one loop reads them and picks the target field by
  // name. The comparison goes through std::string_view because comparing the two character
  // pointers would not compare the text.
  for (const char* name : {"--loss-precision", "--delay-precision"}) {
    if (!given(app, name)) continue;
    const double precision = nonNegativeNumber(name, values[name]);
    // nonNegativeNumber lets 0 through, which suits a propagation delay but not a relative
    // interval width, so "0" is refused here with a message of its own.
    if (!(precision > 0)) {
      throw std::invalid_argument(
          classicText(name, ": \"", values[name], "\" is not a number above 0"));
    }
    (std::string_view(name) == "--loss-precision" ? replication.lossPrecision
                                                  : replication.delayPrecision) = precision;
  }
  if (given(app, "--seed")) {
    replication.seed = wholeNumber<std::uint32_t>("--seed", values["--seed"], 1);
  }
  if (given(app, "--propagation-delay")) {
    replication.propagationDelay =
        nonNegativeNumber("--propagation-delay", values["--propagation-delay"]);
  }
}

// --routing: one of the baseline routings by its name.
Checked<RoutingName> routingNamed(const std::string& text) {
  // Gathers the labels passed over so far. The list is complete only when no label matched, which
  // is the one case where it is used, so the refusal names the routings that allRoutings really
  // offers. The match is exact, including upper and lower case.
  std::string names;
  for (RoutingName name : allRoutings()) {
    if (routingLabel(name) == text) return name;
    names += (names.empty() ? "" : ", ") + std::string(routingLabel(name));
  }
  return refuse(Failure::refused,
                classicText("--routing: \"", text, "\" is no routing; the names are ", names));
}

// The options' values, each read so that a refusal names the option, its value and what it must
// be.
void readValues(const CLI::App& app, std::map<std::string, std::string>& values,
                const std::vector<std::string>& shard, ValidatorOptions& options) {
  readCaseChoice(app, values, shard, options.choice);
  readReplication(app, values, options.replication);
  if (given(app, "--threads")) {
    options.threads = wholeNumber<std::uint32_t>("--threads", values["--threads"], 0);
  }
  if (given(app, "--output")) options.output = values["--output"];
  if (given(app, "--routing")) {
    // routingNamed returns its refusal as a value, while the other readers throw. Its first reason
    // is rethrown here so that callers have a single kind of exception to handle.
    const Checked<RoutingName> routing = routingNamed(values["--routing"]);
    if (!routing) throw std::invalid_argument(routing.refusal().reasons.front());
    options.routing = *routing;
  }
  // A first round beyond the default budget is a budget of its own.
  if (!given(app, "--max-packets") &&
      options.replication.maxPackets < options.replication.firstPackets) {
    // For example, --packets 5000000 alone, against the default budget of 3200000 that the usage
    // text states, raises the budget to 5000000. When --max-packets is given this step is skipped
    // and its value stands, even if it is below the first round.
    options.replication.maxPackets = options.replication.firstPackets;
  }
}

// The two flags that answer without a run; the first given of them decides.
struct DeclaredOptions {
  // These point to options owned by the CLI::App, so they are valid only as long as it lives. They
  // serve as identities to compare with the entries of the parse order.
  const CLI::Option* help = nullptr;
  const CLI::Option* version = nullptr;
};

// The flags and options the validator knows; the options' texts go to `values` and `shard`.
DeclaredOptions declareOptions(CLI::App& app, std::map<std::string, std::string>& values,
                               std::vector<std::string>& shard, ValidatorOptions& options) {
  // Without a `value` the flag is only recorded by CLI11, which is enough for help and version
  // since they are looked up in the parse order. Disabling the override makes CLI11 refuse forms
  // such as --help=false instead of taking the value.
  const auto flag = [&](const std::string& names, bool* value = nullptr) {
    CLI::Option* option = value != nullptr ? app.add_flag(names, *value) : app.add_flag(names);
    return option->disable_flag_override();
  };
  DeclaredOptions declared;
  declared.help = flag("-h,--help");
  declared.version = flag("-V,--version");
  // Unlike the options below, this one is written straight into `options` during the parse, so
  // `options` must outlive it.
  flag("--fresh-lengths", &options.replication.freshLengths);
  for (const char* name : {"--case", "--sample", "--packets", "--max-packets", "--replications",
                           "--loss-precision", "--delay-precision", "--seed",
                           "--propagation-delay", "--threads", "--output", "--routing"}) {
    // Indexing creates an empty entry whose reference CLI11 keeps and fills during the parse; a
    // std::map leaves such references valid while further names are inserted. Binding to strings
    // keeps number conversion out of CLI11. With TakeLast, --seed 3 --seed 7 leaves "7".
    app.add_option(name, values[name])
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  // A vector option could otherwise go on collecting values. Held to two, --shard 0 4 7 leaves the
  // 7 over, and parseArguments refuses it as unknown.
  app.add_option("--shard", shard)->expected(2)->allow_extra_args(false);
  return declared;
}

// Parses the command line, its refusals put in our words.
void parseArguments(CLI::App& app, const std::vector<std::string>& arguments) {
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // as CLI11 takes them
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& problem) {
    // An option without its value(s), or a value given to a flag (--fresh-lengths=1).
    const std::string what = problem.what();
    const std::size_t colon = what.find(':');
    // CLI11 starts its message with the option's name and a colon when a value is lacking, so only
    // the name is kept: a trailing --case gives "--case: a value is missing".
    if (what.rfind("--", 0) == 0 && colon != std::string::npos) {
      throw std::invalid_argument(classicText(what.substr(0, colon), ": a value is missing"));
    }
    for (const std::string& argument : arguments) {
      if (argument.rfind("-", 0) == 0 && argument.find('=') != std::string::npos) {
        throw std::invalid_argument(classicText(argument, ": unknown option; see --help"));
      }
    }
    throw std::invalid_argument(classicText(what, "; see --help"));
  }
  // Since extras are allowed, unrecognized arguments do not fail the parse but are collected. The
  // first of them is reported, stray values without a dash included.
  const std::vector<std::string> unknown = app.remaining();
  if (!unknown.empty()) {
    throw std::invalid_argument(classicText(unknown.front(), ": unknown option; see --help"));
  }
}

}  // namespace

ValidatorOptions parseValidatorOptions(const std::vector<std::string>& arguments) {
  // CLI11 reads the command line; our help text and messages stand for its own, and the values
  // are read here so that a refusal names the option, its value and what it must be.
  CLI::App app("", "netsweep-validate");
  // Removes CLI11's built-in help flag. It would clash with the -h,--help declared later, and it
  // answers by throwing from the parse, where --help could not be weighed against --version.
  app.set_help_flag();
  app.allow_extras();
  std::map<std::string, std::string> values;
  std::vector<std::string> shard;
  ValidatorOptions options;
  const DeclaredOptions declared = declareOptions(app, values, shard, options);
  parseArguments(app, arguments);
  // Of --help and --version the first given answers.
  for (const CLI::Option* option : app.parse_order()) {
    // The parse order follows the command line, so -V -h sets version and leaves help false.
    // Stopping at the first match keeps the two from both being true.
    if (option == declared.help || option == declared.version) {
      options.help = option == declared.help;
      options.version = option == declared.version;
      break;
    }
  }

  // The values are read even when help or version was asked for, so --help --seed 0 still throws
  // for the seed.
  readValues(app, values, shard, options);
  return options;
}

// The defaults, option names and routing names in this text are written by hand. Nothing ties them
// to declareOptions, allRoutings or the settings' initial values, so a change there has to be
// repeated here.
std::string validatorUsage() {
  return "usage: netsweep-validate [--case K | --sample M] [--shard k n] [--packets P]\n"
         "                         [--max-packets P] [--replications R] [--seed S]\n"
         "                         [--loss-precision F] [--delay-precision F]\n"
         "                         [--fresh-lengths] [--propagation-delay SECONDS]\n"
         "                         [--threads T] [--output DIR] [--routing NAME]\n"
         "       netsweep-validate [-h | --help] [-V | --version]\n"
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
         "  --routing NAME       simulate a baseline routing instead: hops, ecmp, min_delay\n"
         "                       or max_flow, its ways loaded by the optimizer's final\n"
         "                       loading as the routings' results judge them\n"
         "  -h, --help           show this help and end\n"
         "  -V, --version        show the version and end\n"
         "\n"
         "A pilot, its rounds doubling until its drops are informative, sizes fresh\n"
         "replications for the precisions asked; the estimates come from those alone.\n"
         "Loss_precise 1: the loss interval rests on at least 50 independent drop events\n"
         "(drops over their dispersion). A loss never seen is reported as 0 with its 95 %\n"
         "upper bound (Loss_bound). Exit status 0, 1 when a file cannot be read or written\n"
         "or a simulation fails, 2 when the folder or the options are refused.\n";
}
