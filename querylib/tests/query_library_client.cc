/*
 * Turns the library's C-style entry points into calls that return C++ values, and its XML answers
 * into rows and fields a test can compare. Library loads the shared object, Bind looks each name
 * up through QrydllSymbol, and Qrydll keeps the resulting pointers for Connect, Fetch and Relink.
 * A context comes from Connect and is then passed to the others; Parse reads the text Fetch
 * copied, and the Expect helpers and SingleValue check the result. Problems are recorded as test
 * failures, so the helpers belong inside a running test.
 */
#include "query_library_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <rapidxml/rapidxml.hpp>

#include "platform/platform.h"

namespace brixa::querylib::testing {
namespace {

// Loads once and never unloads. A failed load is kept too: later calls get the same null without
// another try, and only the first test to call records the failure.
void* Library() {
  static void* library = [] {
    std::string error;
    void* loaded = Env::Default()->LoadSharedLibrary(QRYDLL_PATH, &error);
    if (loaded == nullptr) ADD_FAILURE() << "cannot load " << QRYDLL_PATH << ": " << error;
    return loaded;
  }();
  return library;
}

// Fn must match the exported function's real signature, as the cast checks nothing. A missing name
// gives a null pointer, which must not be called.
template <typename Fn>
Fn Bind(const char* name) {
  void* symbol = QrydllSymbol(name);
  if (symbol == nullptr) ADD_FAILURE() << "libqrydll.so lacks " << name;
  return reinterpret_cast<Fn>(symbol);
}

// -1 marks a missing attribute, apart from 0, which is a real width for a column holding only a
// null.
int32_t ReadInteger(const rapidxml::xml_node<>* node, const char* name) {
  const rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
  return attribute != nullptr ? std::atoi(attribute->value()) : -1;
}

}  // namespace

void* QrydllSymbol(const char* name) {
  void* library = Library();
  return library != nullptr ? Env::Default()->FindSymbol(library, name) : nullptr;
}

const QueryLibrary& Qrydll() {
  static const QueryLibrary library{Bind<ConnectDbFn>("connectDb"), Bind<FetchSqlFn>("fetchSql"),
                                    Bind<DeletePFn>("deleteP"), Bind<DisConnectDbFn>("disConnectDb"),
                                    Bind<ReLinkDbFn>("reLinkDb"),
                                    Bind<SetLimitsFn>("setLimits")};
  return library;
}

// Compares whole codes, not ranges, so a cancelled query such as -21057 does not count as lost.
bool IsLostConnectionCode(int32_t code) {
  return code == -28 || code == -1012 || code == -3113 || code == -3114 || code == -28500;
}

Answer Fetch(int32_t context, const std::string& sql) {
  char* text = nullptr;
  // Braces evaluate their items left to right, so fetchSql has set text before the second item
  // tests it. Parentheses would not promise that order.
  Answer answer{Qrydll().fetchSql(context, sql.c_str(), &text), text != nullptr, ""};
  if (text != nullptr) {
    answer.text = text;
    // Error messages are given back as well as packets, and only after the copy above.
    EXPECT_EQ(0, Qrydll().deleteP(text));
  }
  return answer;
}

std::string FetchPacket(int32_t context, const std::string& sql) {
  Answer answer = Fetch(context, sql);
  EXPECT_EQ(0, answer.code) << sql << ": " << answer.text;
  return answer.text;
}

void ExpectGbkTextReadsBack(int32_t context) {
  EXPECT_EQ(kEmptyPacket, FetchPacket(context, "insert into names values (1, '中文名称')"));
  Packet packet = Parse(FetchPacket(context, "select name as \"名称\" from names"));
  ASSERT_EQ(1u, packet.fields.size());
  EXPECT_EQ("名称", packet.fields[0].name);
  // The declared length, not the 8 bytes the value takes in GBK.
  EXPECT_EQ(20, packet.fields[0].width);
  ASSERT_EQ(1u, packet.rows.size());
  EXPECT_EQ("中文名称", packet.rows[0][0]);
  // The row attribute does not carry the column's name: it has four underscores, as many as the
  // bytes of 名称 in GBK. Only attrname keeps the text, so values are matched to fields by position.
  EXPECT_EQ("F____", packet.row_names[0]);
}

// The zero-filled area reads as an empty message when the library writes nothing. A context of
// zero or more is the caller's to disconnect.
Connected Connect(const std::string& dbname, const std::string& user, const std::string& password) {
  char area[1024] = {};
  int32_t index = Qrydll().connectDb(dbname.c_str(), user.c_str(), password.c_str(), area, sizeof area);
  return {index, area};
}

Relinked Relink(int32_t context) {
  char area[256] = {};
  int32_t code = Qrydll().reLinkDb(context, area, sizeof area);
  return {code, area};
}

Packet Parse(const std::string& text) {
  // RapidXml parses in place: it writes into the text and needs a terminating zero, hence a copy
  // of its own. Nodes point into this buffer, so everything returned is copied out as strings.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> document;
  document.parse<0>(buffer.data());
  Packet packet;
  // The default mode skips the XML declaration, so the first node is the DATAPACKET. An empty text
  // has no node and gives an empty packet.
  const rapidxml::xml_node<>* root = document.first_node();
  if (root == nullptr) return packet;
  if (const rapidxml::xml_node<>* metadata = root->first_node("METADATA")) {
    for (auto* field = metadata->first_node(); field != nullptr; field = field->next_sibling()) {
      const rapidxml::xml_attribute<>* name = field->first_attribute("attrname");
      packet.fields.push_back({name != nullptr ? name->value() : "", ReadInteger(field, "fieldtype"),
                               ReadInteger(field, "WIDTH")});
    }
  }
  if (const rapidxml::xml_node<>* rowdata = root->first_node("ROWDATA")) {
    for (auto* row = rowdata->first_node(); row != nullptr; row = row->next_sibling()) {
      std::vector<std::string> values;
      for (auto* attribute = row->first_attribute(); attribute != nullptr; attribute = attribute->next_attribute()) {
        values.emplace_back(attribute->value(), attribute->value_size());
        // rows stays empty until the first row is complete, so the names are taken from that row
        // alone.
        if (packet.rows.empty()) packet.row_names.push_back(attribute->name());
      }
      packet.rows.push_back(std::move(values));
    }
  }
  return packet;
}

}  // namespace brixa::querylib::testing

namespace brixa::querylib::testing {

std::string SingleValue(const Answer& answer) {
  EXPECT_EQ(0, answer.code) << answer.text;
  Packet packet = Parse(answer.text);
  // Further columns are ignored. The placeholder makes a comparison fail visibly where there is no
  // value to index.
  return packet.rows.size() == 1 && !packet.rows[0].empty() ? packet.rows[0][0] : "<no single value>";
}

void ExpectFields(const std::vector<ExpectedField>& expected, const Packet& packet) {
  ASSERT_EQ(expected.size(), packet.fields.size());
  ASSERT_EQ(1u, packet.rows.size());
  // Values are read at the field's index, so the row needs an attribute for each field, nulls
  // included.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].type, packet.fields[i].type) << packet.fields[i].name;
    EXPECT_EQ(expected[i].width, packet.fields[i].width) << packet.fields[i].name;
    EXPECT_EQ(expected[i].value, packet.rows[0][i]) << packet.fields[i].name;
  }
}

}  // namespace brixa::querylib::testing
