#include "datapacket/reply_writer.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "brixa/xml_escape.h"
#include "datapacket/reply_frame.h"

namespace brixa {
namespace {

// The size of the reply, and which rows hold a value that needs escaping:
// the other rows are copied as they are.
struct ReplyPlan {
  std::size_t size = 0;
  std::vector<bool> escapedRows;  // by row number - 1
};

ReplyPlan PlanReply(const ReplyFrame& frame, const ResultSet& table) {
  ReplyPlan plan;
  // A row line uses each piece once, so rowText counts once per row and the loop adds the values.
  // With ID as the only field the pieces take 9 + 5 = 14 bytes, and the value A&B adds 7, making
  // 21.
  plan.size = frame.head.size() + frame.rowText.size() * table.RowCount() + kReplyTail.size();
  plan.escapedRows.resize(table.RowCount());
  for (uint32_t row = 1; row <= table.RowCount(); ++row) {
    std::size_t raw = 0;
    std::size_t escaped = 0;
    for (uint32_t field = 0; field < table.FieldCount(); ++field) {
      const std::string_view value = table.ValueAt(row, field);
      raw += value.size();
      escaped += XmlEscapedSize(value);
    }
    plan.size += escaped;
    // Escaping never shortens a value, so equal sums mean that no value in the row changes.
    plan.escapedRows[row - 1] = escaped != raw;
  }
  return plan;
}

// Copies into a reply that already has its planned size.
class ReplyFiller {
 public:
  explicit ReplyFiller(char* out) : out_(out) {}
  void Put(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  void PutEscaped(std::string_view text) {
    std::string escaped;
    AppendXmlEscaped(escaped, text);
    Put(escaped);
  }

 private:
  char* out_;
};

void PutRow(ReplyFiller& out, const ReplyFrame& frame, const ResultSet& table, uint32_t row, bool escaped) {
  for (uint32_t field = 0; field < table.FieldCount(); ++field) {
    out.Put(frame.Piece(field));
    if (escaped) {
      out.PutEscaped(table.ValueAt(row, field));
    } else {
      out.Put(table.ValueAt(row, field));
    }
  }
  // Without fields this is piece 0 and the whole row line.
  out.Put(frame.Piece(table.FieldCount()));
}

}  // namespace

std::string WriteDataPacket(std::string_view statusElement, const ResultSet& table) {
  const ReplyFrame frame = MakeReplyFrame(statusElement, table.Fields());
  const ReplyPlan plan = PlanReply(frame, table);
  std::string reply(plan.size, '\0');
  ReplyFiller out(reply.data());
  out.Put(frame.head);
  for (uint32_t row = 1; row <= table.RowCount(); ++row) PutRow(out, frame, table, row, plan.escapedRows[row - 1]);
  out.Put(kReplyTail);
  return reply;
}

}  // namespace brixa
