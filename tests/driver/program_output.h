#pragma once
// Reading what a run of the program wrote: its console text and its results file.

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
