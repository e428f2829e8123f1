/*
 * Writes a result table as a DATAPACKET text: the status element, one line for each field, then
 * one line for each row. The same templates run over two sinks, first to count the bytes and then
 * to append them, so a change to the layout reaches both passes. A table without rows still gets
 * its field lines and an empty row section.
 */
#include "query/datapacket_writer.h"

#include <cstddef>
#include <vector>

#include "query/xml_escape.h"
#include "util/strings.h"

namespace brixa {
namespace {

// The writer runs twice over the same lines: once into a MeasuringSink to
// learn the reply's size, once into an AppendingSink to write it.
class MeasuringSink {
 public:
  void Put(std::string_view text) { size_ += text.size(); }
  // Has to count what AppendXmlEscaped will append for the same text, or the reserved size is off.
  void PutEscaped(std::string_view text) { size_ += XmlEscapedSize(text); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

class AppendingSink {
 public:
  explicit AppendingSink(std::string& out) : out_(out) {}
  void Put(std::string_view text) { out_.append(text); }
  void PutEscaped(std::string_view text) { AppendXmlEscaped(out_, text); }

 private:
  // Refers to the caller's string, which must outlive the sink.
  std::string& out_;
};

template <class Sink>
void PutFieldLine(Sink& sink, const std::string& upperName, const FieldDef& field) {
  sink.Put("<FIELD attrname=\"");
  sink.PutEscaped(upperName);
  sink.Put("\" fieldtype=\"");
  sink.Put(IntToStr(field.fieldType));
  sink.Put("\" WIDTH=\"");
  sink.Put(IntToStr(field.width));
  sink.Put("\"/>\n");
}

template <class Sink>
void PutRowLine(Sink& sink, const std::vector<std::string>& upperNames, const ResultSet& table, uint32_t row) {
  sink.Put("<ROW ");
  for (uint32_t field = 0; field < upperNames.size(); ++field) {
    sink.Put(upperNames[field]);
    sink.Put("=\"");
    sink.PutEscaped(table.ValueAt(row, field));
    sink.Put("\" ");
  }
  sink.Put("/>\n");
}

template <class Sink>
void PutDataPacket(Sink& sink, std::string_view statusElement, const std::vector<std::string>& upperNames,
                   const ResultSet& table) {
  sink.Put("<DATAPACKET>\n");
  sink.Put(statusElement);
  sink.Put("\n<METADATA>\n");
  for (uint32_t field = 0; field < upperNames.size(); ++field) {
    PutFieldLine(sink, upperNames[field], table.FieldAt(field));
  }
  sink.Put("</METADATA>\n<ROWDATA>\n");
  // Rows are numbered from 1 and fields from 0: three rows are read as 1, 2 and 3.
  for (uint32_t row = 1; row <= table.RowCount(); ++row) PutRowLine(sink, upperNames, table, row);
  sink.Put("</ROWDATA>\n</DATAPACKET>");
}

}  // namespace

std::string WriteDataPacket(std::string_view statusElement, const ResultSet& table) {
  // Converted once here, since both passes and every row use the names again.
  std::vector<std::string> upperNames;
  upperNames.reserve(table.FieldCount());
  for (uint32_t field = 0; field < table.FieldCount(); ++field) {
    upperNames.push_back(ToUpper(table.FieldAt(field).name));
  }
  MeasuringSink measure;
  PutDataPacket(measure, statusElement, upperNames, table);
  std::string reply;
  reply.reserve(measure.size());
  AppendingSink append(reply);
  PutDataPacket(append, statusElement, upperNames, table);
  return reply;
}

}  // namespace brixa
