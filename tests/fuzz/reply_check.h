// The properties of a reply of brixa_query, checked against the table that
// the query library's answer holds, and a plain reading of that table
// straight from RapidXml's tree to hold ResultSet::Load against.
#ifndef BRIXA_TESTS_FUZZ_REPLY_CHECK_H_
#define BRIXA_TESTS_FUZZ_REPLY_CHECK_H_

#include <string>
#include <vector>

#include "datapacket/result_set.h"

namespace brixa::fuzz {

// True when `reply` begins as the failure reply does.
bool LooksLikeFailureReply(const std::string& reply);

// Fails unless `reply` is exactly <DATAPACKET><ErrorMsg code="-1"
// msg="..."/></DATAPACKET> with the message escaped.
void CheckFailureReply(const std::string& reply);

// Fails unless `reply` is, line by line, the reply with data of `table`:
// the normal status, one field line per field and one row line per row with
// every upper-cased name and escaped value in place, and nothing else.
void CheckDataReply(const std::string& reply, ResultSet& table);

// An answer's table as the format describes it, read from the document that
// ParseXmlInPlace gives: the first node's first METADATA and ROWDATA
// children, a field per child of METADATA, a row per child of ROWDATA with
// its attribute values by position. `readable` is false where Load must fail.
struct PlainTable {
  bool readable = false;
  std::vector<FieldDef> fields;
  std::vector<std::vector<std::string>> rows;
};
PlainTable ReadPlainTable(const std::string& answer);

// Fails unless the loaded table holds what the plain reading found.
void CheckSameTable(ResultSet& table, const PlainTable& expected);

}  // namespace brixa::fuzz

#endif  // BRIXA_TESTS_FUZZ_REPLY_CHECK_H_
