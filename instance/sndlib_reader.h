#pragma once
// The network design library's native text format:
//
//   ?SNDlib native format; type: network; version: 1.0    (a line starting with "?": skipped)
//   # a comment, from "#" to the end of the line
//   META ( ... )                                            (skipped)
//   NODES ( name ( longitude latitude ) ... )               (the coordinates may be left out)
//   LINKS ( id ( source target ) pre_capacity pre_capacity_cost routing_cost setup_cost
//           ( module_capacity module_cost ... ) ... )       (the module list may be left out)
//   DEMANDS ( id ( source target ) routing_unit demand_value max_path_length ... )
//   ADMISSIBLE_PATHS ( ... )                                (skipped)
//
// Tokens are separated by blanks and line breaks; "(" and ")" are tokens of their own even where
// they touch a name. Sections may come in any order, each at most once; NODES is required.
// Links are undirected (two directed links with the pre-installed capacity); max_path_length is
// a number or UNLIMITED. See topology_file.h for what becomes of the file.

#include <string_view>

#include "instance/topology_file.h"

TopologyReading readSndlib(std::string_view text, std::string_view fileName);
