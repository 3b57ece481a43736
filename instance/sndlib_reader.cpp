/*
 * Parses the native text format from a token list. The text is first cut into words and
 * parentheses, each with its line number; one pass then walks the sections, hands nodes to the
 * builder at once and sets links and demands aside. Once the sections have been read, the end
 * nodes are looked up by name and the links and demands handed over. Tokens and entries are views
 * into the caller's text, which must outlive the parse. The first failure ends the parse, its
 * message passed to the builder.
 */
#include "instance/sndlib_reader.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Token {
  std::string_view text;
  std::size_t line;
};

// Splits the text into tokens, leaving out comments and the "?" header lines.
std::vector<Token> tokenize(std::string_view text, std::size_t& lastLine) {
  std::vector<Token> tokens;
  std::size_t line = 1;
  // Still true after leading blanks, so an indented "?" also opens a header line; after a token,
  // "?" belongs to an ordinary word.
  bool lineStart = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\n') {
      ++line;
      lineStart = true;
      ++pos;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++pos;
    } else if (c == '#' || (c == '?' && lineStart)) {
      const std::size_t end = text.find('\n', pos);
      // Stops on the line break, not behind it, so that the first branch counts the line.
      pos = end == std::string_view::npos ? text.size() : end;
    } else if (c == '(' || c == ')') {
      tokens.push_back({text.substr(pos, 1), line});
      lineStart = false;
      ++pos;
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r' &&
             text[pos] != '\n' && text[pos] != '(' && text[pos] != ')' && text[pos] != '#') {
        ++pos;
      }
      tokens.push_back({text.substr(start, pos - start), line});
      lineStart = false;
    }
  }
  // A final line break opens no further line: "a\n" leaves `line` at 2, but its last line is 1.
  lastLine = (!text.empty() && text.back() == '\n') ? line - 1 : line;
  return tokens;
}

// An entry of LINKS or DEMANDS, kept until every node is known.
struct Entry {
  std::string_view id;
  Token source;
  Token target;
  std::optional<double> value;  // the pre-installed capacity, or the demand value
  std::size_t line;
};

class SndlibParser {
 public:
  SndlibParser(std::string_view text, std::string_view fileName) : builder_(fileName) {
    // Done in the body, not the initialiser list: lastLine_ is declared after tokens_, so its own
    // initialiser would otherwise overwrite the count with 1.
    tokens_ = tokenize(text, lastLine_);
  }

  TopologyReading read() { return builder_.result(sections() && resolve()); }

 private:
  bool fail(std::size_t line, std::string_view text) { return builder_.fail(line, text); }
  bool atEnd() const { return next_ >= tokens_.size(); }
  // Unchecked: callers make sure first that a token is left.
  const Token& peek() const { return tokens_[next_]; }
  // What stands next, for messages.
  std::string found() const {
    return atEnd() ? std::string("the end of the file") : quotedName(peek().text);
  }
  std::size_t foundLine() const { return atEnd() ? lastLine_ : peek().line; }
  // Moves on only on a match; otherwise next_ stays, so that the message names the token that
  // stood there.
  bool expect(std::string_view token, std::string_view context) {
    if (!atEnd() && peek().text == token) {
      ++next_;
      return true;
    }
    return fail(foundLine(), std::string(context) + ": expected " + quotedName(token) + ", found " + found());
  }
  // The next token as a number; `what` names it in the message.
  bool number(std::string_view context, std::string_view what, double& value) {
    // Asked first, because the messages below would point at the next line. A non-empty answer
    // implies next_ > 0, so the previous token exists.
    if (const std::string missing = fieldLeftOut(); !missing.empty()) {
      return fail(tokens_[next_ - 1].line, std::string(context) + ": its line ends before " +
                                               std::string(what) + "; " + missing);
    }
    if (atEnd() || peek().text == "(" || peek().text == ")") {
      return fail(foundLine(), std::string(context) + ": expected " + std::string(what) +
                                   ", found " + found());
    }
    const std::optional<double> read = readTopologyNumber(peek().text);
    if (!read) {
      return fail(peek().line, std::string(context) + ": " + quotedName(peek().text) +
                                   " is no number (" + std::string(what) + ")");
    }
    value = *read;
    ++next_;
    return true;
  }
  bool name(std::string_view context, Token& out) {
    if (atEnd() || peek().text == "(" || peek().text == ")") {
      return fail(foundLine(), std::string(context) + ": expected a node name, found " + found());
    }
    out = tokens_[next_++];
    return true;
  }

  // A name's position is its section number, which sections() uses to index `seen` and to pick the
  // reader: 0 to 2 are read, 3 and 4 passed over.
  static constexpr std::string_view names[5] = {"NODES", "LINKS", "DEMANDS", "ADMISSIBLE_PATHS",
                                                "META"};

  bool plainToken(std::size_t at) const {
    return at < tokens_.size() && tokens_[at].text != "(" && tokens_[at].text != ")";
  }
  bool startsEntry(std::size_t at) const {
    return plainToken(at) && at + 1 < tokens_.size() && tokens_[at + 1].text == "(";
  }

  // Inside an entry of LINKS or DEMANDS whose last fields are left out, what stands in their
  // place on a later line: the next entry, or the ")" that closes the section. Empty otherwise.
  // Said at the entry's own line: the next line's entry is not the one at fault.
  std::string fieldLeftOut() const {
    if (entryKind_.empty() || atEnd() || next_ == 0 || peek().line <= tokens_[next_ - 1].line) {
      return {};
    }
    const std::string where = "line " + std::to_string(peek().line);
    if (peek().text == ")") return where + " closes " + std::string(entrySection_);
    if (startsEntry(next_)) return where + " begins " + entryKind_ + std::string(peek().text);
    return {};
  }

  // A section name and "(" where the open section expects one of its entries: the section was
  // not closed. An entry may carry a section's name: a node with its coordinates, a link or
  // demand with its two end nodes; what follows tells them apart.
  bool nextSectionOpens(bool nodeEntries) const {
    if (atEnd() || std::find(std::begin(names), std::end(names), peek().text) == std::end(names) ||
        next_ + 1 >= tokens_.size() || tokens_[next_ + 1].text != "(") {
      return false;
    }
    if (nodeEntries) {
      // `LINKS ( 10.5 52.1 )` is a node, since a number follows; `LINKS ( L1 (` opens the section.
      return next_ + 2 >= tokens_.size() || !readTopologyNumber(tokens_[next_ + 2].text);
    }
    // `META ( A B )` is an entry: two words, then ")". `DEMANDS ( D1 ( A B )` is a section, as "("
    // stands where the second end node would be.
    return !(plainToken(next_ + 2) && plainToken(next_ + 3) && next_ + 4 < tokens_.size() &&
             tokens_[next_ + 4].text == ")");
  }
  bool unclosedBefore(const Token& section) {
    return fail(peek().line, std::string(section.text) + " (opened on line " +
                                 std::to_string(section.line) + ") is not closed by \")\" before " +
                                 std::string(peek().text));
  }

  bool sections() {
    std::size_t seen[5] = {};
    while (!atEnd()) {
      const Token section = tokens_[next_++];
      std::size_t kind = 0;
      while (kind < 5 && names[kind] != section.text) ++kind;
      if (kind == 5) {
        return fail(section.line,
                    "expected a section (NODES, LINKS, DEMANDS, ADMISSIBLE_PATHS or META), found " +
                        quotedName(section.text));
      }
      if (seen[kind] != 0) {
        return fail(section.line, std::string(section.text) + " appears a second time (first on line " +
                                      std::to_string(seen[kind]) + ")");
      }
      seen[kind] = section.line;
      if (!expect("(", section.text)) return false;
      const bool entriesRead = kind == 0   ? nodes(section)
                               : kind == 1 ? entries(section, links_)
                               : kind == 2 ? entries(section, demands_)
                                           : skipBalanced(section);
      if (!entriesRead) return false;
    }
    if (seen[0] == 0) return fail(0, "has no NODES section: it names no network");
    return true;
  }

  // True means the tokens ran out with the section still open and the failure is already recorded;
  // callers then return false. Called at the top of each loop turn, it also makes the peek() after
  // it valid.
  bool closed(const Token& section) {
    if (!atEnd()) return false;
    fail(lastLine_, std::string(section.text) + " (opened on line " + std::to_string(section.line) +
                        ") is not closed by \")\" before the end of the file");
    return true;
  }

  bool nodes(const Token& section) {
    for (;;) {
      if (closed(section)) return false;
      if (peek().text == ")") {
        ++next_;
        return true;
      }
      if (nextSectionOpens(true)) return unclosedBefore(section);
      Token node;
      if (!name("NODES", node)) return false;
      const std::string context = "node " + std::string(node.text);
      if (!atEnd() && peek().text == "(") {
        ++next_;
        double coordinate = 0.0;
        if (!number(context, "its longitude", coordinate) ||
            !number(context, "its latitude", coordinate) ||
            !expect(")", context + " after its two coordinates")) {
          return false;
        }
      }
      // Tested before adding, so exactly largestTopologyNodes nodes are accepted.
      if (builder_.nodeCount() == largestTopologyNodes) {
        return fail(node.line, "has more than " + std::to_string(largestTopologyNodes) +
                                   " nodes, more than a network of the sweep can hold");
      }
      // A refused name is one the builder already holds, which is why the findNode() below is
      // dereferenced untested.
      if (!builder_.addNode(std::string(node.text), node.line)) {
        return fail(node.line, "node " + std::string(node.text) + " is named twice (first on line " +
                                   std::to_string(builder_.nodeLine(*builder_.findNode(node.text))) + ")");
      }
    }
  }

  // LINKS or DEMANDS: the entries up to the ")" that closes the section.
  bool entries(const Token& section, std::vector<Entry>& out) {
    const bool links = section.text == "LINKS";
    const std::string kind = links ? "link " : "demand ";
    std::vector<std::pair<std::string_view, std::size_t>> ids;
    for (;;) {
      if (closed(section)) return false;
      if (peek().text == ")") {
        ++next_;
        break;
      }
      // Must precede name(), which would take the next section's name for an entry id.
      if (nextSectionOpens(false)) return unclosedBefore(section);
      Entry entry{};
      Token id;
      if (!name(section.text, id)) return false;
      entry.id = id.text;
      entry.line = id.line;
      const std::string context = kind + std::string(id.text);
      if (!expect("(", context + " before its two end nodes") || !name(context, entry.source) ||
          !name(context, entry.target) || !expect(")", context + " after its two end nodes")) {
        return false;
      }
      // From here until the clear below, number() can tell a left-out field from a wrong one. Set
      // after the end nodes, whose absence expect() and name() report themselves.
      entryKind_ = kind;
      entrySection_ = section.text;
      double value = 0.0;
      if (links) {
        // Takes the three costs in turn; they must be numbers, but their values are dropped.
        double cost = 0.0;
        if (!number(context, "its pre-installed capacity", value) ||
            !number(context, "its pre-installed capacity cost", cost) ||
            !number(context, "its routing cost", cost) || !number(context, "its setup cost", cost)) {
          return false;
        }
        // Four numbers were just read, so the capacity's token is four back: with next_ at 14 it
        // is token 10. This has to come before modules(), which moves next_ on.
        if (value < 0) return fail(id.line, context + ": the pre-installed capacity " +
                                                std::string(tokens_[next_ - 4].text) + " is negative");
        if (!atEnd() && peek().text == "(" && !modules(context)) return false;
      } else {
        double unit = 0.0;
        if (!number(context, "its routing unit", unit) ||
            !number(context, "its demand value", value)) {
          return false;
        }
        if (value < 0) return fail(id.line, context + ": the demand value " +
                                                std::string(tokens_[next_ - 1].text) + " is negative");
        if (atEnd() || peek().text != "UNLIMITED") {
          double length = 0.0;
          if (!number(context, "its longest path length (a number or UNLIMITED)", length)) return false;
        } else {
          ++next_;
        }
      }
      // Cleared so that the coordinates in a NODES section further down are not taken for fields
      // of this entry.
      entryKind_.clear();
      entry.value = value;
      ids.emplace_back(entry.id, entry.line);
      out.push_back(entry);
    }
    // Repeated ids are looked for only after the closing ")", so an error in a later entry is
    // reported ahead of an earlier repeat. Links and demands are checked apart, so a link and a
    // demand may share an id.
    return uniqueIds(kind, ids);
  }

  bool modules(const std::string& context) {
    const std::size_t open = peek().line;
    ++next_;
    std::size_t count = 0;
    // The ")" is looked for before number() is called; otherwise one on a line of its own would be
    // reported as closing the whole section.
    while (!atEnd() && peek().text != ")") {
      double value = 0.0;
      if (!number(context, count % 2 == 0 ? "a module capacity" : "a module cost", value)) return false;
      ++count;
    }
    if (atEnd()) return fail(lastLine_, context + ": its module list (line " + std::to_string(open) +
                                            ") is not closed by \")\" before the end of the file");
    ++next_;
    // `( 40 10 160 )` holds 3 numbers, a capacity without its cost. An empty list counts 0 and
    // passes.
    if (count % 2 != 0) {
      return fail(open, context + ": module capacities and costs come in pairs, but its list holds " +
                            std::to_string(count) + " numbers");
    }
    return true;
  }

  bool uniqueIds(const std::string& kind, std::vector<std::pair<std::string_view, std::size_t>> ids) {
    std::unordered_map<std::string_view, std::size_t> first;
    for (const auto& [id, line] : ids) {
      // try_emplace leaves the earlier entry in place, so the message can name the line of the
      // first use.
      const auto [place, added] = first.try_emplace(id, line);
      if (!added) {
        return fail(line, kind + std::string(id) + " is named twice (first on line " +
                              std::to_string(place->second) + ")");
      }
    }
    return true;
  }

  // META and ADMISSIBLE_PATHS: passed over up to their closing ")".
  bool skipBalanced(const Token& section) {
    // The opening "(" is already taken, hence 1. For `META ( a ( b ) )` the depth goes 1, 2, 1, 0,
    // and the loop ends behind the last ")".
    std::size_t depth = 1;
    while (depth > 0) {
      if (closed(section)) return false;
      if (peek().text == "(") ++depth;
      if (peek().text == ")") --depth;
      ++next_;
    }
    return true;
  }

  bool endNode(const std::string& context, const Token& node, std::uint32_t& index) {
    const std::optional<std::uint32_t> found = builder_.findNode(node.text);
    if (!found) {
      return fail(node.line, context + " names the node " + std::string(node.text) +
                                 ", which is not in NODES");
    }
    index = *found;
    return true;
  }

  // Runs after the whole token list has been read, so LINKS and DEMANDS may stand ahead of NODES.
  bool resolve() {
    for (const Entry& link : links_) {
      const std::string context = "link " + std::string(link.id);
      std::uint32_t from = 0;
      std::uint32_t to = 0;
      if (!endNode(context, link.source, from) || !endNode(context, link.target, to)) return false;
      builder_.addLink(from, to, link.value, true, link.line, context);
    }
    for (const Entry& demand : demands_) {
      const std::string context = "demand " + std::string(demand.id);
      std::uint32_t source = 0;
      std::uint32_t target = 0;
      if (!endNode(context, demand.source, source) || !endNode(context, demand.target, target)) {
        return false;
      }
      // Dereferenced without a test because entries() sets a value in each entry it stores.
      builder_.addDemand(source, target, *demand.value, demand.line, context);
    }
    return true;
  }

  TopologyBuilder builder_;
  std::vector<Token> tokens_;
  // Index of the next unread token; equal to tokens_.size() at the end of the input.
  std::size_t next_ = 0;
  std::size_t lastLine_ = 1;
  std::vector<Entry> links_;
  std::vector<Entry> demands_;
  // While the numbers of an entry are read: "link " or "demand ", and its section.
  std::string entryKind_;
  // Not cleared with entryKind_, and read only while that is non-empty.
  std::string_view entrySection_;
};

}  // namespace

// Builds a parser for a single use: reading moves through its tokens and nothing rewinds them.
TopologyReading readSndlib(std::string_view text, std::string_view fileName) {
  return SndlibParser(text, fileName).read();
}
