#include "query/interface_ctrl.h"

#include <charconv>
#include <iterator>
#include <string_view>

#include "brixa/failure_texts.h"
#include "db/db_settings.h"
#include "db/qry_sql.h"
#include "log/log.h"
#include "datapacket/reply_writer.h"
#include "query/request_status.h"
#include "query/template_cache.h"
#include "query/template_lookup.h"
#include "datapacket/reply_from_answer.h"
#include "datapacket/result_set.h"
#include "util/strings.h"

namespace brixa {

// failureReply is filled only when the result is -1; after 0 the caller goes on with request.
int32_t CInterfaceCtrl::AcceptRequest(std::string& requestText, QueryRequest& request, std::string& failureReply) {
  ResetRequestStatus();
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]:传入的查询报文=%s", requestText.c_str());
  if (ParseQueryRequest(requestText, request) != 0) {
    failureReply = BuildFailureReply();
    return -1;
  }
  return 0;
}

namespace {

// What "${combiId}" becomes without a positive combination id: the column
// itself, so that the template's comparison holds for every row.
constexpr char kAnyCombination[] = "a.l_basecombi_id";

std::string_view Decimal(char (&digits)[12], int32_t value) {
  return std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + 12, value).ptr - digits));
}

// The template with each placeholder filled where it stands, in one pass
// from left to right: a value is never read again, so the caller's
// condition reaches the statement as it was written, and no value can make
// a placeholder of the text around it (none holds "$", "{" or "}").
std::string FilledTemplate(const std::string& sql, int32_t schemaId, int32_t operatorNo, int32_t combiId,
                           const std::string& condition) {
  char schema[12], operatorDigits[12], combi[12];
  const std::string andCondition = condition.empty() ? std::string() : " and " + condition;
  const Replacement placeholders[] = {
      {"${schemaId}", Decimal(schema, schemaId)},
      {"${operatorNo}", Decimal(operatorDigits, operatorNo)},
      {"${combiId}", combiId > 0 ? Decimal(combi, combiId) : std::string_view(kAnyCombination)},
      {"${condition}", andCondition},
  };
  return ReplaceEachNoCase(sql, placeholders, std::size(placeholders));
}

// The templates kept for the db key templatecache. Never destroyed: host
// threads may still answer requests while the process exits.
TemplateCache& KeptTemplates() {
  static TemplateCache* cache = new TemplateCache;
  return *cache;
}

}  // namespace

namespace {

// One context for both statements of the request: the pool is taken once.
int32_t FetchAnswer(const QueryRequest& request, std::string& answer) {
  HeldContext held;
  std::string sql;
  if (CInterfaceCtrl::GetQuerySql(request.queryName, sql, request.schemaId, request.operatorNo, request.combiId,
                                  request.queryCondition) != 0) {
    return -1;
  }
  return CInterfaceCtrl::RunQuery(answer, sql);
}

}  // namespace

std::string CInterfaceCtrl::QueryData(std::string requestText) {
  RequestStatusScope status;
  QueryRequest request;
  std::string reply;
  if (AcceptRequest(requestText, request, reply) != 0) return reply;
  std::string answer;
  if (FetchAnswer(request, answer) != 0) return BuildFailureReply();
  return BuildDataPacket(answer);
}

std::string CInterfaceCtrl::GetSqlTemplate(std::string queryName) {
  const std::string sql = TemplateLookupSql(queryName);
  std::string answer;
  if (CQrySQL::GetInstance()->Execute(sql, &answer) != 0) {
    qzWriteError(CQZLog::GetInstance(), "%s%s\nSQL=%s", std::string(failure_texts::kTemplateLookupFailed).c_str(),
                 answer.c_str(), sql.c_str());
    return std::string();
  }
  std::string value;
  if (ReadFirstValue(answer, &value)) return value;
  ResultSet table;
  if (table.Load(answer) != 0 || table.RowCount() == 0) return std::string();
  const ResultCell* cell = table.CellAt(0);
  return cell != nullptr ? cell->value : std::string();
}

int32_t CInterfaceCtrl::GetQuerySql(const std::string& queryName, std::string& querySql, int32_t schemaId,
                                    int32_t operatorNo, int32_t combiId, const std::string& condition) {
  if (queryName == kInstantQueryName) {
    querySql = condition;
    qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::GetQuerySql]即时查询sql=%s！", querySql.c_str());
    return 0;
  }
  std::string sql =
      KeptTemplates().Find(queryName, DbSettings::GetInstance().budgets.templatecache, &CInterfaceCtrl::GetSqlTemplate);
  if (sql.empty()) {
    qzWriteError(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]不支持查询名：%s", queryName.c_str());
    SetRequestError(std::string(failure_texts::kNoTemplate) + queryName);
    querySql.clear();
    return -1;
  }
  querySql = FilledTemplate(sql, schemaId, operatorNo, combiId, condition);
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::GetQuerySql]AQuerySql%s=%s", queryName.c_str(),
               querySql.c_str());
  return 0;
}

int32_t CInterfaceCtrl::RunQuery(std::string& answer, const std::string& querySql) {
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]查询SQL=%s", querySql.c_str());
  if (CQrySQL::GetInstance()->Execute(querySql, &answer) != 0) {
    qzWriteError(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]查询失败，SQL：%s", querySql.c_str());
    qzWriteError(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]查询失败，错误消息：%s", answer.c_str());
    SetRequestError(std::string(failure_texts::kQueryFailed) + answer);
    return -1;
  }
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]查询返回=%s", answer.c_str());
  return 0;
}

std::string CInterfaceCtrl::BuildDataPacket(std::string_view answer) {
  std::string reply;
  // The direct conversion is tried first. If it declines, the answer is loaded into a table and
  // written from there, and only an answer that cannot be loaded either becomes a failure reply.
  if (!WriteReplyFromAnswer(BuildStatusElement(), answer, &reply)) {
    ResultSet table;
    if (table.Load(answer) != 0) {
      qzWriteError(CQZLog::GetInstance(), "%s", kUnreadableAnswerLogLine);
      SetRequestError(kUnreadableAnswerMessage);
      return BuildFailureReply();
    }
    reply = WriteDataPacket(BuildStatusElement(), table);
  }
  // The length is passed along because a string_view need not end in a NUL.
  qzWriteDebug(CQZLog::GetInstance(), "[CInterfaceCtrl::QueryData]返回结果：%.*s", static_cast<int>(answer.size()),
               answer.data());
  return reply;
}

}  // namespace brixa
