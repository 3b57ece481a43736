/*
 * Walks the key table and prints each key's fields, reached through typed pointers into a copy of
 * the configuration, into one blank-separated text per key.
 */
#include "sweep/config_record.h"

#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <vector>

#include "sweep/sweep_network.h"

ConfigRecord configRecord(const ExperimentConfig& config) {
  ConfigRecord record;
  ExperimentConfig copy = config;  // the accessors hand out writable fields
  for (const ConfigKey& key : configKeys()) {
    std::ostringstream value;
    value.imbue(std::locale::classic());
    // The default six digits would print 0.6000000000000001 as 0.6, so two different steps would
    // give equal records.
    value << std::setprecision(std::numeric_limits<double>::max_digits10);
    const std::vector<ConfigValue> fields = key.values(copy);
    for (std::size_t field = 0; field < fields.size(); ++field) {
      if (field > 0) value << ' ';
      std::visit(
          [&value](const auto* stored) {
            // Only a plain string can be empty here and need a word; routing lists and the
            // missing-capacity choice print through their own operator<<.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*stored)>, std::string>) {
              value << (stored->empty() ? std::string("none") : *stored);  // as config.txt says
            } else {
              value << *stored;
            }
          },
          fields[field]);
    }
    // A network file is the same only when its bytes are.
    if (key.name == std::string_view("Topology") && config.network != nullptr) {
      // The checksum follows the path, so the same bytes under another path still give a different
      // text.
      value << " sha256 " << config.network->checksum;
    }
    record.emplace(key.name, value.str());
  }
  return record;
}
