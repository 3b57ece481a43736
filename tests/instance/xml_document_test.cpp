// The XML reader under the GraphML reader: what it keeps of a document, and where it stops.

#include "instance/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds small literal documents to parseXml and checks either the resulting XmlElement tree or the
// line and message left in XmlError. Accepted input shows what reaches the tree and how text is
// decoded; refused input pins the exact wording, so rewording a parser message breaks these tests.
// Line numbers start at 1.
TEST(XmlDocument, KeepsElementsAttributesAndTextWithTheirLines) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE graphml SYSTEM \"graphml.dtd\">\n"
      "<!-- a <comment> -->\n"
      "<root a='x &lt;&gt;&amp;&quot;&apos;' b=\"line\n"
      "break\tand tab\">\n"
      "  <?editor keep?>\n"
      "  <leaf>caf&#233; &#x4E2D;<![CDATA[<raw> & ]]>end</leaf>\n"
      "  <empty/>\n"
      "</root>\n"
      "<!-- after -->\n";
  XmlElement root;
  XmlError error;
  ASSERT_TRUE(parseXml(text, root, error)) << error.line << ": " << error.message;
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.line, 4u);
  ASSERT_NE(root.attribute("a"), nullptr);
  EXPECT_EQ(*root.attribute("a"), "x <>&\"'");
  // The newline and the tab inside the value each turn into one blank.
  EXPECT_EQ(*root.attribute("b"), "line break and tab");
  EXPECT_EQ(root.attribute("c"), nullptr);
  // The processing instruction between the tags adds no child.
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].name, "leaf");
  EXPECT_EQ(root.children[0].line, 7u);
  // Character references become UTF-8, so 233 gives C3 A9, while the CDATA part keeps its < and &
  // undecoded. The pieces join into one text.
  EXPECT_EQ(root.children[0].text, "caf\xC3\xA9 \xE4\xB8\xAD<raw> & end");
  EXPECT_EQ(root.children[1].name, "empty");
  EXPECT_EQ(root.children[1].line, 8u);
  EXPECT_TRUE(root.children[1].children.empty());
}

TEST(XmlDocument, RefusesWhatItDoesNotReadWithItsLine) {
  struct Case {
    std::string text;
    std::size_t line;
    std::string message;
  };
  const Case cases[] = {
      {"<a>\n&#0;</a>", 2, "\"&#0;\" is no valid character reference"},
      {"<a>&#xD800;</a>", 1, "\"&#xD800;\" is no valid character reference"},
      {"<a>\n<b></a>", 2, "</a> closes <b> of line 2"},
      {"text\n<a/>", 1, "text \"text <a/>\" before the first element"},
      {"<a/>\ntrailing", 2, "text \"trailing\" after the root element"},
      {"<a>\n<?xml version=\"1.0\"?></a>", 2, "an XML declaration that is not at the start of the file"},
      {"<a>\n<![CDATA[open</a>", 2, "a CDATA section is not closed by \"]]>\" before the end of the file"},
      {"<a>\n<!ENTITY x></a>", 2, "markup \"<!ENTITY x><\" that an element may not hold"},
      {"<a\n b=\"1\"c=\"2\"/>", 2, "expected a blank, \">\" or \"/>\" in <a>"},
      {"<a\n b=\"1\"\n<c/>", 3, "expected an attribute name or \">\" in <a>, found \"<\""},
      {"<a b=\"x<y\"/>", 1, "a \"<\" inside an attribute value"},
      {"<1a/>", 1, "expected an element name after \"<\", found \"1\""},
      {"", 1, "holds no element: it is not an XML document"},
  };
  for (const Case& c : cases) {
    // Fresh objects per case keep an earlier message from satisfying a later check.
    XmlElement root;
    XmlError error;
    EXPECT_FALSE(parseXml(c.text, root, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(XmlDocument, RefusesNestingDeeperThanItsLimit) {
  std::string deep;
  // The <= opens one element more than the limit. None is closed, so the depth must be refused
  // before the missing end tags are noticed.
  for (std::size_t k = 0; k <= deepestXmlNesting; ++k) deep += "<e>";
  XmlElement root;
  XmlError error;
  EXPECT_FALSE(parseXml(deep, root, error));
  // The number is spelled out here, so a change to deepestXmlNesting needs this text changed too.
  EXPECT_EQ(error.message, "elements nested more than 256 deep");

  std::string allowed;
  // Exactly the limit, properly closed, must pass; root and error are reused after the failed
  // parse.
  for (std::size_t k = 0; k < deepestXmlNesting; ++k) allowed += "<e>";
  for (std::size_t k = 0; k < deepestXmlNesting; ++k) allowed += "</e>";
  EXPECT_TRUE(parseXml(allowed, root, error)) << error.message;
}

}  // namespace
