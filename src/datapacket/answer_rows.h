// Reads the rows of a query library answer as the library writes them,
// without a parser's tree: each row "<ROW" with its attributes NAME="VALUE"
// and "/>", white space between rows and between attributes. The field
// definitions of METADATA read the same way. Values are
// read as RapidXml's default mode reads them inside the whole document:
// byte for byte, the predefined entity references and character references
// to ASCII decoded.
//
// Anything of another form stops the reading as "not of this form": another
// element name, a comment, text, a child element, a value in single quotes,
// a reference to anything but ASCII or that the parser reads in its own way
// (an unknown name, digits it reads otherwise), a NUL byte. The caller then
// reads the answer with the parser, so this reader never has to decide how
// the parser treats such text.
//
// Ownership and threading: a local value of one function, reading a text
// that outlives it.
#ifndef BRIXA_DATAPACKET_ANSWER_ROWS_H_
#define BRIXA_DATAPACKET_ANSWER_ROWS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brixa {

// White space as the parser reads it between elements and attributes.
bool IsXmlWhiteSpace(char c);

struct AnswerValue {
  // The attribute's name as it stands in the text.
  std::string_view name;
  // The value as the parser would decode it. Lives until the next NextValue.
  std::string_view text;
  // False when the value holds no '&', '<' or '"': it stands in a reply as
  // it is, unescaped.
  bool needsEscape = false;
};

class AnswerRowReader {
 public:
  // `rows`: the text between "<ROWDATA>" and "</ROWDATA". `element`: the
  // name of the elements read, ROW for rows, FIELD for the field
  // definitions in METADATA.
  explicit AnswerRowReader(std::string_view rows, std::string_view element = "ROW")
      : begin_(rows.data()), at_(rows.data()), end_(rows.data() + rows.size()), element_(element) {}
  AnswerRowReader(const AnswerRowReader&) = delete;
  AnswerRowReader& operator=(const AnswerRowReader&) = delete;

  // Moves to the next row; false at the end of the rows or where they are
  // not of this form (Failed then says so). Values of the row before that
  // were not read are skipped.
  bool NextRow();
  // The next value of the current row; false at the row's end or where it is
  // not of this form.
  bool NextValue(AnswerValue* value);
  bool Failed() const { return failed_; }
  // How many bytes of the text have been read.
  std::size_t Consumed() const { return static_cast<std::size_t>(at_ - begin_); }

 private:
  // What stood between the end of the value before (or the element's name)
  // and a value's opening quotation mark, kept by position from the rows
  // read so far: rows of one answer mostly repeat them byte for byte, and
  // a repeated prefix needs no second reading. Kept from the second row on,
  // so that a one-row answer pays nothing for it.
  struct Prefix {
    std::string_view bytes;  // in the text read
    std::size_t nameAt = 0;  // where the attribute's name lies in bytes
    std::size_t nameSize = 0;
  };

  bool Fail();
  void SkipWhiteSpace();
  bool TakeKnownPrefix(const Prefix& prefix, AnswerValue* value);
  void KeepPrefix(const char* start, const char* name, std::size_t nameSize);
  // The value from just past its opening quotation mark.
  bool ReadValueText(AnswerValue* value);
  bool ReadReferencedValue(const char* start, AnswerValue* value);

  const char* begin_;
  const char* at_;
  const char* end_;
  std::string_view element_;
  bool inRow_ = false;
  bool failed_ = false;
  std::string decoded_;  // a value with references, decoded
  std::vector<Prefix> prefixes_;
  std::size_t position_ = 0;  // of the next value in the element
  std::size_t rowsStarted_ = 0;
};

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_ANSWER_ROWS_H_
