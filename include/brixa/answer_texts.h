// The fixed texts of the query library's DATAPACKET answers: the head before
// the FIELD elements, the end of the fields before the ROW elements, and the
// tail after them. The query library writes exactly these; the plug-in reads
// an answer that holds them byte for byte in one pass and parses any other,
// so a text that changed here on one side only would cost every answer the
// slower reading. ASCII, the same in GBK; constants only.
#ifndef BRIXA_ANSWER_TEXTS_H_
#define BRIXA_ANSWER_TEXTS_H_

#include <string_view>

namespace brixa::answer_texts {

inline constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<DATAPACKET>\n<METADATA>\n";
inline constexpr std::string_view kFieldsEnd = "</METADATA>\n<ROWDATA>\n";
inline constexpr std::string_view kTail = "</ROWDATA>\n</DATAPACKET>";

}  // namespace brixa::answer_texts

#endif  // BRIXA_ANSWER_TEXTS_H_
