/*
 * Turns the bytes of a network file into a topology reading. The path-based entry vets the file,
 * loads it whole and hands it to the text-based one, which rejects NUL bytes, steps over a byte
 * order mark and lets the first character that is no blank choose the reader. Refusals travel in
 * the error field of the returned reading, and the last check, for a network without nodes, covers
 * both formats.
 */
#include "instance/network_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "instance/graphml_reader.h"
#include "instance/sndlib_reader.h"

namespace {

// GML, which tools beside GraphML write, opens with its graph (or a Creator or Version line
// before it): "graph [". The native format has no such section, so only the message changes.
bool looksLikeGml(std::string_view text, std::string_view fileName) {
  const auto endsWith = [&](std::string_view suffix) {
    if (fileName.size() < suffix.size()) return false;
    const std::string_view tail = fileName.substr(fileName.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (endsWith(".gml")) return true;
  // Only the first "graph" counts, and "[" must follow it, blanks aside: `graph [` passes,
  // `graphics [` does not.
  const std::size_t graph = text.find("graph");
  if (graph == std::string_view::npos) return false;
  const std::size_t opening = text.find_first_not_of(" \t\r\n", graph + 5);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Since "graph" was found, the text is not all blank and `first` is a valid position; substr
  // would throw on npos.
  const std::string_view lead = text.substr(first, 7);
  return opening != std::string_view::npos && text[opening] == '[' &&
         (first == graph || lead.rfind("Creator", 0) == 0 || lead.rfind("Version", 0) == 0);
}

}  // namespace

TopologyReading parseTopology(std::string_view text, std::string_view fileName) {
  TopologyReading reading;
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    reading.error = std::string(fileName) + ":" + std::to_string(line) +
                    ": holds a NUL byte: it is no text file (nor UTF-16, which is not read)";
    return reading;
  }
  std::string_view rest = text;
  // The mark is no blank: left in place it would count as the first character and send a GraphML
  // file to the native reader.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::size_t first = rest.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    reading.error = std::string(fileName) + ": is empty: it names no network";
    return reading;
  }
  // The reader gets the leading blank lines too, so that its line numbers count from the top of
  // the file.
  reading = rest[first] == '<' ? readGraphml(rest, fileName) : readSndlib(rest, fileName);
  // Asked only after the native reader has refused, so a native file that parses is accepted even
  // when its name ends in .gml.
  if (!reading.ok() && rest[first] != '<' && looksLikeGml(rest.substr(first), fileName)) {
    reading.error = std::string(fileName) +
                    ": is in GML, which is not read: save the network as GraphML (.graphml), "
                    "which is, or in the native text format";
    return reading;
  }
  // An empty NODES section, for one, parses without error and is refused here.
  if (reading.ok() && reading.topology.nodeNames.empty()) {
    reading.error = std::string(fileName) + ": names no node: it holds no network";
  }
  return reading;
}

TopologyReading readTopologyFile(const std::string& path, std::string_view fileName,
                                 std::string* bytes) {
  TopologyReading reading;
  const auto refuse = [&](std::string_view why) {
    reading.error = std::string(fileName) + ": " + std::string(why);
    return reading;
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return refuse(std::string("cannot be opened (") + std::strerror(errno) + ")");
  }
  // Tested before opening, since opening a pipe could wait for a writer.
  if (!S_ISREG(status.st_mode)) {
    return refuse(S_ISDIR(status.st_mode) ? "is a directory, not a network file"
                                          : "is not a regular file");
  }
  if (static_cast<std::size_t>(status.st_size) > largestTopologyBytes) {
    return refuse("is larger than " + std::to_string(largestTopologyBytes) +
                  " bytes, too large for a network file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(std::string("cannot be opened (") + std::strerror(errno) + ")");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
  // Parsed before the move below empties `text`. `bytes` is filled even when parsing fails, but
  // stays untouched after the refusals above.
  reading = parseTopology(text, fileName);
  if (bytes != nullptr) *bytes = std::move(text);
  return reading;
}
