#include "instance/graphml_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "instance/xml_document.h"

namespace {

// The edge attributes that carry a link's speed.
enum class SpeedKey { raw, speed, units, count };
constexpr std::string_view speedKeyNames[] = {"LinkSpeedRaw", "LinkSpeed", "LinkSpeedUnits"};

struct Key {
  std::optional<SpeedKey> speed;  // set for an edge key of one of the speed attributes
  std::optional<std::string> defaultValue;
};

bool hasPrefix(const XmlElement& element) {
  return element.name.find(':') != std::string::npos;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

class GraphmlReader {
 public:
  explicit GraphmlReader(std::string_view fileName) : builder_(fileName) {}

  TopologyReading read(std::string_view text) {
    XmlElement root;
    XmlError xmlError;
    if (!parseXml(text, root, xmlError)) return builder_.result(fail(xmlError.line, xmlError.message));
    return builder_.result(document(root));
  }

 private:
  bool fail(std::size_t line, std::string_view text) { return builder_.fail(line, text); }
  bool unknown(const XmlElement& element, const XmlElement& parent) {
    return fail(element.line, "<" + element.name + "> is no GraphML element that <" + parent.name +
                                  "> may hold");
  }
  // Elements that carry nothing of the network: descriptions, other attributes, extensions.
  static bool passedOver(const XmlElement& element) {
    return element.name == "desc" || element.name == "data" || hasPrefix(element);
  }
  bool required(const XmlElement& element, std::string_view name, const std::string*& value) {
    value = element.attribute(name);
    if (value == nullptr) {
      return fail(element.line, "<" + element.name + "> has no " + std::string(name) + " attribute");
    }
    return true;
  }

  bool document(const XmlElement& root) {
    if (root.name != "graphml") {
      return fail(root.line, "the document is <" + root.name +
                                   ">, not <graphml>: only GraphML and the native text format are read");
    }
    const XmlElement* graph = nullptr;
    for (const XmlElement& child : root.children) {
      if (child.name == "key") {
        if (!key(child)) return false;
      } else if (child.name == "graph") {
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
    return this->graph(*graph);
  }

  bool key(const XmlElement& element) {
    const std::string* id = nullptr;
    if (!required(element, "id", id)) return false;
    if (keys_.count(*id) != 0) return fail(element.line, "the key " + *id + " is declared twice");
    Key declared;
    const std::string* domain = element.attribute("for");
    const std::string* name = element.attribute("attr.name");
    if ((domain == nullptr || *domain == "edge" || *domain == "all") && name != nullptr) {
      for (std::size_t k = 0; k < std::size(speedKeyNames); ++k) {
        if (*name == speedKeyNames[k]) declared.speed = static_cast<SpeedKey>(k);
      }
    }
    for (const XmlElement& child : element.children) {
      if (child.name == "default") {
        declared.defaultValue = child.text;
      } else if (!passedOver(child)) {
        return unknown(child, element);
      }
    }
    if (declared.speed && declared.defaultValue) {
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
      if (child.name == "node") {
        if (!node(child)) return false;
      } else if (child.name == "edge") {
        edges.push_back(&child);
      } else if (child.name == "hyperedge") {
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

  bool noNestedGraph(const XmlElement& element) {
    for (const XmlElement& child : element.children) {
      if (child.name == "graph") {
        return fail(child.line, "a <graph> inside <" + element.name + ">: nested graphs are not read");
      }
      if (!passedOver(child) && child.name != "port") return unknown(child, element);
      if (child.name == "data" && !declared(child)) return false;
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
    if (builder_.nodeCount() == largestTopologyNodes) {
      return fail(element.line, "has more than " + std::to_string(largestTopologyNodes) +
                                    " nodes, more than a network of the sweep can hold");
    }
    if (!builder_.addNode(*id, element.line)) {
      return fail(element.line, "node " + *id + " is declared twice (first on line " +
                                    std::to_string(builder_.nodeLine(*builder_.findNode(*id))) + ")");
    }
    return true;
  }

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
      if (child.name != "data") continue;
      const Key& key = keys_.at(*child.attribute("key"));
      if (key.speed == wanted) value = child.text;
    }
    const auto& fallback = speedDefaults_[static_cast<std::size_t>(wanted)];
    if (!value && fallback) value = *fallback;
    return trimmed(value.value_or(std::string_view{}));
  }

  // LinkSpeedRaw is a number by its type: anything else makes the file malformed.
  bool rawSpeed(const XmlElement& edge, std::optional<double>& out) {
    const std::string_view text = speedValue(edge, SpeedKey::raw);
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
      out = *raw / 1e6;
      return true;
    }
    const std::string_view text = speedValue(edge, SpeedKey::speed);
    if (text.empty()) return true;
    const std::string_view units = speedValue(edge, SpeedKey::units);
    const std::optional<double> speed = readTopologyNumber(text);
    if (speed && *speed >= 0 && (units.empty() || units == "M" || units == "m")) {
      out = *speed;
    } else if (speed && *speed >= 0 && (units == "K" || units == "k")) {
      out = *speed / 1e3;
    } else if (speed && *speed >= 0 && (units == "G" || units == "g")) {
      out = *speed * 1e3;
    } else if (speed && *speed >= 0 && (units == "T" || units == "t")) {
      out = *speed * 1e6;
    } else {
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
      bothWays = *directed == "false";
    }
    const std::string* id = element.attribute("id");
    const std::string label = id != nullptr ? "edge " + *id : std::string("edge");
    std::optional<double> linkCapacity;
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
  std::optional<std::string> speedDefaults_[static_cast<std::size_t>(SpeedKey::count)];
};

}  // namespace

TopologyReading readGraphml(std::string_view text, std::string_view fileName) {
  return GraphmlReader(fileName).read(text);
}
