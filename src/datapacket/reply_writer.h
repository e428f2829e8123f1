// The DATAPACKET reply with data, as brixa_query's callers receive it:
//   <DATAPACKET>
//   <ErrorMsg code="0" msg="正常"/>
//   <METADATA>
//   <FIELD attrname="ID" fieldtype="1" WIDTH="10"/>
//   </METADATA>
//   <ROWDATA>
//   <ROW ID="1" />
//   </ROWDATA>
//   </DATAPACKET>
// Lines end with a line feed alone, the last one with nothing. Field names
// are upper-cased (ASCII letters only); the field line's name and every row
// value are escaped, row attribute names are written as they are.
#ifndef BRIXA_DATAPACKET_REPLY_WRITER_H_
#define BRIXA_DATAPACKET_REPLY_WRITER_H_

#include <string>
#include <string_view>

#include "datapacket/result_set.h"

namespace brixa {

// The reply for `table` with `statusElement` as its second line. Writes
// every row from 1 to RowCount whatever the current row, and leaves the
// table unchanged. The reply is measured first and written into one buffer
// of exactly its size.
std::string WriteDataPacket(std::string_view statusElement, const ResultSet& table);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_REPLY_WRITER_H_
