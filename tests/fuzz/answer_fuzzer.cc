// A query library answer: ResultSet::Load, held against a plain reading of
// RapidXml's tree, then the reply that CInterfaceCtrl::BuildDataPacket
// writes from it: the failure reply exactly when the answer cannot be read,
// else the whole table, value by value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "query/interface_ctrl.h"
#include "datapacket/result_set.h"
#include "reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  FuzzHost::Get().Clear();
  const std::string answer = Bytes(data, size);
  const PlainTable expected = ReadPlainTable(answer);
  brixa::ResultSet table;
  if ((table.Load(answer) == 0) != expected.readable) Fail("Load and the plain reading disagree on readability");
  if (expected.readable) CheckSameTable(table, expected);
  const std::string reply = brixa::CInterfaceCtrl::BuildDataPacket(answer);
  if (expected.readable) {
    CheckDataReply(reply, table);
  } else if (reply != std::string("<DATAPACKET><ErrorMsg code=\"-1\" msg=\"") +
                          brixa::CInterfaceCtrl::kUnreadableAnswerMessage + "\"/></DATAPACKET>") {
    Fail("an unreadable answer without the failure reply");
  }
  return 0;
}
