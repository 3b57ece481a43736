// Both network file formats: what is read from small files, the messages that refuse malformed
// ones, and what the readers say about repeated links, self-loops, lone nodes and demands.

#include "instance/network_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Found by the test framework's printer through the record's namespace.
static void PrintTo(const TopologyLink& link, std::ostream* out) {
  *out << link.from << "->" << link.to << " ";
  // An absent capacity prints as a word, which keeps it apart from a printed 0 in a failure
  // message.
  if (link.capacity) *out << *link.capacity; else *out << "none";
}

namespace {

using namespace std::string_literals;

// Stands for a link whose capacity the file does not give. It is not equal to 0.0: a pre-installed
// capacity written as 0.00 in the native format is expected to read as this value.
constexpr std::optional<double> none = std::nullopt;

// One file text and the whole result expected from it. Links and demands refer to nodes by their
// position in nodes, and the order of the links counts: a link that runs both ways appears as two
// neighbouring entries, first as written and then reversed.
struct ReadCase {
  const char* name;
  const char* fileName;
  std::string text;
  std::vector<std::string> nodes;
  std::vector<TopologyLink> links;
  std::vector<TopologyDemand> demands;
};

// Shared by the read, density and disk tests, so a change here moves the expectations of all
// three. L2 has a pre-installed capacity of 0.00 and therefore none, L3 writes its 10 as 1e1 and
// leaves out the module list, and the module capacities of L1 (155 and 622) do not enter its
// capacity of 40. The admissible paths have no counterpart in the expected result.
const std::string tinySndlib = R"(?SNDlib native format; type: network; version: 1.0
# network tiny, made for this test

META (
  granularity = 1month
  unit = MBITPERSEC
)

NODES (
  Aachen ( 6.04 50.76 )
  Berlin ( 13.48 52.52 )
  Koeln ( 6.57 51.0 )
)

# <link_id> ( <source> <target> ) <pre_installed_capacity> <pre_installed_capacity_cost> ...
LINKS (
  L1 ( Aachen Berlin ) 40.00 0.00 0.00 0.00 ( 155.00 1.00 622.00 3.00 )
  L2 ( Berlin Koeln ) 0.00 0.00 0.00 0.00 ( )
  L3 ( Koeln Aachen ) 1e1 0 0 0
)

DEMANDS (
  D1 ( Aachen Berlin ) 1 12.5 UNLIMITED
  D2 ( Koeln Berlin ) 1 3 4
)

ADMISSIBLE_PATHS (
  D1 ( P_0 ( L1 ) P_1 ( L3 L2 ) )
)
)";

const std::string zooKeys = R"(<?xml version="1.0" encoding="utf-8"?>
<graphml xmlns="http://graphml.graphdrawing.org/xmlns" xmlns:y="urn:example:y">
  <key attr.name="label" attr.type="string" for="node" id="d1" />
  <key attr.name="LinkSpeed" attr.type="string" for="edge" id="d3" />
  <key attr.name="LinkSpeedUnits" attr.type="string" for="edge" id="d4" />
  <key attr.name="LinkSpeedRaw" attr.type="double" for="edge" id="d5" />
)";

// Capacities are expected in Mbit/s. In the zoo case the raw 2500000000 becomes 2500 and wins over
// the LinkSpeed 9 on the same edge, while 10 with unit G gives 10000, 155 with M stays 155, and 64
// with K gives 0.064. One of its edges names node 3 before that node is declared, so ends cannot
// be resolved while the edges are being met. The native case with sections in any order asks the
// same of links and demands that come before NODES.
const ReadCase readCases[] = {
    {"SndlibTiny", "net.txt", tinySndlib, {"Aachen", "Berlin", "Koeln"},
     {{0, 1, 40.0}, {1, 0, 40.0}, {1, 2, none}, {2, 1, none}, {2, 0, 10.0}, {0, 2, 10.0}},
     {{0, 1, 12.5}, {2, 1, 3.0}}},
    {"SndlibGluedParenthesesNoCoordinatesNoDemands", "net.txt",
     "NODES(A B(1 2)C)\nLINKS(L1(A B)2.5 0 0 0(10 1)L2(C B)7 0 0 0)", {"A", "B", "C"},
     {{0, 1, 2.5}, {1, 0, 2.5}, {2, 1, 7.0}, {1, 2, 7.0}}, {}},
    {"SndlibWithByteOrderMarkAndWindowsLineEnds", "net.txt",
     "\xEF\xBB\xBF?SNDlib native format; type: network; version: 1.0\r\nNODES (\r\n  a\r\n  b\r\n)\r\n"
     "LINKS (\r\n  l ( a b ) 8 0 0 0 ( )\r\n)\r\n",
     {"a", "b"}, {{0, 1, 8.0}, {1, 0, 8.0}}, {}},
    {"SndlibSectionsInAnyOrder", "net.txt",
     "DEMANDS ( D ( y x ) 1 4 UNLIMITED )\nLINKS ( L ( x y ) 3 0 0 0 )\nNODES ( x y )\n",
     {"x", "y"}, {{0, 1, 3.0}, {1, 0, 3.0}}, {{1, 0, 4.0}}},
    {"GraphmlZooSpeeds", "net.graphml",
     zooKeys + R"(  <graph edgedefault="undirected">
    <data key="d1">ignored</data>
    <node id="0"><data key="d1">Paris</data></node>
    <node id="1"><data key="d1">Lyon &amp; Grenoble</data><y:Shape kind="box"/></node>
    <node id="2" />
    <edge source="0" target="1"><data key="d5">2500000000.0</data><data key="d3">9</data></edge>
    <edge source="1" target="2"><data key="d3"> 10 </data><data key="d4">G</data></edge>
    <edge source="2" target="0"><data key="d3">155</data><data key="d4">M</data></edge>
    <edge source="0" target="3"><data key="d3">64</data><data key="d4">K</data></edge>
    <node id="3"/>
    <edge source="3" target="1"/>
  </graph>
</graphml>
)",
     {"0", "1", "2", "3"},
     {{0, 1, 2500.0}, {1, 0, 2500.0}, {1, 2, 10000.0}, {2, 1, 10000.0}, {2, 0, 155.0},
      {0, 2, 155.0}, {0, 3, 0.064}, {3, 0, 0.064}, {3, 1, none}, {1, 3, none}},
     {}},
    // Names are free: a node with coordinates and a link with its two ends may be called as a
    // section is.
    {"NodeAndLinkNamedAsSections", "net.txt",
     "NODES (\n  LINKS ( 1 2 )\n  B\n)\nLINKS (\n  DEMANDS ( LINKS B ) 7 0 0 0\n)\n",
     {"LINKS", "B"}, {{0, 1, 7.0}, {1, 0, 7.0}}, {}},
    {"GraphmlDirectedWithUndirectedEdgeAndDefaultSpeed", "net.graphml",
     R"(<graphml><key id="s" for="edge" attr.name="LinkSpeedRaw"><default>1e8</default></key>
<graph id="G" edgedefault="directed">
<node id="a"/><node id="b"/><node id="c"/>
<edge id="e0" source="a" target="b"/>
<edge id="e1" source="b" target="a"><data key="s">2e8</data></edge>
<edge id="e2" source="b" target="c" directed="false"><data key="s"><![CDATA[3e8]]></data></edge>
</graph></graphml>)",
     {"a", "b", "c"}, {{0, 1, 100.0}, {1, 0, 200.0}, {1, 2, 300.0}, {2, 1, 300.0}}, {}},
    // A prefixed root in GraphML's namespace is read; an element of another namespace is passed
    // over even without a prefix.
    {"GraphmlPrefixedRootAndForeignElement", "net.graphml",
     R"(<g:graphml xmlns:g="http://graphml.graphdrawing.org/xmlns"><g:graph edgedefault="undirected">
<g:node id="a"/><g:node id="b"/><node xmlns="urn:example:other" id="ghost"/>
<g:edge source="a" target="b"/></g:graph></g:graphml>)",
     {"a", "b"}, {{0, 1, none}, {1, 0, none}}, {}},
    // The declared encoding is followed: names come out in UTF-8.
    {"GraphmlLatin1", "net.graphml",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<graphml><graph edgedefault=\"directed\">"
     "<node id=\"K\xF6ln\"/><node id=\"b\"/><edge source=\"K\xF6ln\" target=\"b\"/></graph></graphml>",
     {"K\xC3\xB6ln", "b"}, {{0, 1, none}}, {}},
};

// Keeps failure output short: the parameter prints as its name instead of the whole file text. It
// has to stay in the namespace of ReadCase to be found.
void PrintTo(const ReadCase& tested, std::ostream* out) { *out << tested.name; }

// The fixture only carries the parameter. Its tests run under the prefix given at the
// instantiation, as Files/TopologyRead, and so stay apart from the plain TopologyRead test further
// down.
class TopologyRead : public testing::TestWithParam<ReadCase> {};

TEST_P(TopologyRead, GivesTheFilesNodesLinksAndDemands) {
  const ReadCase& c = GetParam();
  const TopologyReading reading = parseTopology(c.text, c.fileName);
  // Stops here on a refused file, so the reader's own message is shown rather than a row of
  // differences against an unfilled topology.
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.topology.nodeNames, c.nodes);
  // Compares order and capacities as well as ends. In a directed graph an edge gives one entry
  // unless it says directed="false": in the case with a default speed, e0 takes the default 1e8 as
  // 100 in one direction only, while e2 gives 300 both ways.
  EXPECT_EQ(reading.topology.links, c.links);
  EXPECT_EQ(reading.topology.demands, c.demands);
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// and underscores, or the framework rejects it.
INSTANTIATE_TEST_SUITE_P(Files, TopologyRead, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TopologyRead, DensityIsDirectedLinksOverOrderedPairs) {
  const TopologyReading reading = parseTopology(tinySndlib, "net.txt");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.topology.nodeCount(), 3u);
  // Three links, each counted in both directions, make 6 directed links over 3 * 2 = 6 ordered
  // pairs.
  EXPECT_EQ(reading.topology.density(), 1.0);
  const TopologyReading lone = parseTopology("NODES ( a )", "net.txt");
  ASSERT_TRUE(lone.ok()) << lone.error;
  // A single node has no ordered pairs, so the quotient would be 0 / 0; the density is defined as
  // 0 there.
  EXPECT_EQ(lone.topology.density(), 0.0);
  const TopologyReading four = parseTopology("NODES ( a b c d ) LINKS ( l ( a b ) 1 0 0 0 )", "n");
  ASSERT_TRUE(four.ok()) << four.error;
  // One link gives two directed ones, over 4 * 3 = 12 ordered pairs. The file name "n" has no
  // extension, so the format must be recognised from the text.
  EXPECT_EQ(four.topology.density(), 2.0 / 12.0);
}

// `depth` elements, each inside the one before, all on one line.
std::string nestedDescs(int depth) {
  std::string text;
  for (int k = 0; k < depth; ++k) text += "<desc>";
  for (int k = 0; k < depth; ++k) text += "</desc>";
  return text;
}

// One malformed text and the complete message expected for it. The text is a std::string because
// one case carries a NUL byte, where a C string would end.
struct RefusalCase {
  const char* name;
  const char* fileName;
  std::string text;
  std::string message;
};

const std::string twoNodes = "NODES (\n  A\n  B\n)\nLINKS (\n";

// A message starts with the given file name, followed by the line where one can be named; faults
// of the whole file, such as an empty one or a missing NODES section, carry no line. For an entry
// cut short, the message names the first field left out. The numbers after a link's ends are
// capacity, capacity cost, routing cost and setup cost, so "1 0" lacks the routing cost and "1 0
// 0" the setup cost. The NUL case needs the s suffix, as a plain literal would convert only up to
// the NUL.
const RefusalCase refusalCases[] = {
    {"Empty", "net.txt", " \n\t\n", "net.txt: is empty: it names no network"},
    {"NulByte", "net.txt", "NODES (\nA\0B )"s, "net.txt:2: holds a NUL byte: it is no text file (nor UTF-16, which is not read)"},
    {"UnknownSection", "net.txt", "# nodes\nNODE ( A )",
     "net.txt:2: expected a section (NODES, LINKS, DEMANDS, ADMISSIBLE_PATHS or META), found \"NODE\""},
    {"SectionWithoutParenthesis", "net.txt", "NODES\nA B )", "net.txt:2: NODES: expected \"(\", found \"A\""},
    {"SectionTwice", "net.txt", "NODES ( A )\nNODES ( B )", "net.txt:2: NODES appears a second time (first on line 1)"},
    {"NoNode", "net.txt", "NODES (\n)\n", "net.txt: names no node: it holds no network"},
    {"GraphmlNoNode", "net.graphml", "<graphml><graph edgedefault=\"directed\"/></graphml>",
     "net.graphml: names no node: it holds no network"},
    {"NoNodesSection", "net.txt", "LINKS ( )\n", "net.txt: has no NODES section: it names no network"},
    {"UnclosedSection", "net.txt", "NODES (\n  A\n  B\n", "net.txt:3: NODES (opened on line 1) is not closed by \")\" before the end of the file"},
    {"NodeTwice", "net.txt", "NODES (\n  A\n  B\n  A ( 1 2 )\n)", "net.txt:4: node A is named twice (first on line 2)"},
    {"NodeCoordinateNoNumber", "net.txt", "NODES (\n  A ( 1 north )\n)", "net.txt:2: node A: \"north\" is no number (its latitude)"},
    {"NodeThreeCoordinates", "net.txt", "NODES (\n  A ( 1 2 3 )\n)", "net.txt:2: node A after its two coordinates: expected \")\", found \"3\""},
    {"LinkUnknownNode", "net.txt", twoNodes + "  L1 ( A B ) 1 0 0 0 ( )\n  L2 ( B C ) 1 0 0 0 ( )\n)",
     "net.txt:7: link L2 names the node C, which is not in NODES"},
    {"LinkCapacityNoNumber", "net.txt", twoNodes + "  L1 ( A B ) 1O 0 0 0 ( )\n)",
     "net.txt:6: link L1: \"1O\" is no number (its pre-installed capacity)"},
    {"LinkCapacityNotFinite", "net.txt", twoNodes + "  L1 ( A B ) inf 0 0 0 ( )\n)",
     "net.txt:6: link L1: \"inf\" is no number (its pre-installed capacity)"},
    {"LinkCapacityNegative", "net.txt", twoNodes + "  L1 ( A B ) -5 0 0 0 ( )\n)",
     "net.txt:6: link L1: the pre-installed capacity -5 is negative"},
    // A field left out at the end of an entry is said at the entry's line, not the next one's.
    {"LinkCutShort", "net.txt", twoNodes + "  L1 ( A B ) 1 0 0\n)",
     "net.txt:6: link L1: its line ends before its setup cost; line 7 closes LINKS"},
    {"DemandCutShortBeforeTheNext", "net.txt",
     "NODES ( A B C )\nDEMANDS (\n  D1 ( A B ) 1 5\n  D2 ( B C ) 1 3 UNLIMITED\n)",
     "net.txt:3: demand D1: its line ends before its longest path length (a number or "
     "UNLIMITED); line 4 begins demand D2"},
    {"LinkCutShortBeforeTheNext", "net.txt", twoNodes + "  L1 ( A B ) 1 0\n  L2 ( B A ) 1 0 0 0\n)",
     "net.txt:6: link L1: its line ends before its routing cost; line 7 begins link L2"},
    // The next section's name is no node or link: the open section was not closed.
    {"NodesUnclosedBeforeLinks", "net.txt",
     "NODES (\n  A ( 1 2 )\n  B ( 3 4 )\nLINKS (\n  L1 ( A B ) 10 0 0 0\n)\n",
     "net.txt:4: NODES (opened on line 1) is not closed by \")\" before LINKS"},
    {"NodesWithoutCoordinatesUnclosed", "net.txt", "NODES (\n  A\n  B\nDEMANDS ( )\n",
     "net.txt:4: NODES (opened on line 1) is not closed by \")\" before DEMANDS"},
    {"LinksUnclosedBeforeDemands", "net.txt",
     twoNodes + "  L1 ( A B ) 1 0 0 0\nDEMANDS (\n  D1 ( A B ) 1 2 UNLIMITED\n)\n",
     "net.txt:7: LINKS (opened on line 5) is not closed by \")\" before DEMANDS"},
    {"LinkThreeEnds", "net.txt", twoNodes + "  L1 ( A B A ) 1 0 0 0\n)",
     "net.txt:6: link L1 after its two end nodes: expected \")\", found \"A\""},
    {"LinkModulesNotInPairs", "net.txt", twoNodes + "  L1 ( A B ) 1 0 0 0 ( 10 1 40 )\n)",
     "net.txt:6: link L1: module capacities and costs come in pairs, but its list holds 3 numbers"},
    {"LinkIdTwice", "net.txt", twoNodes + "  L1 ( A B ) 1 0 0 0\n  L1 ( B A ) 1 0 0 0\n)",
     "net.txt:7: link L1 is named twice (first on line 6)"},
    {"DemandNegative", "net.txt", "NODES ( A B )\nDEMANDS (\n  D1 ( A B ) 1 -2 UNLIMITED\n)",
     "net.txt:3: demand D1: the demand value -2 is negative"},
    {"DemandPathLengthWord", "net.txt", "NODES ( A B )\nDEMANDS (\n  D1 ( A B ) 1 2 unlimited\n)",
     "net.txt:3: demand D1: \"unlimited\" is no number (its longest path length (a number or UNLIMITED))"},
    {"DemandUnknownNode", "net.txt", "NODES ( A B )\nDEMANDS (\n  D1 ( A Z ) 1 2 UNLIMITED\n)",
     "net.txt:3: demand D1 names the node Z, which is not in NODES"},
    {"GraphmlEdgeUnknownNode", "net.graphml",
     "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"1\"/>\n<edge source=\"1\" target=\"9\"/>\n</graph>\n</graphml>",
     "net.graphml:4: the target of <edge> is \"9\", which is no node of the graph"},
    {"GraphmlMismatchedTag", "net.graphml",
     "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"1\">\n</graph>\n</graphml>",
     "net.graphml:4: </graph> closes <node> of line 3"},
    {"GraphmlUnclosed", "net.graphml", "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"1\"/>\n",
     "net.graphml:2: <graph> is not closed before the end of the file"},
    {"GraphmlUnknownEntity", "net.graphml",
     "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"a&nbsp;b\"/>\n</graph></graphml>",
     "net.graphml:3: the entity \"&nbsp;\" is not one of XML's five (lt, gt, amp, quot, apos)"},
    {"GraphmlBareAmpersand", "net.graphml", "<graphml>\n<desc>R & D</desc></graphml>",
     "net.graphml:2: a \"&\" that starts no entity (write \"&amp;\" for the character itself)"},
    {"GraphmlUnquotedAttribute", "net.graphml", "<graphml>\n<graph edgedefault=undirected>",
     "net.graphml:2: an attribute value must stand in quotes"},
    {"GraphmlAttributeTwice", "net.graphml", "<graphml>\n<node id=\"1\" id=\"2\"/></graphml>",
     "net.graphml:2: <node> has the attribute id twice"},
    {"GraphmlSecondRoot", "net.graphml", "<graphml/>\n<graphml/>",
     "net.graphml:2: a second root element: an XML document has only one"},
    {"GraphmlInternalSubset", "net.graphml", "<!DOCTYPE graphml [ <!ENTITY x \"y\"> ]>\n<graphml/>",
     "net.graphml:1: a document type declaration with an internal subset, which is not read"},
    {"GraphmlUnclosedComment", "net.graphml", "<graphml>\n<!-- note\n</graphml>",
     "net.graphml:2: a comment is not closed by \"-->\" before the end of the file"},
    {"GraphmlNotGraphml", "net.graphml", "<?xml version=\"1.0\"?>\n<svg/>",
     "net.graphml:2: the document is <svg>, not <graphml>: only GraphML and the native text format are read"},
    // The namespace, not the prefix, tells a GraphML document.
    {"GraphmlRootOfAnotherNamespace", "net.graphml",
     "<graphml xmlns=\"urn:example:other\">\n<graph edgedefault=\"directed\"><node id=\"1\"/></graph></graphml>",
     "net.graphml:1: the document is <graphml> of the namespace \"urn:example:other\", not GraphML's "
     "(http://graphml.graphdrawing.org/xmlns): only GraphML and the native text format are read"},
    {"GraphmlUnboundPrefix", "net.graphml",
     "<graphml>\n<graph edgedefault=\"directed\"><y:Shape/></graph></graphml>",
     "net.graphml:2: the prefix y of <y:Shape> is bound to no namespace (no xmlns:y declares it)"},
    // Nothing outside the file is read: an outside DTD's entities stay unknown.
    {"GraphmlOutsideDtdNotLoaded", "net.graphml",
     "<!DOCTYPE graphml SYSTEM \"net.dtd\">\n<graphml><graph edgedefault=\"directed\">\n<node id=\"&secret;\"/></graph></graphml>",
     "net.graphml:3: the entity \"&secret;\" is not one of XML's five (lt, gt, amp, quot, apos)"},
    // The parser's bound on nesting holds, so that no file can exhaust the stack.
    {"GraphmlNestedTooDeep", "net.graphml", "<graphml>\n" + nestedDescs(300) + "</graphml>",
     "net.graphml:2: elements nested more than 256 deep"},
    {"GmlByName", "net.gml", "graph [\n  node [ id 0 ]\n]\n",
     "net.gml: is in GML, which is not read: save the network as GraphML (.graphml), which is, or "
     "in the native text format"},
    {"GmlByContent", "net.txt", "Creator \"a tool\"\nVersion 1\ngraph\n[\n  directed 0\n]\n",
     "net.txt: is in GML, which is not read: save the network as GraphML (.graphml), which is, or "
     "in the native text format"},
    {"GraphmlNoGraph", "net.graphml", "<graphml>\n</graphml>", "net.graphml:1: <graphml> holds no <graph>"},
    {"GraphmlTwoGraphs", "net.graphml",
     "<graphml>\n<graph edgedefault=\"directed\"/>\n<graph edgedefault=\"directed\"/>\n</graphml>",
     "net.graphml:3: a second <graph> (the first is on line 2): one network per file"},
    {"GraphmlNoEdgeDefault", "net.graphml", "<graphml>\n<graph id=\"G\"/>\n</graphml>",
     "net.graphml:2: <graph> has no edgedefault attribute"},
    {"GraphmlNodeTwice", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<node id=\"n\"/>\n<node id=\"n\"/>\n</graph></graphml>",
     "net.graphml:3: node n is declared twice (first on line 2)"},
    {"GraphmlNestedGraph", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<node id=\"n\">\n<graph edgedefault=\"directed\"/></node>\n</graph></graphml>",
     "net.graphml:3: a <graph> inside <node>: nested graphs are not read"},
    {"GraphmlHyperedge", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<hyperedge/>\n</graph></graphml>",
     "net.graphml:2: a <hyperedge>: links join two nodes here, hyperedges are not read"},
    {"GraphmlUnknownElement", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<vertex id=\"1\"/>\n</graph></graphml>",
     "net.graphml:2: <vertex> is no GraphML element that <graph> may hold"},
    {"GraphmlUndeclaredKey", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<node id=\"1\"/><node id=\"2\"/>\n<edge source=\"1\" target=\"2\">\n<data key=\"d9\">5</data></edge>\n</graph></graphml>",
     "net.graphml:4: <data> refers to the key d9, which no <key> declares"},
    {"GraphmlSpeedNoNumber", "net.graphml",
     zooKeys + "<graph edgedefault=\"undirected\">\n<node id=\"1\"/><node id=\"2\"/>\n<edge source=\"1\" target=\"2\"><data key=\"d5\">fast</data></edge>\n</graph></graphml>",
     "net.graphml:9: the edge's LinkSpeedRaw \"fast\" is no number"},
    {"GraphmlDirectedNotBoolean", "net.graphml",
     "<graphml><graph edgedefault=\"directed\">\n<node id=\"1\"/><node id=\"2\"/>\n<edge source=\"1\" target=\"2\" directed=\"yes\"/>\n</graph></graphml>",
     "net.graphml:3: the edge's directed attribute is \"yes\", neither \"true\" nor \"false\""},
};

void PrintTo(const RefusalCase& tested, std::ostream* out) { *out << tested.name; }

// A fixture of its own, because a parameterized suite takes a single parameter type and refusals
// need a message instead of nodes and links.
class TopologyRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TopologyRefusal, NamesTheFileTheLineAndWhatIsWrong) {
  const RefusalCase& c = GetParam();
  const TopologyReading reading = parseTopology(c.text, c.fileName);
  // The whole text is compared, so rewording a message or counting lines differently in a reader
  // means changing the cases above as well.
  EXPECT_EQ(reading.error, c.message);
}

INSTANTIATE_TEST_SUITE_P(Files, TopologyRefusal, testing::ValuesIn(refusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TopologyWarnings, ParallelLinksMergeSelfLoopsGoAndRepeatedDemandsAdd) {
  const std::string text =
      "NODES ( A B C Lone )\n"
      "LINKS (\n"
      "  L1 ( A B ) 40 0 0 0\n"
      "  L2 ( B A ) 5 0 0 0\n"
      "  L3 ( C C ) 9 0 0 0\n"
      "  L4 ( B C ) 0 0 0 0 ( 100 1 )\n"
      "  L5 ( C B ) 2 0 0 0\n"
      ")\n"
      "DEMANDS (\n"
      "  D1 ( A B ) 1 2 UNLIMITED\n"
      "  D2 ( A B ) 1 0.5 UNLIMITED\n"
      "  D3 ( C C ) 1 1 UNLIMITED\n"
      "  D4 ( B A ) 1 0 UNLIMITED\n"
      "  D5 ( A Lone ) 1 3 UNLIMITED\n"
      ")\n";
  const TopologyReading reading = parseTopology(text, "net.txt");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // L1 and L2 name the same two nodes in opposite order, and since native links run both ways they
  // merge into 40 + 5 = 45 in each direction. L4 has no capacity of its own, so its merger with L5
  // has just the 2 of L5. L3 joins C to itself and disappears.
  const std::vector<TopologyLink> links = {
      {0, 1, 45.0}, {1, 0, 45.0}, {1, 2, 2.0}, {2, 1, 2.0}};
  EXPECT_EQ(reading.topology.links, links);
  // D1 and D2 add up to 2.5, D3 and D4 are dropped, and D5 stays even though no path leads to
  // Lone: an unreachable demand is warned about but not removed.
  const std::vector<TopologyDemand> demands = {{0, 1, 2.5}, {0, 3, 3.0}};
  EXPECT_EQ(reading.topology.demands, demands);
  // The order is part of the check: warnings tied to a line come first, in the order of the lines,
  // and the one about the whole file comes last.
  const std::vector<std::string> warnings = {
      "net.txt:4: link L2 (B A) runs beside the link of line 3 between the same nodes: they are "
      "merged into one link with the sum of their capacities",
      "net.txt:5: link L3 (C C) joins a node to itself: it is left out",
      "net.txt:7: link L5 (C B) runs beside the link of line 6 between the same nodes: they are "
      "merged into one link with the sum of their capacities",
      "net.txt:11: demand D2 (A B) repeats the demand of line 10 between the same nodes: their "
      "values are added",
      "net.txt:12: demand D3 (C C) has the same source and target: it is left out",
      "net.txt:13: demand D4 (B A) is 0: it is left out",
      "net.txt:14: no path of links leads from A to Lone: a case with this demand as a goal stops "
      "before optimizing",
      "net.txt: 1 node has no link (Lone): it is kept as a node of the network, but no random "
      "goal starts or ends there",
  };
  EXPECT_EQ(reading.topology.warnings, warnings);
}

TEST(TopologyWarnings, GraphmlDirectedOppositeEdgesStayTwoLinksAndSpeedlessLinksAreCounted) {
  const std::string text =
      "<graphml><key id=\"r\" for=\"edge\" attr.name=\"LinkSpeedRaw\"/>\n"
      "<graph edgedefault=\"directed\">\n"
      "<node id=\"a\"/><node id=\"b\"/>\n"
      "<edge source=\"a\" target=\"b\"><data key=\"r\">1e6</data></edge>\n"
      "<edge source=\"b\" target=\"a\"/>\n"
      "<edge source=\"a\" target=\"b\"/>\n"
      "<edge source=\"b\" target=\"b\"/>\n"
      "</graph></graphml>\n";
  const TopologyReading reading = parseTopology(text, "zoo.graphml");
  ASSERT_TRUE(reading.ok()) << reading.error;
  const std::vector<TopologyLink> links = {{0, 1, 1.0}, {1, 0, none}};
  EXPECT_EQ(reading.topology.links, links);
  const std::vector<std::string> warnings = {
      "zoo.graphml:6: edge (a b) runs beside the link of line 4 between the same nodes: they are "
      "merged into one link with the sum of their capacities",
      "zoo.graphml:7: edge (b b) joins a node to itself: it is left out",
  };
  EXPECT_EQ(reading.topology.warnings, warnings);
}

// LinkSpeed and its units are free text: what does not read as a speed gives no capacity.
TEST(TopologyWarnings, GraphmlSpeedTextThatIsNoSpeedIsSaid) {
  const std::string text = zooKeys +
                           "<graph edgedefault=\"undirected\">\n"
                           "<node id=\"1\"/><node id=\"2\"/><node id=\"3\"/>\n"
                           "<edge id=\"e1\" source=\"1\" target=\"2\"><data key=\"d3\">OC-3</data></edge>\n"
                           "<edge source=\"2\" target=\"3\"><data key=\"d3\">1</data><data key=\"d4\">Gb</data></edge>\n"
                           "<edge source=\"3\" target=\"1\"><data key=\"d3\">-2</data><data key=\"d4\">G</data></edge>\n"
                           "</graph></graphml>\n";
  const TopologyReading reading = parseTopology(text, "zoo.graphml");
  ASSERT_TRUE(reading.ok()) << reading.error;
  for (const TopologyLink& link : reading.topology.links) EXPECT_FALSE(link.capacity);
  // Unreadable LinkSpeed text costs the link its capacity but not the file its reading, unlike a
  // LinkSpeedRaw that is no number, which refuses the file. The unit has to be a single K, M, G or
  // T, so "Gb" fails. An edge without a unit is quoted with an empty one, and a negative speed is
  // treated like any other text that is no speed.
  const std::vector<std::string> warnings = {
      "zoo.graphml:9: edge e1 (1 2): LinkSpeed \"OC-3\" with LinkSpeedUnits \"\" is no speed in "
      "K, M, G or T bit/s: the link has no capacity from it",
      "zoo.graphml:10: edge (2 3): LinkSpeed \"1\" with LinkSpeedUnits \"Gb\" is no speed in K, "
      "M, G or T bit/s: the link has no capacity from it",
      "zoo.graphml:11: edge (3 1): LinkSpeed \"-2\" with LinkSpeedUnits \"G\" is no speed in K, "
      "M, G or T bit/s: the link has no capacity from it",
  };
  EXPECT_EQ(reading.topology.warnings, warnings);
}

TEST(TopologyWarnings, ManyOfAKindAreCountedAfterTheFirstTen) {
  std::string text = "NODES ( A B )\nLINKS (\n";
  for (int k = 0; k < 25; ++k) text += "  S" + std::to_string(k) + " ( A A ) 1 0 0 0\n";
  // One real link keeps A and B connected. Without it they would count as nodes without links and
  // bring a further warning, which would upset the count below.
  text += "  L ( A B ) 1 0 0 0\n)\n";
  const TopologyReading reading = parseTopology(text, "net.txt");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // Ten warnings written out and one that sums up the rest.
  ASSERT_EQ(reading.topology.warnings.size(), 11u);
  EXPECT_EQ(reading.topology.warnings[9], "net.txt:12: link S9 (A A) joins a node to itself: it is left out");
  // 25 self-loops less the ten listed leave 15. The summary names the file but no line, as it
  // stands for many.
  EXPECT_EQ(reading.topology.warnings[10],
            "net.txt: and 15 more links from a node to itself were left out (not listed)");
}

TEST(TopologyFileRead, ReadsFromDiskAndRefusesWhatIsNoFile) {
  const std::filesystem::path dir = testing::TempDir();
  const std::filesystem::path path = dir / "topology_file_test_net.txt";
  {
    // The stream lives in its own block so that it is closed, and its content written out, before
    // the file is read back. Binary mode keeps the line ends as they are in tinySndlib.
    std::ofstream out(path, std::ios::binary);
    out << tinySndlib;
  }
  const TopologyReading reading = readTopologyFile(path.string(), "net.txt");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.topology.links.size(), 6u);
  std::filesystem::remove(path);

  // The file was removed just above, so the same path now serves as one that does not exist. The
  // message carries the display name passed as second argument, not the path on disk, and the
  // reason in parentheses is the system's own error text.
  EXPECT_EQ(readTopologyFile(path.string(), "gone.txt").error,
            "gone.txt: cannot be opened (No such file or directory)");
  // A directory needs its own answer: on Linux, opening one for reading can succeed and only the
  // read then fails.
  EXPECT_EQ(readTopologyFile(dir.string(), "dir").error, "dir: is a directory, not a network file");
}

// The example networks stay readable, with what their comments promise.
TEST(TopologyFileRead, ExampleFiles) {
  // NETSWEEP_SOURCE_DIR must be defined by the build as the root of the source tree, and that tree
  // must be present when the test runs. Editing an example file means updating the counts below.
  const std::filesystem::path examples = std::filesystem::path(NETSWEEP_SOURCE_DIR) / "examples/topologies";
  const TopologyReading backbone = readTopologyFile((examples / "backbone.txt").string(), "backbone.txt");
  ASSERT_TRUE(backbone.ok()) << backbone.error;
  EXPECT_EQ(backbone.topology.nodeCount(), 12u);
  EXPECT_EQ(backbone.topology.links.size(), 40u);
  EXPECT_EQ(backbone.topology.demands.size(), 14u);
  // The native format gives each link as two entries, as written and reversed, so the 40 entries
  // are 20 links and index 4 is the forward direction of the third one.
  EXPECT_EQ(backbone.topology.links[4], (TopologyLink{0, 3, 2488.0}));
  // The message part is evaluated only when the check fails, that is, when there is a first
  // warning to show; front() is never called on an empty list.
  EXPECT_TRUE(backbone.topology.warnings.empty()) << backbone.topology.warnings.front();

  const TopologyReading campus = readTopologyFile((examples / "campus.graphml").string(), "campus.graphml");
  ASSERT_TRUE(campus.ok()) << campus.error;
  EXPECT_EQ(campus.topology.nodeCount(), 8u);
  EXPECT_EQ(campus.topology.links.size(), 20u);
  EXPECT_EQ(campus.topology.links[18], (TopologyLink{2, 7, 2500.0}));
  // Its two links without capacity are the sweep's to fill and to say.
  EXPECT_TRUE(campus.topology.warnings.empty()) << campus.topology.warnings.front();
  // Counts directed entries rather than edges of the file.
  EXPECT_EQ(std::count_if(campus.topology.links.begin(), campus.topology.links.end(),
                          [](const TopologyLink& link) { return !link.capacity; }),
            2);
}

// Thousands of nodes: every node and link arrives, in order, through both readers.
TEST(TopologyFileRead, LargeRingsInBothFormats) {
  constexpr int nodes = 5000;
  std::string sndlib = "NODES (\n";
  std::string graphml = "<graphml><graph edgedefault=\"undirected\">\n";
  for (int k = 0; k < nodes; ++k) {
    sndlib += "  N" + std::to_string(k) + " ( 0 0 )\n";
    graphml += "<node id=\"" + std::to_string(k) + "\"/>\n";
  }
  sndlib += ")\nLINKS (\n";
  for (int k = 0; k < nodes; ++k) {
    // The last node links back to node 0, which closes the ring and gives as many links as nodes.
    const int next = (k + 1) % nodes;
    // Each native link gets a capacity of its own, k + 1, so a link that arrives out of place can
    // be told by its value. Starting at 1 matters, because a capacity of 0 would be read as
    // missing.
    sndlib += "  L" + std::to_string(k) + " ( N" + std::to_string(k) + " N" + std::to_string(next) +
              " ) " + std::to_string(k + 1) + " 0 0 0 ( )\n";
    graphml += "<edge source=\"" + std::to_string(k) + "\" target=\"" + std::to_string(next) + "\"/>\n";
  }
  sndlib += ")\n";
  graphml += "</graph></graphml>\n";
  // The loop runs over pointers so that the capacity check at the end can tell by address which of
  // the two texts it is looking at. Both are parsed under the name "ring", which has no extension,
  // so the format has to be found from the content.
  for (const std::string* text : {&sndlib, &graphml}) {
    const TopologyReading reading = parseTopology(*text, "ring");
    ASSERT_TRUE(reading.ok()) << reading.error;
    // These size checks stop the test on a mismatch, because the index used next would otherwise
    // lie outside the list.
    ASSERT_EQ(reading.topology.nodeCount(), static_cast<std::uint32_t>(nodes));
    ASSERT_EQ(reading.topology.links.size(), 2u * nodes);
    // Index 2 * 5000 - 1 = 9999 is the reversed entry of the closing link. That link is written
    // from node 4999 to node 0, so its reverse runs from 0 to 4999.
    const TopologyLink& last = reading.topology.links[2 * nodes - 1];
    EXPECT_EQ(last.from, 0u);
    EXPECT_EQ(last.to, static_cast<std::uint32_t>(nodes - 1));
    // The closing link has k = 4999 and so the capacity 5000 in the native text; the GraphML edges
    // state no speed and must arrive without a capacity.
    EXPECT_EQ(last.capacity, text == &sndlib ? std::optional<double>(nodes) : none);
  }
}

}  // namespace
