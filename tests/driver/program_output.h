#pragma once
// Reading what a run of the program wrote: its console text and its results file.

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

// The "Overall optimization time: " lines and the Time column vary from run to run.
inline std::string withoutTimes(const std::string& text) {
  std::string masked;
  for (const std::string& line : splitLines(text)) {
    if (line.rfind("Overall optimization time: ", 0) == 0) {
      masked += "Overall optimization time: <time>\n";
    } else if (line.find(';') != std::string::npos) {
      masked += line.substr(0, line.rfind(';')) + ";<time>\n";
    } else {
      masked += line + "\n";
    }
  }
  return masked;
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
