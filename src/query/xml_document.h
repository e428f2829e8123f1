// Parsing XML text in place with RapidXml in its default mode, with the
// parse error turned into a result: callers on the request path never see an
// exception from the parser.
#ifndef BRIXA_QUERY_XML_DOCUMENT_H_
#define BRIXA_QUERY_XML_DOCUMENT_H_

#include <memory>
#include <string_view>

#include <rapidxml/rapidxml.hpp>

namespace brixa {

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

// Parses the zero-terminated `text`, which the parser changes: names and
// values are decoded where they stand and the tree points into `text`, so
// `text` must outlive the document. Null when the text is not well-formed.
// The document lives on the heap: it holds a 64 KiB memory pool, too big for
// the stack of a host thread.
std::unique_ptr<XmlDocument> ParseXmlInPlace(char* text);

// True when the name of the node or attribute is exactly `name`, byte for
// byte.
bool HasName(const rapidxml::xml_base<char>& item, std::string_view name);

// The value of a node or attribute as a view into the parsed text.
std::string_view ValueOf(const rapidxml::xml_base<char>& item);

}  // namespace brixa

#endif  // BRIXA_QUERY_XML_DOCUMENT_H_
