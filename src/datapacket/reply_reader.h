// Reads a reply of the plug-in as it writes it, in one pass and in place:
// "<DATAPACKET>", the status element ErrorMsg (code, msg), then, in a reply
// with data, METADATA with a FIELD per column and ROWDATA with a ROW per
// row, and "</DATAPACKET>", white space between the elements. The FIELD and
// ROW elements and the status element are read by the plug-in's own reader
// of the query library's rows (answer_rows.h), so the two share their
// tokenizer and their escapes: a value is what the plug-in's parser would
// read, byte for byte. Texts stay as the reply holds them (GBK).
//
// Anything of another form is "not of the plug-in's form", with a reason:
// the host never meets it from the plug-in, and reads no further.
//
// Ownership and threading: a local value of one function, reading a reply
// that outlives it.
#ifndef BRIXA_DATAPACKET_REPLY_READER_H_
#define BRIXA_DATAPACKET_REPLY_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datapacket/answer_rows.h"

namespace brixa {

struct ReplyField {
  std::string name;
  int32_t type = 0;
  int32_t width = 0;
};

class ReplyReader {
 public:
  explicit ReplyReader(std::string_view reply) : reply_(reply) {}
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Reads up to the rows: the status element and the fields (none in a
  // failure reply). False, with problem(), where the reply is not of the
  // plug-in's form.
  bool ReadHead();
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::vector<ReplyField>& fields() const { return fields_; }

  // Moves to the next row: values() then holds its values by position, one
  // per field (missing ones empty), valid until the next call. False after
  // the last row, and where a row is not of the form (problem() says so).
  bool NextRow();
  const std::vector<std::string_view>& values() const { return values_; }

  // Empty while everything read was of the plug-in's form.
  const std::string& problem() const { return problem_; }

 private:
  bool Fail(std::string_view what);
  void SkipWhiteSpace();
  bool Take(std::string_view text);
  bool ReadStatus();
  bool ReadFields();
  bool FindRows();

  std::string_view reply_;
  std::size_t at_ = 0;
  int32_t code_ = 0;
  std::string message_;
  std::vector<ReplyField> fields_;
  std::optional<AnswerRowReader> rows_;
  std::vector<std::string_view> values_;
  std::vector<std::string> decoded_;  // by position: values with references
  std::string problem_;
};

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_REPLY_READER_H_
