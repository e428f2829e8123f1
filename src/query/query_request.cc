/*
 * Turns a request text into a QueryRequest. The text is parsed in place, then the attributes of
 * the first node are read in a fixed order, and the first failed check ends the work. Absent
 * integers count as 0, while an absent name or condition fails the request through Reject, which
 * logs, sets the status and supplies the -1.
 */
#include "query/query_request.h"

#include "log/log.h"
#include "util/decimal_int.h"
#include "query/request_status.h"
#include "datapacket/xml_document.h"

namespace brixa {
namespace {

int32_t Reject(const char* logLine, const char* message) {
  qzWriteError(CQZLog::GetInstance(), "%s", logLine);
  SetRequestError(message);
  return -1;
}

// Absent and non-numeric attributes both give 0, so callers cannot tell them apart; "12ab" gives
// 12.
int32_t IntegerAttribute(const XmlNode& node, const char* name) {
  const XmlAttribute* attribute = node.first_attribute(name);
  return attribute == nullptr ? 0 : ReadDecimalInt(ValueOf(*attribute));
}

// The value of the first attribute called `name` into `value`; false when
// there is none.
bool TextAttribute(const XmlNode& node, const char* name, std::string& value) {
  const XmlAttribute* attribute = node.first_attribute(name);
  if (attribute == nullptr) return false;
  value.assign(ValueOf(*attribute));
  return true;
}

}  // namespace

int32_t ParseQueryRequest(std::string& requestText, QueryRequest& request) {
  // The tree points into requestText, so the text must stay untouched while document lives.
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(requestText.data());
  const XmlNode* root = document == nullptr ? nullptr : document->first_node();
  if (root == nullptr) {
    return Reject("[CInterfaceCtrl::QueryData]传入报文不是格式良好的XML！", "传入报文不是格式良好的XML");
  }
  request.schemaId = IntegerAttribute(*root, "schemaId");
  request.operatorNo = IntegerAttribute(*root, "operatorNo");
  request.combiId = IntegerAttribute(*root, "combiId");
  // Only absence is refused: queryName="" passes with an empty name.
  if (!TextAttribute(*root, "queryName", request.queryName)) {
    return Reject("[CInterfaceCtrl::QueryData]传入报文格式有误，无查询名！", "传入报文格式有误，无查询名");
  }
  if (!TextAttribute(*root, "queryCondition", request.queryCondition)) {
    // The log line has a plain comma after 有误, the reply a full-width one.
    return Reject("[CInterfaceCtrl::QueryData]传入报文格式有误,无查询条件！", "传入报文格式有误，无查询条件");
  }
  return 0;
}

}  // namespace brixa
