// Writing a byte string as the value of an attribute delimited by quotation
// marks: '&', '<' and '"' become their predefined entity references, every
// other byte (GBK included) is kept. Pure, safe on any thread.
#ifndef BRIXA_DATAPACKET_XML_ESCAPE_H_
#define BRIXA_DATAPACKET_XML_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brixa {

// The number of bytes AppendXmlEscaped appends for `text`, so that a writer
// can reserve its whole output before it writes.
std::size_t XmlEscapedSize(std::string_view text);

void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_XML_ESCAPE_H_
