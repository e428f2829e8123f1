// Limits that every XML text of the system is held to before RapidXml
// parses it: requests, query library answers and if-config.xml.
//
// RapidXml descends one level of recursion per level of element nesting, so
// a deep enough text would overflow a host thread's stack (1 MiB by default
// on Windows). The pre-scan follows the text as the parser will, without
// recursion, and refuses a text nested deeper than kMaxXmlDepth. It also
// refuses a character reference to U+0000 (&#0;, &#x0;, ...), which XML
// forbids and which would put a NUL byte into a value: a reply holding one
// is cut short where the host copies it as a C string, and a configuration
// rewritten with one cannot be read again.
#ifndef BRIXA_UTIL_XML_LIMITS_H_
#define BRIXA_UTIL_XML_LIMITS_H_

namespace brixa {

// The deepest element nesting accepted; the document element is at depth 1.
// Requests, answers and if-config.xml need a few levels. The parser takes
// up to 200 bytes of stack a level, the printer of the configuration's
// write-back over 1 KiB in a debug build with the sanitizers, where 1,000
// levels overflow a 1 MiB stack; 256 levels leave a wide margin in every
// build.
inline constexpr int kMaxXmlDepth = 256;

// False when the zero-terminated `text` nests elements deeper than
// kMaxXmlDepth or holds a character reference to U+0000 where RapidXml
// decodes references (attribute values and element text), before the point
// where RapidXml would reject it. Reads the text once, without recursion;
// changes nothing.
bool XmlWithinLimits(const char* text);

}  // namespace brixa

#endif  // BRIXA_UTIL_XML_LIMITS_H_
