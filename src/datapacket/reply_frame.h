// The texts of a reply with data that do not depend on the values, made
// once per reply: the reply up to its "<ROWDATA>" line, the pieces of a row
// line around its values, and the tail. Both reply writers (from a result
// set, and straight from the query library's answer) build on it, so their
// replies cannot differ outside the values.
//
// A row line is piece 0, the first value, piece 1, the second value, ...,
// the last value, then the last piece: "<ROW NAME=\"" before the first
// value, "\" NAME=\"" before each other, "\" />\n" after the last
// ("<ROW />\n" for a table without fields). Field names are upper-cased
// (ASCII letters only) in both places; the field line's name is escaped,
// the row's attribute name is not.
#ifndef BRIXA_DATAPACKET_REPLY_FRAME_H_
#define BRIXA_DATAPACKET_REPLY_FRAME_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "datapacket/result_set.h"

namespace brixa {

inline constexpr std::string_view kReplyTail = "</ROWDATA>\n</DATAPACKET>";

struct ReplyFrame {
  std::string head;
  std::string rowText;                 // every piece, one after the other
  std::vector<std::size_t> pieceEnds;  // where each piece ends in rowText

  std::string_view Piece(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : pieceEnds[index - 1];
    return std::string_view(rowText.data() + start, pieceEnds[index] - start);
  }
};

ReplyFrame MakeReplyFrame(std::string_view statusElement, const std::vector<FieldDef>& fields);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_REPLY_FRAME_H_
