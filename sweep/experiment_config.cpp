#include "sweep/experiment_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

#include "sweep/classic_text.h"

namespace {

template <auto range>
std::vector<ConfigValue> rangeValues(ExperimentConfig& config) {
  auto& values = config.*range;
  return {&values.beg, &values.end, &values.step};
}

std::vector<ConfigValue> capacityValues(ExperimentConfig& config) {
  return {&config.Capacity.min, &config.Capacity.max};
}

std::vector<ConfigValue> capIncreaseValues(ExperimentConfig& config) {
  return {&config.Cap_increase};
}

std::vector<ConfigValue> newRandValues(ExperimentConfig& config) { return {&config.New_rand}; }

std::vector<ConfigValue> seedValues(ExperimentConfig& config) { return {&config.Seed}; }

std::vector<ConfigValue> topologyValues(ExperimentConfig& config) { return {&config.Topology}; }

std::vector<ConfigValue> demandsValues(ExperimentConfig& config) { return {&config.Demands}; }

std::vector<ConfigValue> missingCapacityValues(ExperimentConfig& config) {
  return {&config.Missing_capacity};
}

std::vector<ConfigValue> routingsValues(ExperimentConfig& config) { return {&config.Routings}; }

constexpr std::string_view missingCapacityWords[] = {"drawn", "median", "refuse"};

std::vector<ConfigValue> threadsValues(ExperimentConfig& config) { return {&config.Threads}; }

std::vector<ConfigValue> resumeValues(ExperimentConfig& config) { return {&config.Resume}; }

std::vector<ConfigValue> shardValues(ExperimentConfig& config) {
  return {&config.Shard.index, &config.Shard.count};
}

const std::vector<std::string_view> rangeFields{"beg", "end", "step"};

// The word a Topology value is written as when it names no file.
constexpr std::string_view noTopology = "none";

// A token in a message shows at most this many bytes of itself.
constexpr std::size_t shownTokenBytes = 40;

bool printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7f;
}

bool printableAndShort(std::string_view word) {
  return word.size() <= shownTokenBytes && std::all_of(word.begin(), word.end(), printable);
}

void writeValue(std::ostream& out, const ConfigValue& value,
                WordsShown shown = WordsShown::asWritten) {
  std::string_view word;
  if (const auto* const path = std::get_if<std::string*>(&value)) {
    word = (*path)->empty() ? noTopology : std::string_view(**path);
  } else if (const auto* const routings = std::get_if<RoutingList*>(&value)) {
    word = (*routings)->text;
  } else {
    std::visit([&out](const auto* field) { out << *field; }, value);
    return;
  }
  if (shown == WordsShown::asTokens && !printableAndShort(word)) {
    out << quotedToken(word);
  } else {
    out << word;
  }
}

std::string_view valueKind(const ConfigValue& value) {
  if (std::holds_alternative<std::uint32_t*>(value)) return "a whole number from 0 to 4294967295";
  if (std::holds_alternative<double*>(value)) return "a number";
  if (std::holds_alternative<std::string*>(value)) return "a file path without blanks, or none";
  if (std::holds_alternative<MissingCapacity*>(value)) return "drawn, median or refuse";
  if (std::holds_alternative<RoutingList*>(value)) return "none, or routing names separated by commas";
  return "0 or 1";
}

// The standard extraction reads "-1" into a whole number as 4294967295, as the C library's
// strtoul does; the value stays as read, but a negative beg or step would otherwise turn into an
// empty level or a refusal without a word about the minus sign.
void warnIfWrapped(const ConfigValue& value, bool minusSign, const ConfigKey& key,
                   std::size_t field, std::ostream& warnings, std::string_view sourceName) {
  const auto* const wholeNumber = std::get_if<std::uint32_t*>(&value);
  if (!minusSign || wholeNumber == nullptr || **wholeNumber == 0) return;
  const std::uint64_t magnitude = (std::uint64_t{1} << 32) - **wholeNumber;
  warnings << sourceName << ": " << key.name << '.' << key.fields[field] << " is -" << magnitude
           << ", but a whole number cannot be negative: it reads as " << **wholeNumber
           << std::endl;
}

// The token that starts at the input's position, which is left where it was.
std::string tokenAhead(std::istream& input) {
  const std::streampos start = input.tellg();
  std::string token;
  if (start == std::streampos(-1)) {
    token.push_back(std::char_traits<char>::to_char_type(input.peek()));
    return token;
  }
  input >> token;
  input.clear();
  input.seekg(start);
  return token;
}

// A number ends at the first character that cannot continue it, and the reading goes on from
// there: "Cap_increase 4,5" is 4 and the stray word ",5", "Seed 0x10" is 0. Said, since the
// value is rarely the one meant; a comment glued on ("4#note") is none of this.
void warnIfGluedOn(std::istream& input, std::streampos valueStart, const ConfigValue& value,
                   const ConfigKey& key, std::size_t field, std::ostream& warnings,
                   std::string_view sourceName) {
  // A word is read whole: nothing can be glued on.
  if (std::holds_alternative<std::string*>(value) ||
      std::holds_alternative<MissingCapacity*>(value) ||
      std::holds_alternative<RoutingList*>(value) || input.eof()) {
    return;
  }
  const int next = input.peek();
  if (next == std::char_traits<char>::eof()) return;
  const char glued = std::char_traits<char>::to_char_type(next);
  if (std::isspace(static_cast<unsigned char>(glued)) != 0 || glued == '#') return;
  const std::string rest = tokenAhead(input);
  std::string whole = rest;
  if (valueStart != std::streampos(-1)) {
    const std::streampos after = input.tellg();
    input.seekg(valueStart);
    input >> whole;
    input.clear();
    input.seekg(after);
  }
  std::ostringstream taken;
  taken.imbue(std::locale::classic());
  writeValue(taken, value);
  warnings << sourceName << ": " << key.name << '.' << key.fields[field] << " is " << taken.str()
           << ", read from " << quotedToken(whole) << ": the characters " << quotedToken(rest)
           << " cannot continue it and are read as "
           << (field + 1 < key.fields.size()
                   ? classicText(key.name, '.', key.fields[field + 1])
                   : std::string("the next word"))
           << std::endl;
}

// "New_rand", "Dense and Seed", "Dense, New_rand and Seed".
std::string listedKeys(const std::vector<std::string_view>& names) {
  std::string listed;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (at > 0) listed += at + 1 == names.size() ? " and " : ", ";
    listed += names[at];
  }
  return listed;
}

// The keys among `token` and the tokens after it, read as the reader would have read them,
// comments left out, each named once in the order they come.
std::vector<std::string_view> keysFrom(std::istream& input, std::string token) {
  std::vector<std::string_view> keys;
  for (bool more = true; more; more = static_cast<bool>(input >> token)) {
    if (token.find('#') != std::string::npos) {
      input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    const ConfigKey* const key = findConfigKey(token);
    if (key != nullptr && std::find(keys.begin(), keys.end(), key->name) == keys.end()) {
      keys.push_back(key->name);
    }
  }
  return keys;
}

// Reads the values of `key` into `config`. Returns false when reading has to stop: a value did
// not parse, or the input ended before it. `keysIgnored` is set when the rest of the input
// after a value that did not parse holds a key.
bool readKeyValues(std::istream& input, const ConfigKey& key, ExperimentConfig& config,
                   std::ostream& warnings, std::string_view sourceName, bool& keysIgnored) {
  const std::vector<ConfigValue> values = key.values(config);
  for (std::size_t field = 0; field < values.size(); ++field) {
    // Skipping the white space first changes nothing for the extraction (it skips it too), but
    // tells a cut-off key from a value that does not parse.
    input >> std::ws;
    if (input.eof()) {
      warnings << sourceName << ": the file ends before " << key.name << '.' << key.fields[field]
               << "; the missing values keep their previous ones, " << key.name << " is "
               << formatKeyValues(key, config, WordsShown::asTokens) << std::endl;
      return false;
    }
    const std::streampos valueStart = input.tellg();
    const bool minusSign = input.peek() == '-';
    std::visit([&input](auto* target) { input >> *target; }, values[field]);
    if (auto* const path = std::get_if<std::string*>(&values[field]); path && !input.fail()) {
      // As for a number, a comment in place of the value is no value: the file stays unnamed.
      if ((*path)->find('#') != std::string::npos) {
        (*path)->clear();
        input.setstate(std::ios::failbit);
      }
      if (**path == noTopology) (*path)->clear();
    }
    if (!input.fail()) {
      warnIfWrapped(values[field], minusSign, key, field, warnings, sourceName);
      warnIfGluedOn(input, valueStart, values[field], key, field, warnings, sourceName);
      continue;
    }

    // The failed extraction may have consumed part of the token: show it whole.
    input.clear();
    if (valueStart != std::streampos(-1)) input.seekg(valueStart);
    std::string stopToken;
    input >> stopToken;
    warnings << sourceName << ": reading stopped at " << quotedToken(stopToken)
             << ", which is no valid value for " << key.name << '.' << key.fields[field] << " ("
             << valueKind(values[field]) << "); " << key.name << " is now "
             << formatKeyValues(key, config, WordsShown::asTokens);
    // A key behind the stop (the stop token itself, as after a forgotten value) would be lost
    // without the sweep showing it: a researcher never means that.
    const std::vector<std::string_view> lost = keysFrom(input, stopToken);
    if (lost.empty()) {
      warnings << " and the rest of the file is ignored" << std::endl;
    } else {
      keysIgnored = true;
      warnings << ", and the rest of the file, which holds the key" << (lost.size() > 1 ? "s " : " ")
               << listedKeys(lost) << ", would be ignored" << std::endl;
    }
    return false;
  }
  return true;
}

bool same(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Edit distance with transpositions (optimal string alignment), ignoring the case of ASCII
// letters; stops early and returns limit + 1 once the distance must exceed `limit`.
std::size_t spellingDistance(std::string_view word, std::string_view key, std::size_t limit) {
  const std::size_t longer = std::max(word.size(), key.size());
  if (longer - std::min(word.size(), key.size()) > limit) return limit + 1;
  // Three rows of the distance table: two back for a transposition.
  std::vector<std::size_t> beforeLast(key.size() + 1), last(key.size() + 1), row(key.size() + 1);
  for (std::size_t j = 0; j <= key.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= word.size(); ++i) {
    row[0] = i;
    std::size_t rowMinimum = row[0];
    for (std::size_t j = 1; j <= key.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1,
                         last[j - 1] + (same(word[i - 1], key[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(word[i - 1], key[j - 2]) && same(word[i - 2], key[j - 1])) {
        row[j] = std::min(row[j], beforeLast[j - 2] + 1);
      }
      rowMinimum = std::min(rowMinimum, row[j]);
    }
    if (rowMinimum > limit) return limit + 1;
    std::swap(beforeLast, last);
    std::swap(last, row);
  }
  return last[key.size()];
}

// A UTF-8 byte-order mark, as some editors write at the start of a text file.
constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";

void skipByteOrderMark(std::istream& input) {
  if (input.peek() != std::char_traits<char>::to_int_type(byteOrderMark[0])) return;
  const std::streampos start = input.tellg();
  char read[3] = {};
  input.read(read, 3);
  if (input.gcount() == 3 && std::string_view(read, 3) == byteOrderMark) return;
  input.clear();
  if (start != std::streampos(-1)) input.seekg(start);
}

}  // namespace

std::istream& operator>>(std::istream& input, MissingCapacity& value) {
  std::string word;
  if (!(input >> word)) return input;
  for (std::size_t at = 0; at < std::size(missingCapacityWords); ++at) {
    if (word == missingCapacityWords[at]) {
      value = static_cast<MissingCapacity>(at);
      return input;
    }
  }
  input.setstate(std::ios::failbit);
  return input;
}

std::ostream& operator<<(std::ostream& output, MissingCapacity value) {
  return output << missingCapacityWords[static_cast<std::size_t>(value)];
}

std::vector<RoutingName> routingNames(const RoutingList& list) {
  return parseRoutings(list.text).names;
}

std::istream& operator>>(std::istream& input, RoutingList& value) {
  std::string word;
  if (!(input >> word)) return input;
  // As for a file path, a comment in place of the value is no value.
  if (word.find('#') != std::string::npos) {
    input.setstate(std::ios::failbit);
    return input;
  }
  value.text = std::move(word);
  return input;
}

std::ostream& operator<<(std::ostream& output, const RoutingList& value) {
  return output << value.text;
}

std::string quotedToken(std::string_view token) {
  constexpr char hexDigits[] = "0123456789abcdef";
  std::ostringstream shown;
  shown.imbue(std::locale::classic());
  shown << '"';
  for (std::size_t at = 0; at < token.size() && at < shownTokenBytes; ++at) {
    if (printable(token[at])) {
      shown << token[at];
    } else {
      const auto byte = static_cast<unsigned char>(token[at]);
      shown << "\\x" << hexDigits[byte >> 4] << hexDigits[byte & 0xf];
    }
  }
  if (token.size() > shownTokenBytes) {
    shown << "...\" (" << token.size() << " bytes)";
  } else {
    shown << '"';
  }
  return shown.str();
}

const ConfigKey* keyResembling(std::string_view word) {
  const ConfigKey* nearest = nullptr;
  std::size_t nearestDistance = 0;
  for (const ConfigKey& key : configKeys()) {
    // One slip in a short key, two in a longer one; more would match ordinary words.
    const std::size_t limit = key.name.size() <= 5 ? 1 : 2;
    const std::size_t distance = spellingDistance(word, key.name, limit);
    if (distance <= limit && (nearest == nullptr || distance < nearestDistance)) {
      nearest = &key;
      nearestDistance = distance;
    }
  }
  if (nearest != nullptr) return nearest;
  // A key glued to its value or to a sign, as in "Nodes=10" or "Dense:0.5".
  for (const ConfigKey& key : configKeys()) {
    if (word.size() <= key.name.size()) continue;
    const char next = word[key.name.size()];
    const bool gluedOn = std::isalpha(static_cast<unsigned char>(next)) == 0 && next != '_';
    if (gluedOn && std::equal(key.name.begin(), key.name.end(), word.begin(), same)) return &key;
  }
  return nullptr;
}

namespace {

// The keys of the sweep's instances, in the order of the settings lines.
std::vector<ConfigKey> instanceKeys() {
  return {
      {"Capacity", "Capacity", {"min", "max"}, "range of the drawn link capacities",
       capacityValues},
      {"Cap_increase", "Capacity increase", {"value"},
       "growth of the capacities with the offered traffic: the largest goal count and size get "
       "1 + Cap_increase times the drawn capacities",
       capIncreaseValues},
      {"Nodes", "Nodes", rangeFields,
       "node count N, from beg while <= end, adding step; one random network per (N, Dense)",
       rangeValues<&ExperimentConfig::Nodes>},
      {"Dense", "Dense", rangeFields,
       "link density d (probability of each directed link), from beg while <= end, adding step",
       rangeValues<&ExperimentConfig::Dense>},
      {"Buffer", "Buffer", rangeFields,
       "buffer size B of every link, from beg while <= end, multiplied by step",
       rangeValues<&ExperimentConfig::Buffer>},
      {"Goals_num", "Goals_num", rangeFields,
       "goal count G, from beg while <= end, adding step; one random goal set per G",
       rangeValues<&ExperimentConfig::Goals_num>},
      {"Goals_size", "Goals_size", rangeFields,
       "size S of every goal, from beg while <= end, adding step",
       rangeValues<&ExperimentConfig::Goals_size>},
  };
}

// The keys of the seed, a network file and how the run is carried out.
std::vector<ConfigKey> runKeys() {
  return {      {"New_rand", "", {"value"},
       "1: seed the random draws from the clock (the seed is printed on standard error); 0: the "
       "seed Seed, the same instances on every start",
       newRandValues, KeyAgreement::samePerReplication},
      {"Seed", "", {"value"},
       "the seed of the random draws with New_rand 0; the seed a New_rand 1 run prints, given "
       "here with New_rand 0, draws that run's instances again",
       seedValues, KeyAgreement::samePerReplication},
      {"Topology", "", {"file"},
       "a network file (the native text format of the network design library, or GraphML) "
       "instead of random networks, relative to the folder of config.txt: Nodes and Dense become "
       "the file's node count and density, and the capacities it gives replace drawn ones; none: "
       "random networks",
       topologyValues},
      {"Demands", "", {"value"},
       "1: the goals are the Topology file's demands, their sizes scaled to add up to G x S, and "
       "Goals_num makes one pass with G the number of demands; 0: random goals",
       demandsValues},
      {"Missing_capacity", "", {"value"},
       "what a link of the Topology file without a capacity in the file gets: drawn, one drawn "
       "in Capacity's range as for random networks; median, the median of the capacities the "
       "file gives; refuse: such a file is refused",
       missingCapacityValues},
      {"Routings", "", {"names"},
       "baseline routings computed and judged on every case beside the optimizer, each a row "
       "of routings_db.txt: hops, ecmp, min_delay, max_flow, separated by commas; none: only "
       "the optimizer",
       routingsValues},
      {"Threads", "", {"value"},
       "worker threads that optimize the cases; 0: one per core the program may run on (its "
       "CPU affinity, as a batch system or taskset sets it). Instances, console and rows stay "
       "in sweep order and identical to one thread, the times aside",
       threadsValues, KeyAgreement::perRun},
      {"Resume", "", {"value"},
       "1: keep the complete rows already in test_db.txt and run only the cases after them "
       "(needs New_rand 0); 0: start test_db.txt afresh",
       resumeValues, KeyAgreement::perRun},
      {"Shard", "", {"index", "count"},
       "optimize only the cases whose 0-based position in the sweep is index modulo count "
       "(needs New_rand 0); netsweep-merge joins the shards' files",
       shardValues, KeyAgreement::perRun},
  };
}

}  // namespace

const std::vector<ConfigKey>& configKeys() {
  static const std::vector<ConfigKey> keys = [] {
    std::vector<ConfigKey> all = instanceKeys();
    for (ConfigKey& key : runKeys()) all.push_back(std::move(key));
    return all;
  }();
  return keys;
}

const ConfigKey* findConfigKey(std::string_view name) {
  for (const ConfigKey& key : configKeys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

bool mayDiffer(std::string_view name, JoinedRuns joined) {
  const ConfigKey* key = findConfigKey(name);
  if (key == nullptr) return false;
  switch (key->agreement) {
    case KeyAgreement::sameSweep: return false;
    case KeyAgreement::samePerReplication: return joined == JoinedRuns::replications;
    case KeyAgreement::perRun: return true;
  }
  return false;
}

std::string formatKeyValues(const ConfigKey& key, const ExperimentConfig& config,
                            WordsShown shown) {
  ExperimentConfig copy = config;  // the accessors hand out writable fields
  const std::vector<ConfigValue> values = key.values(copy);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  if (values.size() == 1) {
    writeValue(out, values[0], shown);
    return out.str();
  }
  out << '(';
  for (std::size_t field = 0; field < values.size(); ++field) {
    if (field > 0) out << ", ";
    out << key.fields[field] << ": ";
    writeValue(out, values[field], shown);
  }
  out << ')';
  return out.str();
}

std::string defaultKeyValues(const ConfigKey& key) {
  ExperimentConfig defaults;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  const std::vector<ConfigValue> values = key.values(defaults);
  for (std::size_t field = 0; field < values.size(); ++field) {
    if (field > 0) out << ' ';
    writeValue(out, values[field]);
  }
  return out.str();
}

std::string keyValueKind(const ConfigKey& key) {
  ExperimentConfig defaults;
  return std::string(valueKind(key.values(defaults).front()));
}

void printSettings(std::ostream& console, const ExperimentConfig& config) {
  for (const ConfigKey& key : configKeys()) {
    if (key.settingsLabel.empty()) continue;
    console << key.settingsLabel << ": " << formatKeyValues(key, config) << std::endl;
  }
}

ExperimentConfig readConfig(std::istream& input, std::ostream& warnings,
                            std::string_view sourceName, bool* keysIgnored) {
  ExperimentConfig config;
  bool ignored = false;
  input.imbue(std::locale::classic());
  skipByteOrderMark(input);
  std::string token;
  bool wordSeen = false;
  bool keySeen = false;
  while (input >> token) {
    if (token.find('#') != std::string::npos) {
      input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    wordSeen = true;
    const ConfigKey* key = findConfigKey(token);
    if (key == nullptr) {
      // Stray words and surplus numbers are ignored, but a misspelt key would silently leave
      // the whole default range to run.
      if (const ConfigKey* resembled = keyResembling(token)) {
        warnings << sourceName << ": ignored " << quotedToken(token)
                 << ": it is no key, but close to " << resembled->name
                 << " (keys must be spelt exactly, case included); the values after it are "
                 << "ignored too" << std::endl;
      }
      continue;
    }
    keySeen = true;
    if (!readKeyValues(input, *key, config, warnings, sourceName, ignored)) break;
  }
  if (keysIgnored != nullptr) *keysIgnored = ignored;
  if (wordSeen && !keySeen) {
    warnings << sourceName << ": not one of its words is a key (keys are case-sensitive, such as "
             << "Nodes or Goals_num; a binary or UTF-16 file has none); every key keeps its "
             << "default" << std::endl;
  }
  return config;
}

namespace {

const char* fileKind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::fifo: return "a named pipe";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "an unknown kind of file";
  }
}

}  // namespace

Checked<ConfigFileReading> readConfigFile(const std::string& fileName, std::ostream& warnings) {
  namespace fs = std::filesystem;
  // Only a missing file means the default grid. One that is there but cannot be used is refused:
  // running the default grid in its place would spend hours on a sweep the file does not hold.
  const auto refused = [&](const std::string& why) {
    const std::string line =
        classicText(fileName, ": ", why, "; only a missing ", fileName, " means the default grid");
    warnings << line << std::endl;
    return refuse(Failure::refused, line);
  };
  std::error_code statusError;
  const fs::file_type type = fs::status(fileName, statusError).type();
  if (type == fs::file_type::not_found) {
    std::error_code linkError;
    if (!fs::is_symlink(fs::symlink_status(fileName, linkError))) return ConfigFileReading{};
    std::error_code targetError;
    const fs::path target = fs::read_symlink(fileName, targetError);
    return refused("is a symbolic link to " + quotedToken(target.string()) +
                  ", which does not exist");
  }
  // Opening a named pipe waits for a writer, and a device such as /dev/zero never ends. A status
  // that cannot be taken is left to the opening, which says why.
  if (type != fs::file_type::regular && type != fs::file_type::none) {
    return refused(classicText("is ", fileKind(type), ", not a configuration file"));
  }
  errno = 0;
  std::ifstream file(fileName);
  if (!file.is_open()) {
    const int openError = errno;
    return refused(classicText("cannot be opened (", std::strerror(openError), ")"));
  }
  // One byte more than the limit tells a file at the limit from a larger one, without reading
  // all of a huge one.
  std::string content(largestConfigBytes + 1, '\0');
  errno = 0;
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (file.bad()) {
    const int readError = errno;
    return refused(classicText("cannot be read (", std::strerror(readError), ")"));
  }
  content.resize(static_cast<std::size_t>(file.gcount()));
  if (content.size() > largestConfigBytes) {
    const std::string line = classicText(fileName, ": is larger than ", largestConfigBytes,
                                         " bytes, too large for a configuration file; it is not "
                                         "read");
    warnings << line << std::endl;
    return refuse(Failure::refused, line);
  }
  std::istringstream text(content);
  bool keysIgnored = false;
  ExperimentConfig config = readConfig(text, warnings, fileName, &keysIgnored);
  // Its warnings named the keys that were not read.
  if (keysIgnored) return refuse(Failure::refused, classicText(fileName, ": keys were not read"));
  return ConfigFileReading{std::move(config), std::move(content)};
}

Checked<ConfigFileReading> readConfig() { return readConfigFile("config.txt", std::cerr); }
