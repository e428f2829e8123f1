// The request of brixa_query: CInterfaceCtrl::QueryData over the scripted
// query library, which answers the first statement with a template and the
// second with a table. Every reply is the failure reply, or the reply with
// data of the answer that the request's last statement got; every text of
// the query library is given back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "query/interface_ctrl.h"
#include "datapacket/result_set.h"
#include "reply_check.h"

namespace brixa::fuzz {
namespace {

const char kTemplateAnswer[] =
    "<DATAPACKET><METADATA><FIELD attrname=\"vc_sql_template\" fieldtype=\"1\" WIDTH=\"4000\"/></METADATA>"
    "<ROWDATA><ROW vc_sql_template=\"select a.* from t a where a.s=${schemaId} and a.o=${OPERATORNO} and "
    "a.c=${combiId}${condition}\"/></ROWDATA></DATAPACKET>";
const char kTableAnswer[] =
    "<DATAPACKET><METADATA><FIELD attrname=\"id\" fieldtype=\"3\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"40\"/></METADATA>"
    "<ROWDATA><ROW id=\"1\" 名称=\"a&amp;b&lt;c&quot;\"/><ROW id=\"2\"/></ROWDATA></DATAPACKET>";

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  const FuzzQueryLibrary& library = FuzzQueryLibrary::Get();
  library.Reset();
  FuzzHost::Get().Clear();
  library.Script(kTemplateAnswer);
  library.Script(kTableAnswer);
  const std::string reply = brixa::CInterfaceCtrl::QueryData(Bytes(data, size));
  const int32_t statements = library.Statements();
  if (LooksLikeFailureReply(reply)) {
    CheckFailureReply(reply);
  } else if (statements == 0) {
    Fail("a reply with data without a statement");
  } else {
    brixa::ResultSet table;
    if (table.Load(statements == 1 ? kTemplateAnswer : kTableAnswer) != 0) Fail("a scripted answer does not load");
    CheckDataReply(reply, table);
  }
  library.CheckClean();
  return 0;
}
