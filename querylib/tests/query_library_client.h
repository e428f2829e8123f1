// The query library as its callers see it: libqrydll.so loaded by path, the
// entry points bound by name with the types of brixa/query_library.h, and
// answers read by column position.
#ifndef BRIXA_QUERYLIB_TESTS_QUERY_LIBRARY_CLIENT_H_
#define BRIXA_QUERYLIB_TESTS_QUERY_LIBRARY_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "brixa/query_library.h"

namespace brixa::querylib::testing {

struct QueryLibrary {
  ConnectDbFn connectDb;
  FetchSqlFn fetchSql;
  DeletePFn deleteP;
  DisConnectDbFn disConnectDb;
  ReLinkDbFn reLinkDb;
  SetLimitsFn setLimits;
};

// The answer of a statement without result columns.
inline constexpr char kEmptyPacket[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<DATAPACKET>\n<METADATA>\n</METADATA>\n<ROWDATA>\n</ROWDATA>\n"
    "</DATAPACKET>";

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Loaded on first use; the test fails when a name is missing.
const QueryLibrary& Qrydll();
// Any exported name; null when there is none.
void* QrydllSymbol(const char* name);

// The codes after which callers reconnect.
bool IsLostConnectionCode(int32_t code);

struct Answer {
  int32_t code;
  bool has_text;
  std::string text;  // the DATAPACKET or the message
};
// fetchSql, with the text copied and given back through deleteP.
Answer Fetch(int32_t context, const std::string& sql);
// fetchSql of a statement that must succeed (the test fails otherwise): its
// DATAPACKET.
std::string FetchPacket(int32_t context, const std::string& sql);

// Inserts the GBK text "中文名称" into the table names(id integer, name
// varchar(20)) that the caller made, and expects it back whole under the
// GBK column name "名称", with the declared width.
void ExpectGbkTextReadsBack(int32_t context);

struct Connected {
  int32_t index;
  std::string message;  // the error area
};
// connectDb with a zero-filled area of 1024 bytes.
Connected Connect(const std::string& dbname, const std::string& user = "", const std::string& password = "");

struct Relinked {
  int32_t code;
  std::string message;  // the error area
};
// reLinkDb with a zero-filled area of 256 bytes.
Relinked Relink(int32_t context);

struct Field {
  std::string name;
  int32_t type;
  int32_t width;
};
struct Packet {
  std::vector<Field> fields;
  std::vector<std::string> row_names;   // the attribute names of the first row
  std::vector<std::vector<std::string>> rows;  // values by position
};
// Parses a DATAPACKET with RapidXml in its default mode; rows are read by
// attribute position.
Packet Parse(const std::string& text);
// The first value of the only row of an answer that must succeed (the test
// fails otherwise), or "<no single value>".
std::string SingleValue(const Answer& answer);

struct ExpectedField {
  int32_t type;
  int32_t width;
  std::string value;  // of the packet's only row
};
// Expects a packet of one row, field by field.
void ExpectFields(const std::vector<ExpectedField>& expected, const Packet& packet);

}  // namespace brixa::querylib::testing

#endif  // BRIXA_QUERYLIB_TESTS_QUERY_LIBRARY_CLIENT_H_
