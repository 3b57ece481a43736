#pragma once
// GraphML as the topology zoo writes it:
//
//   <graphml ...>
//     <key id="d1" for="edge" attr.name="LinkSpeedRaw" attr.type="double"/>
//     <graph edgedefault="undirected">
//       <node id="0"/> ...
//       <edge source="0" target="1"><data key="d1">1000000000.0</data></edge> ...
//     </graph>
//   </graphml>
//
// Nodes are named by their id, in file order; edges may come before or after their nodes. An
// edge is undirected or directed as its graph's edgedefault says, or its own directed="true" or
// "false". Its capacity in Mbit/s comes from the data of the edge key named LinkSpeedRaw (bit/s),
// or else LinkSpeed times LinkSpeedUnits ("K", "M", "G" or "T" per second; none: M); a key's
// <default> stands for the edges without its data. Other data, <desc>, ports and elements of
// other namespaces (with a prefix) are passed over. Exactly one <graph> is read; nested graphs,
// hyperedges and unprefixed elements GraphML does not have are refused. See topology_file.h for
// what becomes of the file.

#include <string_view>

#include "instance/topology_file.h"

TopologyReading readGraphml(std::string_view text, std::string_view fileName);
