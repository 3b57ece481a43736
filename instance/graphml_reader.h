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
// other namespaces are passed over. Exactly one <graph> is read; nested graphs, hyperedges and
// elements GraphML does not have in its namespace are refused. See topology_file.h for what
// becomes of the file.
//
// The XML is read through libxml2, with namespaces: an element is GraphML's when it is in
// GraphML's namespace or in none, whatever its prefix. The declared encoding is followed. Nothing
// is loaded from outside the file (no network, no outside DTD); a document type declaration with
// an internal subset is refused, so no entity but XML's own five and character references is
// known. The parser's limits on nesting and on the size of names and text stay in force.

#include <string_view>

#include "instance/topology_file.h"

TopologyReading readGraphml(std::string_view text, std::string_view fileName);
