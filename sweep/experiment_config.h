#pragma once
// The experiment's parameter ranges and the reader of "config.txt".
//
// The file is a sequence of white-space separated tokens. A token that contains "#" anywhere
// starts a comment to the end of its line; a token equal to a key (case-sensitive) is followed by
// that key's values, read by the standard formatted extraction directly into the fields; any other
// token is ignored. Keys may appear in any order and several times (the last one wins). Numbers
// always use "." as the decimal point.
//
// IMPORTANT: a value that does not parse ends reading; the field keeps what the standard
// extraction stored (0 for text that does not convert, the largest value on overflow, true for a
// New_rand other than 0 or 1), the fields read before keep their values and the rest of the file
// is ignored (readConfigFile refuses the file when that rest holds a key). A value cut off by the end of the file leaves its field unchanged. Nothing is
// checked here: config_check.h decides what the sweep can run.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sweep/checked.h"
#include "routings/routing_names.h"

// One swept parameter: from `beg` while the value is <= `end`, advanced by `step` after each pass
// (added, or multiplied for Buffer).
template <typename Value>
struct SweepRange {
  Value beg;
  Value end;
  Value step;

  friend bool operator==(const SweepRange&, const SweepRange&) = default;
};

struct CapacityRange {
  double min;
  double max;

  friend bool operator==(const CapacityRange&, const CapacityRange&) = default;
};

// Which cases this run optimizes: those whose position in the sweep (0-based, counting the cases
// that have a row) is `index` modulo `count`. The default 0 of 1 is the whole sweep.
struct ShardSelection {
  std::uint32_t index;
  std::uint32_t count;  // at least 1 once checkConfig has accepted it

  bool selects(std::uint64_t position) const { return position % count == index; }
  friend bool operator==(const ShardSelection&, const ShardSelection&) = default;
};

struct SweepNetwork;

// What a link of the Topology file that the file gives no capacity gets: one drawn in Capacity's
// range, as random networks have; the median of the capacities the file gives; or nothing, the
// file being refused. Written in the file as drawn, median or refuse.
enum class MissingCapacity { drawn, median, refuse };

std::istream& operator>>(std::istream& input, MissingCapacity& value);
std::ostream& operator<<(std::ostream& output, MissingCapacity value);

// The baseline routings run on every case beside the optimizer, as config.txt writes them:
// "none" or names separated by commas (routings/routing_names.h). Read as one word whatever it
// says, so that checkConfig can refuse an unknown name with the list of names.
struct RoutingList {
  std::string text = "none";

  friend bool operator==(const RoutingList&, const RoutingList&) = default;
};

// The names of a list that checkConfig accepted, in its order; none for "none".
std::vector<RoutingName> routingNames(const RoutingList& list);

std::istream& operator>>(std::istream& input, RoutingList& value);
std::ostream& operator<<(std::ostream& output, const RoutingList& value);

// One field per configuration key, named after the key. The initialisers are the defaults.
struct ExperimentConfig {
  SweepRange<std::uint32_t> Nodes{10, 100, 10};
  SweepRange<double> Dense{0.1, 1.0, 0.1};
  SweepRange<std::uint32_t> Buffer{10, 1000, 10};
  SweepRange<std::uint32_t> Goals_num{10, 100, 10};
  SweepRange<double> Goals_size{5.0, 50.0, 5.0};
  CapacityRange Capacity{10.0, 100.0};
  double Cap_increase = 4.0;
  bool New_rand = true;  // true: seed from the clock; false: the seed Seed
  // The seed of the random draws with New_rand 0. 32-bit unsigned, as srand takes it.
  std::uint32_t Seed = 42;
  // A network file replacing the random networks, relative to the folder of config.txt; empty
  // (written "none"): random networks.
  std::string Topology;
  bool Demands = false;  // true: the goals are the Topology file's demands
  MissingCapacity Missing_capacity = MissingCapacity::drawn;
  RoutingList Routings;
  // How the sweep is carried out; none of them changes a case's instance or result.
  std::uint32_t Threads = 1;  // worker threads; 0: one per available core
  bool Resume = false;        // keep the finished rows of "test_db.txt" and run the rest
  ShardSelection Shard{0, 1};
  // No key: the network file that Topology names, once read (attachNetwork, sweep_network.h);
  // the sweep walks it instead of drawing networks. Null without Topology.
  std::shared_ptr<const SweepNetwork> network;

  friend bool operator==(const ExperimentConfig&, const ExperimentConfig&) = default;
};

// Where reading a key stores one of its values.
using ConfigValue =
    std::variant<std::uint32_t*, double*, bool*, std::string*, MissingCapacity*, RoutingList*>;

// One configuration key: the single description used to read the file, print the settings and
// document the keys.
// Which runs of one set of results may give a key different values: a resume and the run it
// continues, the shards of a sweep, or replications, which are sweeps of their own seeds.
enum class KeyAgreement {
  sameSweep,            // what the sweep is: every run of it, and every replication, agrees
  samePerReplication,   // what chose the seed: the runs of one sweep agree, replications not
  perRun,               // how a run was run (threads, resuming, its shard): any may differ
};

// The runs compared: those of one sweep (a resume, the shards) or replications of a sweep.
enum class JoinedRuns { ofOneSweep, replications };

struct ConfigKey {
  std::string_view name;                  // as written in the file, e.g. "Goals_num"
  std::string_view settingsLabel;         // start of its settings line; empty: not printed
  std::vector<std::string_view> fields;   // value names in reading order, e.g. beg, end, step
  std::string_view help;                  // one line
  std::vector<ConfigValue> (*values)(ExperimentConfig& config);  // the fields, in reading order
  KeyAgreement agreement = KeyAgreement::sameSweep;
};

// Every key, in the order of the settings lines, then the keys that print none.
const std::vector<ConfigKey>& configKeys();
// Null when `name` is no key.
const ConfigKey* findConfigKey(std::string_view name);
// Whether `joined` runs may differ in the key `name`; a name that is no key (a key of another
// version) may not.
bool mayDiffer(std::string_view name, JoinedRuns joined);
// The key that `word`, which is none, was most likely meant to be: the same but for the case of
// its letters or an edit or two (one for keys of up to five letters), such as "Goal_num" or
// "nodes", or a key with something glued on that cannot continue a key, such as "Nodes=10". Null
// when no key is that close.
const ConfigKey* keyResembling(std::string_view word);

// `text` in double quotes as a message shows it: bytes other than printable ASCII as \xNN, so
// that a binary file cannot garble the terminal, and only its first 40 bytes and its length when
// it is longer, so that one huge token cannot flood it.
std::string quotedToken(std::string_view text);

// How a word value (a path, a list of routings) is shown: as written, or, in a warning about
// the file's text, like any token of it (quotedToken) once it is long or not printable ASCII,
// so that a huge or binary word earlier in the file cannot flood or garble the terminal.
enum class WordsShown { asWritten, asTokens };

// "4" for a single value, "(beg: 10, end: 100, step: 10)" for several; doubles in the default
// stream format, New_rand as 0 or 1, "." as the decimal point, an empty Topology as none.
std::string formatKeyValues(const ConfigKey& key, const ExperimentConfig& config,
                            WordsShown shown = WordsShown::asWritten);
// The default values as they would be written in the file, e.g. "0.1 1 0.1".
std::string defaultKeyValues(const ConfigKey& key);
// "whole number", "number", "0 or 1" or a file path: what each value of the key must be.
std::string keyValueKind(const ConfigKey& key);

// The seven settings lines, each ended by std::endl.
void printSettings(std::ostream& console, const ExperimentConfig& config);

// Reads the tokens of `input` into a default configuration. `input` is switched to the classic
// locale first. When reading stops at a value that does not parse, or a key's values are cut off
// by the end of the input, one line naming `sourceName`, the key, the value and the token goes to
// `warnings`; the values stay exactly as read. A stop whose ignored rest holds a key names those
// keys too and sets `*keysIgnored` (readConfigFile refuses such a file). So does a line for a
// whole number written with a minus sign, which the extraction wraps around (-1 reads as
// 4294967295), one for a number with characters glued on that cannot continue it (4,5 reads as 4
// and the word ",5"), one for an input that has words but not a single key (a misspelt or binary
// file), and one for every ignored word that resembles a key. A UTF-8 byte-order mark at the
// start is skipped.
ExperimentConfig readConfig(std::istream& input, std::ostream& warnings = std::cerr,
                            std::string_view sourceName = "config.txt",
                            bool* keysIgnored = nullptr);

// Configuration files are a few lines; a larger file is not read.
constexpr std::size_t largestConfigBytes = 1024 * 1024;

struct ConfigFileReading {
  ExperimentConfig config;
  // The bytes that were read, which the run records: none without the file.
  std::optional<std::string> text;
};

// Reads the configuration file `fileName`. A missing file gives the defaults silently. A file
// that is there but unusable is refused with a message naming the reason: one that is not a
// regular file (a directory, a named pipe, a device: reading could block or never end), a
// symbolic link to nothing, one that cannot be opened or read, or one larger than
// largestConfigBytes. So is one whose reading stops at a value that does not parse before a
// key, which would be ignored.
// A refused file is one that is there but cannot be used: since the sweep it describes is not
// known, none may run. Its reasons have been said on `warnings`.
Checked<ConfigFileReading> readConfigFile(const std::string& fileName, std::ostream& warnings);

// readConfigFile("config.txt") in the working directory, warning on std::cerr.
Checked<ConfigFileReading> readConfig();
