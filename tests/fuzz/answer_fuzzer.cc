// A query library answer: ResultSet::Load, held against a plain reading of
// RapidXml's tree; the one-pass reply and first value, where they answer,
// held against those of the result set; then the reply that
// CInterfaceCtrl::BuildDataPacket writes from it: the failure reply exactly
// when the answer cannot be read, else the whole table, value by value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "query/interface_ctrl.h"
#include "datapacket/reply_writer.h"
#include "datapacket/reply_from_answer.h"
#include "datapacket/result_set.h"
#include "reply_check.h"

namespace {

void CheckOnePassReading(const std::string& answer, brixa::ResultSet& table, bool readable) {
  using brixa::fuzz::Fail;
  constexpr char kStatus[] = "<ErrorMsg code=\"0\" msg=\"x\"/>";
  std::string reply;
  if (brixa::WriteReplyFromAnswer(kStatus, answer, &reply)) {
    if (!readable) Fail("a one-pass reply for an unreadable answer");
    if (reply != brixa::WriteDataPacket(kStatus, table)) Fail("the one-pass reply differs from the result set's");
  }
  std::string first;
  if (brixa::ReadFirstValue(answer, &first)) {
    if (!readable) Fail("a first value of an unreadable answer");
    table.SetCurrentRow(1);
    const brixa::ResultCell* cell = table.RowCount() == 0 ? nullptr : table.CellAt(0);
    if (first != (cell != nullptr ? cell->value : std::string())) Fail("the first value differs from the result set's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  FuzzHost::Get().Clear();
  const std::string answer = Bytes(data, size);
  const PlainTable expected = ReadPlainTable(answer);
  brixa::ResultSet table;
  if ((table.Load(answer) == 0) != expected.readable) Fail("Load and the plain reading disagree on readability");
  if (expected.readable) CheckSameTable(table, expected);
  CheckOnePassReading(answer, table, expected.readable);
  const std::string reply = brixa::CInterfaceCtrl::BuildDataPacket(answer);
  if (expected.readable) {
    CheckDataReply(reply, table);
  } else if (reply != std::string("<DATAPACKET><ErrorMsg code=\"-1\" msg=\"") +
                          brixa::CInterfaceCtrl::kUnreadableAnswerMessage + "\"/></DATAPACKET>") {
    Fail("an unreadable answer without the failure reply");
  }
  return 0;
}
