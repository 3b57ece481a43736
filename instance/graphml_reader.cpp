/*
 * Reads a GraphML document in two steps: libxml2's callbacks first build a small tree of elements,
 * then a walk over that tree hands nodes and links to a TopologyBuilder. The callbacks share a
 * ParseState, reached through the parser context; it holds the stack of open elements and the
 * first error. The walk starts only after a parse without errors and stops at its first failed
 * check. Keys are gathered before the graph is walked and nodes before edges, so the file may give
 * them in any order.
 */
#include "instance/graphml_reader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view graphmlNamespace = "http://graphml.graphdrawing.org/xmlns";

// An element of the document as the reader needs it, built from the parser's events.
struct XmlElement {
  std::string name;              // as written, with its prefix: messages show it so
  std::size_t prefixLength = 0;  // of "prefix:" in the name; 0 without a prefix
  std::string nsUri;             // the namespace of an element that is not GraphML's
  bool graphml = true;           // in GraphML's namespace or in none
  std::vector<std::pair<std::string, std::string>> attributes;  // those of no namespace
  std::string text;                  // the character data directly inside, concatenated
  std::vector<XmlElement> children;  // in document order
  std::size_t line = 0;              // where its start tag ends

  // For "g:node" the prefix length is 2 and this gives "node". The view points into name and lives
  // no longer than it.
  std::string_view local() const { return std::string_view(name).substr(prefixLength); }
  // An element of a foreign namespace does not match, even when its local name is "node" or
  // "edge".
  bool is(std::string_view graphmlName) const { return graphml && local() == graphmlName; }
  // Returns a pointer into this element, or null when the attribute is absent, so an empty value
  // and a missing one stay distinct.
  const std::string* attribute(std::string_view attributeName) const {
    for (const auto& [attributeKey, value] : attributes) {
      if (attributeKey == attributeName) return &value;
    }
    return nullptr;
  }
};

// libxml2 passes null for an absent prefix or namespace, and a string_view must not be built from
// a null pointer.
std::string_view asText(const xmlChar* text) {
  return text == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(text));
}

// Line breaks and tabs become spaces so that a message stays on one line; a text of 41 bytes shows
// its first 40 and then "...".
std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 40;
  std::string out = "\"";
  for (char c : text.substr(0, shown)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return out + (text.size() > shown ? "...\"" : "\"");
}

// What the parser found wrong first, said in the reader's words where the kind is one a
// hand-edited file commonly has, in the parser's own otherwise.
struct ParseState {
  // A view of the caller's document, used to find the places that errors refer to; it must outlive
  // the parse.
  std::string_view text;
  std::size_t line = 0;
  std::string message;
  bool failed = false;
  // The caller's element, filled by the first start tag; not owned here.
  XmlElement* root = nullptr;
  std::vector<XmlElement*> open;  // the elements whose end tag is still to come, innermost last

  // The byte offset of `column` (from 1) on `line` (from 1), clamped to the text.
  std::size_t offset(std::size_t atLine, std::size_t column) const {
    std::size_t at = 0;
    for (std::size_t l = 1; l < atLine && at < text.size(); ++l) {
      const std::size_t next = text.find('\n', at);
      if (next == std::string_view::npos) return text.size();
      at = next + 1;
    }
    return std::min(text.size(), at + (column > 0 ? column - 1 : 0));
  }
  std::size_t lineOf(std::size_t at) const {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  }

  // One mistake often makes the parser raise several errors, and the first is nearest to the
  // cause, so a later call changes nothing.
  void fail(std::size_t atLine, std::string what) {
    if (failed) return;
    failed = true;
    line = atLine;
    message = std::move(what);
  }

  // An attribute given twice, named with the element it stands in. False when that element
  // cannot be found before `at`.
  bool attributeTwice(std::size_t errorLine, std::size_t at, const std::string& attribute) {
    // Searches backwards from the error for the "<" of the start tag; the element's name then runs
    // up to the first blank, "/" or ">".
    const std::size_t open = text.rfind('<', at);
    if (open == std::string_view::npos) return false;
    std::size_t end = open + 1;
    while (end < text.size() && std::string_view(" \t\r\n/>").find(text[end]) == std::string_view::npos) ++end;
    fail(errorLine, "<" + std::string(text.substr(open + 1, end - open - 1)) +
                        "> has the attribute " + attribute + " twice");
    return true;
  }

  // What stands after the root element: a second one, or text. False for neither.
  bool afterTheRoot(std::size_t errorLine, std::size_t at) {
    // Blanks after the root are allowed, so the first other character decides which message fits.
    const std::size_t next = text.find_first_not_of(" \t\r\n", at);
    if (next == std::string_view::npos) return false;
    if (text[next] == '<') {
      fail(errorLine, "a second root element: an XML document has only one");
    } else {
      fail(errorLine, "text " + quoted(text.substr(next)) + " after the root element");
    }
    return true;
  }

  // Translates one libxml2 error. A case that returns has recorded its message; one that breaks
  // falls through to the parser's own wording at the end.
  void raised(const xmlError& error) {
    // Warnings do not make a document unreadable, so they are not recorded.
    if (failed || error.level < XML_ERR_ERROR) return;
    const std::string str1(asText(reinterpret_cast<const xmlChar*>(error.str1)));
    const std::string str2(asText(reinterpret_cast<const xmlChar*>(error.str2)));
    const auto errorLine = static_cast<std::size_t>(error.line > 0 ? error.line : 0);
    // For parser errors int2 holds the column, or 0 when there is none.
    const std::size_t at = offset(errorLine, static_cast<std::size_t>(error.int2 > 0 ? error.int2 : 0));
    std::string own(error.message != nullptr ? error.message : "is not well-formed XML");
    while (!own.empty() && (own.back() == '\n' || own.back() == ' ')) own.pop_back();
    switch (error.code) {
      case XML_ERR_TAG_NAME_MISMATCH:
        return fail(errorLine, "</" + str2 + "> closes <" + str1 + "> of line " + std::to_string(error.int1));
      case XML_ERR_TAG_NOT_FINISHED:
        // Reported at the line where the element was opened, since the error itself arises at the
        // end of the file.
        return fail(static_cast<std::size_t>(error.int1), "<" + str1 + "> is not closed before the end of the file");
      case XML_ERR_UNDECLARED_ENTITY:
      case XML_WAR_UNDECLARED_ENTITY:
        return fail(errorLine, "the entity \"&" + str1 + ";\" is not one of XML's five (lt, gt, amp, quot, apos)");
      case XML_ERR_NAME_REQUIRED:
        // The parser uses this code wherever a name is missing; only its message tells a lone "&",
        // as in "a & b", from the other cases.
        if (own.rfind("xmlParseEntityRef", 0) == 0) {
          return fail(errorLine, "a \"&\" that starts no entity (write \"&amp;\" for the character itself)");
        }
        break;
      case XML_ERR_ATTRIBUTE_NOT_STARTED:
        return fail(errorLine, "an attribute value must stand in quotes");
      case XML_ERR_ATTRIBUTE_REDEFINED:
        if (attributeTwice(errorLine, at, str1)) return;
        break;
      case XML_ERR_DOCUMENT_END:
        if (afterTheRoot(errorLine, at)) return;
        break;
      case XML_ERR_COMMENT_NOT_FINISHED: {
        // Looks back for the start of the comment, because the error's position lies past it,
        // perhaps at the end of the file.
        const std::size_t open = text.rfind("<!--", at);
        return fail(open != std::string_view::npos ? lineOf(open) : errorLine,
                    "a comment is not closed by \"-->\" before the end of the file");
      }
      case XML_ERR_INTERNAL_ERROR:
        // The internal error code covers unrelated conditions, so the nesting limit is recognised
        // by its message text.
        if (own.rfind("Excessive depth", 0) == 0) {
          return fail(errorLine, "elements nested more than " + std::to_string(xmlParserMaxDepth) + " deep");
        }
        break;
      case XML_ERR_DOCUMENT_EMPTY:
        return fail(errorLine, "holds no element: it is not an XML document");
      case XML_NS_ERR_UNDEFINED_NAMESPACE:
        // str1 is the prefix and str2 the local name, so <x:node> without a declaration of x is
        // shown as it was written.
        return fail(errorLine, "the prefix " + str1 + " of <" + str1 + ":" + str2 +
                                   "> is bound to no namespace (no xmlns:" + str1 + " declares it)");
      default:
        break;
    }
    fail(errorLine, "is not well-formed XML: " + own);
  }
};

// Works because libxml2 passes the parser context itself as the callbacks' user data, and parseXml
// puts the ParseState in _private before parsing starts.
ParseState& stateOf(void* context) {
  return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// An error without a parser context has no ParseState to go to and is dropped.
void onError(void* context, xmlErrorPtr error) {
  if (context != nullptr && error != nullptr) stateOf(context).raised(*error);
}

// A document type declaration may name the root and an outside file, which is never read; an
// internal subset could declare entities, which GraphML has no use for, so the file is refused
// before any of it is read.
void onDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  // libxml2 calls this once the name and outside identifiers are read, so the current character is
  // "[" just when an internal subset follows.
  if (parser->input != nullptr && parser->input->cur != nullptr && *parser->input->cur == '[') {
    stateOf(context).fail(static_cast<std::size_t>(parser->input->line),
                          "a document type declaration with an internal subset, which is not read");
    // The failure is recorded before the stop, so it remains the one reported.
    xmlStopParser(parser);
  }
}

// The elements go straight into the reader's tree, without libxml2's own: a large file costs
// one tree of allocations, not two.
void onStart(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
             int, const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
  ParseState& state = stateOf(context);
  // The parser can go on after an error, for instance one about namespaces; nothing more is added
  // to a tree that will not be used.
  if (state.failed) return;
  // Growing a children vector moves its elements, but a child is added only to the innermost open
  // element, whose earlier children are all closed. The pointers in state.open therefore stay
  // valid.
  XmlElement* element = state.open.empty() ? state.root : &state.open.back()->children.emplace_back();
  if (prefix != nullptr) {
    element->name = asText(prefix);
    element->name += ':';
    element->prefixLength = element->name.size();
  }
  element->name += asText(localName);
  // Files without any xmlns are common, so an element of no namespace counts as GraphML too.
  element->graphml = uri == nullptr || asText(uri).empty() || asText(uri) == graphmlNamespace;
  if (!element->graphml) element->nsUri = asText(uri);
  element->line = static_cast<std::size_t>(static_cast<xmlParserCtxtPtr>(context)->input->line);
  // Five pointers each: local name, prefix, namespace, value and its end.
  for (int k = 0; k < attributeCount; ++k) {
    const xmlChar* const* attribute = attributes + 5 * k;
    if (attribute[2] != nullptr) continue;  // another namespace's attribute: passed over
    // The value is not zero-terminated: it runs from the fourth pointer up to the fifth, hence the
    // explicit length.
    element->attributes.emplace_back(
        std::string(asText(attribute[0])),
        std::string(reinterpret_cast<const char*>(attribute[3]),
                    static_cast<std::size_t>(attribute[4] - attribute[3])));
  }
  state.open.push_back(element);
}

void onEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  ParseState& state = stateOf(context);
  // Start tags after a failure are not pushed while their end tags still arrive, so the list may
  // already be empty.
  if (!state.open.empty()) state.open.pop_back();
}

void onText(void* context, const xmlChar* text, int length) {
  ParseState& state = stateOf(context);
  if (!state.failed && !state.open.empty()) {
    // The parser may deliver one run of text in several pieces, so each is appended. Text between
    // child elements also joins here, without a trace of where the children stood.
    state.open.back()->text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }
}

// Parses `text` into `root`; false, with `state` saying why, when it is no well-formed XML
// document with its namespaces declared. Nothing is fetched from the network or from other
// files, and no entity but XML's own is known.
bool parseXml(std::string_view text, XmlElement& root, ParseState& state) {
  // The initialization of a function's static variable runs once, even when several threads make
  // the first call together.
  static const bool initialized = (xmlInitParser(), true);
  (void)initialized;
  state.text = text;
  state.root = &root;
  // libxml2 takes the size as an int; a longer text would not survive the cast below.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    state.fail(0, "is too large for an XML document");
    return false;
  }
  xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (parser == nullptr) {
    state.fail(0, "cannot be parsed: out of memory");
    return false;
  }
  // Callbacks left null are skipped, so comments and processing instructions leave nothing in the
  // tree.
  xmlSAXHandler handler{};
  // Without this magic number libxml2 would take the handler for the older interface and use
  // neither the namespace callbacks nor serror.
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = onStart;
  handler.endElementNs = onEnd;
  // Plain text, blanks and CDATA sections all go to onText, so a value reads the same however the
  // file writes it.
  handler.characters = onText;
  handler.ignorableWhitespace = onText;
  handler.cdataBlock = onText;
  handler.internalSubset = onDoctype;
  handler.serror = onError;
  *parser->sax = handler;
  // Must be set before parsing, as the callbacks reach their state through it.
  parser->_private = &state;
  // No XML_PARSE_NOENT, DTDLOAD or HUGE: entities are not expanded, no outside DTD is loaded,
  // and the parser's limits on nesting and on the size of names and text stay in force.
  xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(parser);
  // wellFormed alone is not enough: an undeclared prefix or a refused document type is recorded in
  // the state and need not clear it.
  const bool read = !state.failed && parser->wellFormed && !root.name.empty();
  // Takes effect only when no callback has recorded a more exact message.
  if (!read) state.fail(0, "is not well-formed XML");
  xmlFreeParserCtxt(parser);
  return read;
}

// The edge attributes that carry a link's speed.
enum class SpeedKey { raw, speed, units, count };
// In the order of SpeedKey: key() turns an index into this table straight into the enumerator.
constexpr std::string_view speedKeyNames[] = {"LinkSpeedRaw", "LinkSpeed", "LinkSpeedUnits"};

// What a <key> declares. Keys of no interest are kept too, with speed unset, so that a <data>
// naming them counts as declared.
struct Key {
  std::optional<SpeedKey> speed;  // set for an edge key of one of the speed attributes
  std::optional<std::string> defaultValue;
};

// Returns a part of the argument's own characters, or an empty view when it holds nothing but
// blanks.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Walks the element tree of one document. The checking methods return true to go on and false once
// a failure is recorded, so callers just pass false upwards. Keys, defaults and nodes gather in
// the members, so an object serves for one document.
class GraphmlReader {
 public:
  explicit GraphmlReader(std::string_view fileName) : builder_(fileName) {}

  TopologyReading read(std::string_view text) {
    // The walk keeps pointers and views into this tree, so it must live until document() has
    // returned.
    XmlElement root;
    ParseState state;
    if (!parseXml(text, root, state)) return builder_.result(fail(state.line, state.message));
    return builder_.result(document(root));
  }

 private:
  bool fail(std::size_t line, std::string_view text) { return builder_.fail(line, text); }
  // A misspelt element, such as <nod> in a <graph>, ends the reading here instead of silently
  // losing a node.
  bool unknown(const XmlElement& element, const XmlElement& parent) {
    return fail(element.line, "<" + element.name + "> is no GraphML element that <" + parent.name +
                                  "> may hold");
  }
  // Elements that carry nothing of the network: descriptions, other attributes, extensions.
  static bool passedOver(const XmlElement& element) {
    return element.is("desc") || element.is("data") || !element.graphml;
  }
  // On success value points into the element's attributes; it may still point to an empty string,
  // as only absence is an error.
  bool required(const XmlElement& element, std::string_view name, const std::string*& value) {
    value = element.attribute(name);
    if (value == nullptr) {
      return fail(element.line, "<" + element.name + "> has no " + std::string(name) + " attribute");
    }
    return true;
  }

  bool document(const XmlElement& root) {
    // The local name is tested first, so "g:graphml" passes here; a <graphml> of a foreign
    // namespace then gets its own message below.
    if (root.local() != "graphml") {
      return fail(root.line, "the document is <" + root.name +
                                   ">, not <graphml>: only GraphML and the native text format are read");
    }
    if (!root.graphml) {
      return fail(root.line, "the document is <" + root.name + "> of the namespace " +
                                 quotedName(root.nsUri) + ", not GraphML's (" +
                                 std::string(graphmlNamespace) +
                                 "): only GraphML and the native text format are read");
    }
    const XmlElement* graph = nullptr;
    for (const XmlElement& child : root.children) {
      if (child.is("key")) {
        if (!key(child)) return false;
      } else if (child.is("graph")) {
        if (graph != nullptr) {
          return fail(child.line, "a second <graph> (the first is on line " +
                                      std::to_string(graph->line) + "): one network per file");
        }
        graph = &child;
      } else if (!passedOver(child)) {
        return unknown(child, root);
      }
    }
    if (graph == nullptr) return fail(root.line, "<graphml> holds no <graph>");
    // The local variable graph hides the method of that name, hence this->.
    return this->graph(*graph);
  }

  bool key(const XmlElement& element) {
    const std::string* id = nullptr;
    if (!required(element, "id", id)) return false;
    if (keys_.count(*id) != 0) return fail(element.line, "the key " + *id + " is declared twice");
    Key declared;
    const std::string* domain = element.attribute("for");
    const std::string* name = element.attribute("attr.name");
    // A key without a "for" attribute counts as one for edges. A key for nodes named LinkSpeed
    // does not, and its values are not taken as speeds.
    if ((domain == nullptr || *domain == "edge" || *domain == "all") && name != nullptr) {
      for (std::size_t k = 0; k < std::size(speedKeyNames); ++k) {
        if (*name == speedKeyNames[k]) declared.speed = static_cast<SpeedKey>(k);
      }
    }
    for (const XmlElement& child : element.children) {
      if (child.is("default")) {
        declared.defaultValue = child.text;
      } else if (!passedOver(child)) {
        return unknown(child, element);
      }
    }
    if (declared.speed && declared.defaultValue) {
      // Copied before declared is moved into keys_ below. If two keys name the same speed
      // attribute, the later default replaces the earlier one.
      speedDefaults_[static_cast<std::size_t>(*declared.speed)] = declared.defaultValue;
    }
    keys_.emplace(*id, std::move(declared));
    return true;
  }

  bool graph(const XmlElement& element) {
    const std::string* edgeDefault = nullptr;
    if (!required(element, "edgedefault", edgeDefault)) return false;
    if (*edgeDefault != "undirected" && *edgeDefault != "directed") {
      return fail(element.line, "edgedefault is " + quotedName(*edgeDefault) +
                                    ", neither \"directed\" nor \"undirected\"");
    }
    const bool undirected = *edgeDefault == "undirected";
    std::vector<const XmlElement*> edges;
    for (const XmlElement& child : element.children) {
      if (child.is("node")) {
        if (!node(child)) return false;
      } else if (child.is("edge")) {
        edges.push_back(&child);
      } else if (child.is("hyperedge")) {
        return fail(child.line, "a <hyperedge>: links join two nodes here, hyperedges are not read");
      } else if (!passedOver(child)) {
        return unknown(child, element);
      }
    }
    for (const XmlElement* edge : edges) {
      if (!this->edge(*edge, undirected)) return false;
    }
    return true;
  }

  // Checks the children of a node or edge: beyond refusing nested graphs it refuses unknown
  // elements and <data> whose key is undeclared. speedValue relies on the last check.
  bool noNestedGraph(const XmlElement& element) {
    for (const XmlElement& child : element.children) {
      if (child.is("graph")) {
        return fail(child.line, "a <graph> inside <" + element.name + ">: nested graphs are not read");
      }
      if (!passedOver(child) && !child.is("port")) return unknown(child, element);
      if (child.is("data") && !declared(child)) return false;
    }
    return true;
  }

  bool declared(const XmlElement& data) {
    const std::string* keyId = nullptr;
    if (!required(data, "key", keyId)) return false;
    if (keys_.count(*keyId) == 0) {
      return fail(data.line, "<data> refers to the key " + *keyId + ", which no <key> declares");
    }
    return true;
  }

  bool node(const XmlElement& element) {
    const std::string* id = nullptr;
    if (!required(element, "id", id) || !noNestedGraph(element)) return false;
    // Tested before the node is added, so a file with exactly the largest number of nodes is still
    // read.
    if (builder_.nodeCount() == largestTopologyNodes) {
      return fail(element.line, "has more than " + std::to_string(largestTopologyNodes) +
                                    " nodes, more than a network of the sweep can hold");
    }
    if (!builder_.addNode(*id, element.line)) {
      // addNode refused the id because it is already known, so findNode has a value to
      // dereference.
      return fail(element.line, "node " + *id + " is declared twice (first on line " +
                                    std::to_string(builder_.nodeLine(*builder_.findNode(*id))) + ")");
    }
    return true;
  }

  // Resolves the "source" or "target" attribute, named by end, to a node index; index is left
  // unchanged on failure.
  bool endNode(const XmlElement& edge, std::string_view end, std::uint32_t& index) {
    const std::string* id = nullptr;
    if (!required(edge, end, id)) return false;
    const std::optional<std::uint32_t> found = builder_.findNode(*id);
    if (!found) {
      return fail(edge.line, "the " + std::string(end) + " of <edge> is " + quotedName(*id) +
                                 ", which is no node of the graph");
    }
    index = *found;
    return true;
  }

  // The edge's value of a speed attribute: its data, else the key's default; empty when neither.
  std::string_view speedValue(const XmlElement& edge, SpeedKey wanted) {
    std::optional<std::string_view> value;
    for (const XmlElement& child : edge.children) {
      if (!child.is("data")) continue;
      // Neither lookup can fail: edge() runs noNestedGraph first, which has checked that the data
      // has a key attribute and that the key is declared.
      const Key& key = keys_.at(*child.attribute("key"));
      // If several data elements carry the same attribute, the last one counts.
      if (key.speed == wanted) value = child.text;
    }
    const auto& fallback = speedDefaults_[static_cast<std::size_t>(wanted)];
    // The default applies only when the edge has no such data. An empty <data> overrides it and
    // the result is empty, as if no value were given.
    if (!value && fallback) value = *fallback;
    return trimmed(value.value_or(std::string_view{}));
  }

  // LinkSpeedRaw is a number by its type: anything else makes the file malformed.
  bool rawSpeed(const XmlElement& edge, std::optional<double>& out) {
    const std::string_view text = speedValue(edge, SpeedKey::raw);
    // An absent value is no error; out stays empty and capacity() turns to LinkSpeed.
    if (text.empty()) return true;
    const std::optional<double> value = readTopologyNumber(text);
    if (!value) return fail(edge.line, "the edge's LinkSpeedRaw " + quotedName(text) + " is no number");
    if (*value < 0) return fail(edge.line, "the edge's LinkSpeedRaw " + quotedName(text) + " is negative");
    out = value;
    return true;
  }

  // Mbit/s from LinkSpeedRaw, else from LinkSpeed and LinkSpeedUnits; absent when neither.
  // LinkSpeed and its units are free text: one that does not read as a speed is said, and the
  // link gets no capacity from it.
  bool capacity(const XmlElement& edge, std::string_view label, std::optional<double>& out) {
    std::optional<double> raw;
    if (!rawSpeed(edge, raw)) return false;
    if (raw) {
      // A raw value of 155000000 gives 155. Even a raw 0 is a value and keeps LinkSpeed from being
      // looked at.
      out = *raw / 1e6;
      return true;
    }
    const std::string_view text = speedValue(edge, SpeedKey::speed);
    if (text.empty()) return true;
    const std::string_view units = speedValue(edge, SpeedKey::units);
    const std::optional<double> speed = readTopologyNumber(text);
    // Without units the number is taken as Mbit/s. The other units scale to it: 64 K gives 0.064,
    // 2.5 G gives 2500 and 1 T gives 1000000.
    if (speed && *speed >= 0 && (units.empty() || units == "M" || units == "m")) {
      out = *speed;
    } else if (speed && *speed >= 0 && (units == "K" || units == "k")) {
      out = *speed / 1e3;
    } else if (speed && *speed >= 0 && (units == "G" || units == "g")) {
      out = *speed * 1e3;
    } else if (speed && *speed >= 0 && (units == "T" || units == "t")) {
      out = *speed * 1e6;
    } else {
      // Only a notice: the method still returns true and out stays empty, so the link is added
      // without a capacity.
      builder_.capacityNotRead(
          edge.line, std::string(label) + ": LinkSpeed " + quotedName(text) +
                         " with LinkSpeedUnits " + quotedName(units) +
                         " is no speed in K, M, G or T bit/s: the link has no capacity from it");
    }
    return true;
  }

  bool edge(const XmlElement& element, bool undirected) {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    // The ends are resolved first because the label below needs both nodes' names, and the
    // children are checked before capacity() reads their data.
    if (!endNode(element, "source", from) || !endNode(element, "target", to) ||
        !noNestedGraph(element)) {
      return false;
    }
    bool bothWays = undirected;
    if (const std::string* directed = element.attribute("directed")) {
      if (*directed != "true" && *directed != "false") {
        return fail(element.line, "the edge's directed attribute is " + quotedName(*directed) +
                                      ", neither \"true\" nor \"false\"");
      }
      // The edge's own attribute overrides the graph's edgedefault: directed="false" in a directed
      // graph still gives a link both ways.
      bothWays = *directed == "false";
    }
    const std::string* id = element.attribute("id");
    const std::string label = id != nullptr ? "edge " + *id : std::string("edge");
    std::optional<double> linkCapacity;
    // The label reads like "edge e7 (A B)", so a notice identifies the link even when the edge has
    // no id.
    if (!capacity(element,
                  label + " (" + builder_.nodeName(from) + " " + builder_.nodeName(to) + ")",
                  linkCapacity)) {
      return false;
    }
    builder_.addLink(from, to, linkCapacity, bothWays, element.line, label);
    return true;
  }

  TopologyBuilder builder_;
  std::unordered_map<std::string, Key> keys_;
  // Indexed by SpeedKey. Held apart from keys_ because an edge without data names no key through
  // which the default could be found.
  std::optional<std::string> speedDefaults_[static_cast<std::size_t>(SpeedKey::count)];
};

}  // namespace

// A new reader for each call, so no keys or nodes carry over from one document to the next.
TopologyReading readGraphml(std::string_view text, std::string_view fileName) {
  return GraphmlReader(fileName).read(text);
}
