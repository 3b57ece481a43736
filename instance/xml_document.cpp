/*
 * Parses XML text into a tree of elements with their attributes, text and children. One forward
 * pass goes through the prolog, the root element and the epilog, all sharing a position and a line
 * counter. A step that fails records its line and message and returns false, and its callers pass
 * that false straight up, so the first error is the one reported. Nested elements are kept on an
 * explicit stack instead of being read by recursion. After a failure the tree may be partly
 * filled.
 */
#include "instance/xml_document.h"

#include <charconv>
#include <cstdint>

// The pointer leads into the element itself, so it holds only while the attributes stay unchanged.
// A null result tells a missing attribute from one with an empty value.
const std::string* XmlElement::attribute(std::string_view attributeName) const {
  for (const auto& [name, value] : attributes) {
    if (name == attributeName) return &value;
  }
  return nullptr;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c) {
  // A plain char may be signed, so the cast is needed for the comparison with 0x80. Bytes from
  // there up belong to multi-byte UTF-8 characters and are accepted in names without being
  // decoded.
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || byte >= 0x80;
}

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Expects a code point that reference() has already checked. For example, 0xE9 takes the two-byte
// branch and becomes C3 A9, and 0x20AC takes the three-byte one and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 40;
  std::string out = "\"";
  for (char c : text.substr(0, shown)) {
    // Line breaks and tabs turn into blanks so that a quoted piece of the file cannot split a
    // message over several lines.
    out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return out + (text.size() > shown ? "...\"" : "\"");
}

class XmlParser {
 public:
  explicit XmlParser(std::string_view text) : text_(text) {}

  bool parse(XmlElement& root, XmlError& error) {
    // The order is fixed by the short circuit: each step starts at the position where the one
    // before it stopped.
    if (!prolog() || !element(root) || !epilog()) {
      error = error_;
      return false;
    }
    return true;
  }

 private:
  bool fail(std::string message) { return failAt(line_, std::move(message)); }
  bool failAt(std::size_t line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  bool startsWith(std::string_view prefix) const {
    return text_.substr(pos_, prefix.size()) == prefix;
  }
  // Moves on by `count` characters, counting the line breaks passed over.
  void advance(std::size_t count) {
    // The end is clamped, so a count that is too large stops at the end of the text. Code that
    // changes pos_ directly does so only over characters that are no line breaks; otherwise line_
    // would fall behind.
    const std::size_t end = std::min(text_.size(), pos_ + count);
    for (; pos_ < end; ++pos_) {
      if (text_[pos_] == '\n') ++line_;
    }
  }
  void skipBlanks() {
    while (!atEnd() && isBlank(text_[pos_])) advance(1);
  }
  // Moves past the next `terminator`; false, with the message naming `what`, when there is none.
  bool skipPast(std::string_view terminator, std::string_view what) {
    const std::size_t startLine = line_;
    const std::size_t found = text_.find(terminator, pos_);
    if (found == std::string_view::npos) {
      return failAt(startLine, std::string(what) + " is not closed by \"" +
                                   std::string(terminator) + "\" before the end of the file");
    }
    advance(found + terminator.size() - pos_);
    return true;
  }

  bool prolog() {
    // The byte order mark goes first, as the declaration test below expects "<?xml" at the current
    // position.
    if (startsWith("\xEF\xBB\xBF")) pos_ += 3;
    if (startsWith("\xFE\xFF") || startsWith("\xFF\xFE")) {
      return fail("is UTF-16 encoded; only UTF-8 (or ASCII) files are read");
    }
    // The blank after "<?xml" is what marks the declaration; without that test, an instruction
    // such as "<?xml-stylesheet" would be taken for one.
    if (startsWith("<?xml") && pos_ + 5 < text_.size() && isBlank(text_[pos_ + 5])) {
      if (!skipPast("?>", "the XML declaration")) return false;
    }
    for (;;) {
      skipBlanks();
      if (atEnd()) return fail("holds no element: it is not an XML document");
      if (startsWith("<!--")) {
        if (!skipPast("-->", "a comment")) return false;
      } else if (startsWith("<?")) {
        if (!processingInstruction()) return false;
      } else if (startsWith("<!DOCTYPE")) {
        if (!doctype()) return false;
      } else if (text_[pos_] == '<') {
        // Stops on the "<" without consuming it, because startTag() steps over that character
        // itself.
        return true;
      } else {
        return fail("text " + quoted(text_.substr(pos_)) + " before the first element");
      }
    }
  }

  bool epilog() {
    for (;;) {
      skipBlanks();
      if (atEnd()) return true;
      if (startsWith("<!--")) {
        if (!skipPast("-->", "a comment")) return false;
      } else if (startsWith("<?")) {
        if (!processingInstruction()) return false;
      } else if (text_[pos_] == '<') {
        return fail("a second root element: an XML document has only one");
      } else {
        return fail("text " + quoted(text_.substr(pos_)) + " after the root element");
      }
    }
  }

  bool processingInstruction() {
    if (startsWith("<?xml") && pos_ + 5 < text_.size() && isBlank(text_[pos_ + 5])) {
      return fail("an XML declaration that is not at the start of the file");
    }
    return skipPast("?>", "a processing instruction");
  }

  bool doctype() {
    const std::size_t startLine = line_;
    const std::size_t close = text_.find('>', pos_);
    const std::size_t subset = text_.find('[', pos_);
    // Only a "[" ahead of the first ">" opens an internal subset; one further on belongs to later
    // content and must not cause a refusal.
    if (subset != std::string_view::npos && (close == std::string_view::npos || subset < close)) {
      return fail("a document type declaration with an internal subset, which is not read");
    }
    if (close == std::string_view::npos) {
      return failAt(startLine,
                    "the document type declaration is not closed before the end of the file");
    }
    advance(close + 1 - pos_);
    return true;
  }

  // Replaces what `out` held, and on failure leaves the position where it was. A colon counts as
  // an ordinary name character, so "a:b" comes back as one name.
  bool name(std::string& out, std::string_view what) {
    if (atEnd() || !isNameStart(text_[pos_])) {
      return fail("expected " + std::string(what) + ", found " +
                  (atEnd() ? std::string("the end of the file") : quoted(text_.substr(pos_, 1))));
    }
    const std::size_t start = pos_;
    while (!atEnd() && isNameChar(text_[pos_])) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // After the "&": a predefined entity or a character reference, appended to `out`.
  bool reference(std::string& out) {
    const std::size_t semicolon = text_.find(';', pos_);
    const std::size_t longest = 12;
    // Limiting the distance to the semicolon keeps a stray "&" from pairing up with a ";" far
    // along in the text and being reported as a huge unknown entity.
    if (semicolon == std::string_view::npos || semicolon - pos_ > longest) {
      return fail("a \"&\" that starts no entity (write \"&amp;\" for the character itself)");
    }
    const std::string_view entity = text_.substr(pos_, semicolon - pos_);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() >= 2 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      // "#x41" leaves the digits "41", read in base 16, and "#65" leaves "65", read in base 10;
      // both give the letter A.
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t codePoint = 0;
      const auto [end, status] =
          std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
      // Parsing must use up all the digits, so "#12z" fails. Zero, the surrogates D800 to DFFF and
      // values above 10FFFF are refused too, which leaves appendUtf8() only code points it can
      // encode.
      const bool valid = !digits.empty() && status == std::errc{} &&
                         end == digits.data() + digits.size() && codePoint != 0 &&
                         codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
      if (!valid) return fail("\"&" + std::string(entity) + ";\" is no valid character reference");
      appendUtf8(out, codePoint);
    } else {
      return fail("the entity \"&" + std::string(entity) +
                  ";\" is not one of XML's five (lt, gt, amp, quot, apos)");
    }
    pos_ = semicolon + 1;
    return true;
  }

  bool attributeValue(std::string& out) {
    if (atEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return fail("an attribute value must stand in quotes");
    }
    const char quote = text_[pos_];
    const std::size_t startLine = line_;
    ++pos_;
    for (;;) {
      if (atEnd()) return failAt(startLine, "an attribute value is not closed before the end of the file");
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '<') return fail("a \"<\" inside an attribute value");
      if (c == '&') {
        ++pos_;
        // The character a reference stands for goes straight into the value and is not looked at
        // again, so "&quot;" does not end the value and "&lt;" is allowed where a plain "<" is
        // not.
        if (!reference(out)) return false;
        continue;
      }
      // A tab or line break typed in the value becomes a blank, whereas one written as a
      // reference, such as "&#10;", is kept by the branch above.
      out += isBlank(c) ? ' ' : c;
      advance(1);
    }
  }

  // At "<" of a start tag: reads the element with everything inside it.
  bool element(XmlElement& root) {
    // Holds the chain from the root to the innermost open element. Text and children go to the
    // last entry, and an end tag has to match that entry's name.
    std::vector<XmlElement*> open;
    if (!startTag(root)) return false;
    if (!selfClosed_) open.push_back(&root);
    while (!open.empty()) {
      XmlElement& current = *open.back();
      if (atEnd()) {
        return failAt(current.line, "<" + current.name + "> is not closed before the end of the file");
      }
      const char c = text_[pos_];
      if (c == '&') {
        ++pos_;
        if (!reference(current.text)) return false;
      } else if (c != '<') {
        const std::size_t next = text_.find_first_of("<&", pos_);
        const std::size_t end = next == std::string_view::npos ? text_.size() : next;
        // All pieces of text directly inside an element join into one string: <p>a<b/>c</p> gives
        // p the text "ac", and the place of the child between them is not kept.
        current.text.append(text_.substr(pos_, end - pos_));
        advance(end - pos_);
      } else if (startsWith("<!--")) {
        if (!skipPast("-->", "a comment")) return false;
      } else if (startsWith("<![CDATA[")) {
        const std::size_t startLine = line_;
        // The 9 is the length of "<![CDATA[". What follows is copied as it stands up to "]]>", so
        // "&" and "<" have no special meaning there.
        const std::size_t close = text_.find("]]>", pos_ + 9);
        if (close == std::string_view::npos) {
          return failAt(startLine, "a CDATA section is not closed by \"]]>\" before the end of the file");
        }
        current.text.append(text_.substr(pos_ + 9, close - pos_ - 9));
        advance(close + 3 - pos_);
      } else if (startsWith("<?")) {
        if (!processingInstruction()) return false;
      } else if (startsWith("<!")) {
        return fail("markup " + quoted(text_.substr(pos_, 12)) + " that an element may not hold");
      } else if (startsWith("</")) {
        pos_ += 2;
        std::string closing;
        if (!name(closing, "the name of an end tag")) return false;
        skipBlanks();
        if (atEnd() || text_[pos_] != '>') return fail("the end tag </" + closing + " is not closed by \">\"");
        ++pos_;
        if (closing != current.name) {
          return fail("</" + closing + "> closes <" + current.name + "> of line " +
                      std::to_string(current.line));
        }
        open.pop_back();
      } else {
        // The root counts as one level, and the test comes before the child is added, so at the
        // limit even a self-closing child is refused.
        if (open.size() >= deepestXmlNesting) {
          return fail("elements nested more than " + std::to_string(deepestXmlNesting) + " deep");
        }
        // A child is added only while its parent is the last open element, so no pointer in `open`
        // refers to an earlier sibling, which may move when the children grow.
        current.children.emplace_back();
        XmlElement& child = current.children.back();
        if (!startTag(child)) return false;
        if (!selfClosed_) open.push_back(&child);
      }
    }
    return true;
  }

  // At "<": the name and attributes, up to and including ">" or "/>".
  bool startTag(XmlElement& element) {
    // Taken before anything is read, so messages about an unclosed or mismatched element name the
    // line where its tag starts.
    element.line = line_;
    ++pos_;
    if (!name(element.name, "an element name after \"<\"")) return false;
    for (;;) {
      const std::size_t before = pos_;
      skipBlanks();
      if (atEnd()) {
        return failAt(element.line, "the start tag <" + element.name + " is not closed before the end of the file");
      }
      if (startsWith("/>")) {
        pos_ += 2;
        selfClosed_ = true;
        return true;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        selfClosed_ = false;
        return true;
      }
      // An unchanged position means no blank came before the next attribute, so a="1"b="2" is
      // refused. Both tag endings are tested earlier because they need no blank.
      if (pos_ == before) return fail("expected a blank, \">\" or \"/>\" in <" + element.name + ">");
      std::string attributeName;
      if (!name(attributeName, "an attribute name or \">\" in <" + element.name + ">")) return false;
      skipBlanks();
      if (atEnd() || text_[pos_] != '=') {
        return fail("the attribute " + attributeName + " of <" + element.name + "> has no \"=\"");
      }
      ++pos_;
      skipBlanks();
      std::string value;
      if (!attributeValue(value)) return false;
      // Checked before the attribute is stored, since attribute() would otherwise find the new
      // entry itself.
      if (element.attribute(attributeName) != nullptr) {
        return fail("<" + element.name + "> has the attribute " + attributeName + " twice");
      }
      element.attributes.emplace_back(std::move(attributeName), std::move(value));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Set by startTag() when it succeeds and read by element() right after; the next start tag
  // overwrites it.
  bool selfClosed_ = false;
  XmlError error_;
};

}  // namespace

bool parseXml(std::string_view text, XmlElement& root, XmlError& error) {
  // The parser appends to text, attributes and children, so anything left in the root from an
  // earlier use would mix with the new document.
  root = XmlElement{};
  return XmlParser(text).parse(root, error);
}
