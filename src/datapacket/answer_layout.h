// Where the rows of a query library answer lie, and its fields, read
// without parsing the rows: the library writes its rows between the first
// "<ROWDATA>" and the last "</ROWDATA" of the text. The rest of the document
// (the document element, METADATA and an empty ROWDATA) is parsed on its own;
// RapidXml reads from left to right, so it reads there exactly as it would
// in the whole text.
//
// Pure, safe on any thread.
#ifndef BRIXA_DATAPACKET_ANSWER_LAYOUT_H_
#define BRIXA_DATAPACKET_ANSWER_LAYOUT_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "datapacket/result_set.h"
#include "datapacket/xml_document.h"

namespace brixa {

struct AnswerLayout {
  std::vector<FieldDef> fields;  // one per child node of METADATA
  std::size_t rowsBegin = 0;     // the rows are text[rowsBegin, rowsEnd)
  std::size_t rowsEnd = 0;
};

// True with *layout filled when `text` has that form and its ROWDATA is the
// one the whole document's reading takes (the first ROWDATA child of the
// first node). False otherwise: only the whole text then decides how it
// reads.
bool ReadAnswerLayout(std::string_view text, AnswerLayout* layout);

// The first reading ReadAnswerLayout tries, and the fast one: true only for
// an answer exactly as the query library writes it (brixa/answer_texts.h),
// read in one pass without a parser. Where anything differs, the parse of
// the text with its rows cut out decides.
bool ReadLibraryLayout(std::string_view text, AnswerLayout* layout);

// The METADATA and ROWDATA children of a document's first node; null where
// there is none.
struct TableNodes {
  const XmlNode* metadata = nullptr;
  const XmlNode* rowdata = nullptr;
};
TableNodes FindTableNodes(const XmlDocument* document);

// A field per child node of METADATA, also text or CDATA, which has no
// attributes: attrname, fieldtype and WIDTH, a later attribute of the same
// name winning.
std::vector<FieldDef> ReadFieldDefs(const XmlNode& metadata);

// The number of child nodes of every kind.
std::size_t CountChildren(const XmlNode& parent);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_ANSWER_LAYOUT_H_
