// Parsing XML text in place with RapidXml in its default mode, with the
// parse error turned into a result: callers on the request path never see an
// exception from the parser.
//
// Before it parses, ParseXmlInPlace runs the pre-scan of util/xml_limits.h,
// so a text nested too deep for a host thread's stack or holding a
// reference to U+0000 is refused as not well-formed.
#ifndef BRIXA_DATAPACKET_XML_DOCUMENT_H_
#define BRIXA_DATAPACKET_XML_DOCUMENT_H_

#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string_view>

#include "util/xml_limits.h"

namespace brixa {

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;


// Parses the zero-terminated `text`, which the parser changes: names and
// values are decoded where they stand and the tree points into `text`, so
// `text` must outlive the document. Null when the text is not well-formed or
// not XmlWithinLimits (then `text` is unchanged).
// The document lives on the heap: it holds a 64 KiB memory pool, too big for
// the stack of a host thread.
std::unique_ptr<XmlDocument> ParseXmlInPlace(char* text);

// True when the name of the node or attribute is exactly `name`, byte for
// byte.
bool HasName(const rapidxml::xml_base<char>& item, std::string_view name);

// The value of a node or attribute as a view into the parsed text.
std::string_view ValueOf(const rapidxml::xml_base<char>& item);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_XML_DOCUMENT_H_
