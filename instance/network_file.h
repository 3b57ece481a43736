#pragma once
// Reading a network file in whichever of the two formats it is (topology_file.h): GraphML
// (graphml_reader.h) or the native text format (sndlib_reader.h).

#include <string>
#include <string_view>

#include "instance/topology_file.h"

// Reads `text` as one of the two formats: GraphML when its first character other than blanks
// (after a UTF-8 byte order mark) is "<", the native format otherwise. `fileName` names the file
// in the error and the warnings. A GML file (named .gml, or opening with its graph) that the
// native reader refuses is said to be GML, which is not read.
TopologyReading parseTopology(std::string_view text, std::string_view fileName);

// Reads the file at `path` and parses it; a file that is missing, unreadable, not a regular file
// or larger than largestTopologyBytes is an error too. `fileName` is how messages name it. The
// file's bytes go to `bytes` when it is given.
TopologyReading readTopologyFile(const std::string& path, std::string_view fileName,
                                 std::string* bytes = nullptr);
