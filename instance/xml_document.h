#pragma once
// A small, strict reader of XML documents into a tree of elements, enough for GraphML files.
//
// It understands: an optional UTF-8 byte order mark and XML declaration, elements with
// attributes in single or double quotes, character data, comments, CDATA sections, processing
// instructions (skipped), a document type declaration without an internal subset (skipped), the
// five predefined entities and numeric character references (written out as UTF-8). Anything
// else (an internal DTD subset, other entities, a second root element, mismatched tags, text
// outside the root element, UTF-16) is refused with the line where it was found.
//
// Names keep their namespace prefix as written ("y:ShapeNode"); namespaces are not resolved.
// Attribute values get their tabs and line breaks turned into blanks, as XML asks; character
// data is kept as it stands.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::string text;                  // all character data directly inside, concatenated
  std::vector<XmlElement> children;  // in document order
  std::size_t line = 0;              // of the "<" that starts the element, from 1

  // Null when the element has no such attribute.
  const std::string* attribute(std::string_view attributeName) const;
};

struct XmlError {
  std::size_t line = 0;  // from 1
  std::string message;   // what is wrong, without file name or line
};

// Deeper nesting is refused, so that neither reading nor releasing the tree can exhaust the
// stack.
constexpr std::size_t deepestXmlNesting = 256;

// Reads the whole document into `root`. Returns false, with `error` set, when the text is not a
// document this reader understands; `root` is then unspecified.
bool parseXml(std::string_view text, XmlElement& root, XmlError& error);
