#pragma once
// Reading what a run of the program wrote: its console text and its results file.

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields of a ";"-separated row.
inline std::vector<std::string> splitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = row.find(';', start)) != std::string::npos; start = end + 1) {
    fields.push_back(row.substr(start, end - start));
  }
  fields.push_back(row.substr(start));
  return fields;
}

// The "Overall optimization time: " lines and the Time column vary from run to run; they read
// "<time>" here. The results header stays as it is.
inline std::string withoutTimes(const std::string& text) {
  std::string masked;
  for (const std::string& line : splitLines(text)) {
    if (line.rfind("Overall optimization time: ", 0) == 0) {
      masked += "Overall optimization time: <time>\n";
    } else if (line.find(';') != std::string::npos && !line.ends_with(";Time")) {
      masked += line.substr(0, line.rfind(';')) + ";<time>\n";
    } else {
      masked += line + "\n";
    }
  }
  return masked;
}

// The elapsed time on standard error varies from run to run.
inline std::string withoutElapsed(const std::string& text) {
  static const std::regex elapsed("[0-9]+:[0-9]{2}(:[0-9]{2})? elapsed");
  return std::regex_replace(text, elapsed, "<time> elapsed");
}

// The last line of a run that finished `cases` cases in `directory`, its time masked.
inline std::string finishedLine(std::uint64_t cases, const std::filesystem::path& directory,
                                const std::string& kept = "") {
  return "netsweep: finished " + std::to_string(cases) + "/" + std::to_string(cases) +
         " cases, <time> elapsed" + kept + "; the rows are in " +
         (directory / "test_db.txt").string() + "\n";
}
// With New_rand 1 the program names on standard error the seed it took from the clock; the
// number changes from second to second.
inline std::string withClockSeedMasked(const std::string& errors) {
  static const std::regex seedLine(
      R"(Seed: [0-9]+ \(from the clock; Seed [0-9]+ with New_rand 0 replays this run\))");
  return std::regex_replace(errors, seedLine,
                            "Seed: <seed> (from the clock; Seed <seed> with New_rand 0 replays "
                            "this run)");
}

inline const char* const clockSeedLine =
    "Seed: <seed> (from the clock; Seed <seed> with New_rand 0 replays this run)\n";
