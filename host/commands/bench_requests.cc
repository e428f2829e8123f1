/*
 * Builds the text of each numbered request and judges whether a reply answers it. Both steps find
 * the entry through EntryOf, so a sequence number leads to the same text each time. The entries
 * are fixed after construction except for the first reply, which call_once guards.
 */
#include "host/commands/bench_requests.h"

#include "host/commands/reply.h"

namespace brixa::host {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string ReplaceAll(std::string text, std::string_view token, const std::string& value) {
  // The search resumes behind the inserted value, so a value that held the token would not be
  // replaced again.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

// The rows of a reply, or all of it when it has none.
std::string_view Rows(std::string_view reply) {
  std::size_t rows = reply.find("<ROWDATA");
  return rows == std::string_view::npos ? reply : reply.substr(rows);
}

}  // namespace

bool ContainsWholeNumber(std::string_view text, std::string_view number) {
  // Looking for 12 in "112 12", the match at 1 follows a digit and is passed over; the one at 4
  // counts.
  for (std::size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    std::size_t end = at + number.size();
    bool starts_run = at == 0 || !IsDigit(text[at - 1]);
    bool ends_run = end == text.size() || !IsDigit(text[end]);
    if (starts_run && ends_run) return true;
  }
  return false;
}

BenchRequests::BenchRequests(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    auto entry = std::make_unique<Entry>();
    entry->text = text;
    entry->numbered = text.find(kSequenceToken) != std::string::npos;
    entries_.push_back(std::move(entry));
  }
}

// Numbers start at 1 and the list must not be empty. With 3 texts, 1 and 4 both give entry 0.
BenchRequests::Entry& BenchRequests::EntryOf(uint64_t seq) const { return *entries_[(seq - 1) % entries_.size()]; }

std::string BenchRequests::Text(uint64_t seq) const {
  const Entry& entry = EntryOf(seq);
  return entry.numbered ? ReplaceAll(entry.text, kSequenceToken, std::to_string(seq)) : entry.text;
}

bool BenchRequests::Belongs(uint64_t seq, const std::string& reply) {
  Entry& entry = EntryOf(seq);
  if (entry.numbered) return IsFailureReply(reply) || ContainsWholeNumber(Rows(reply), std::to_string(seq));
  // Threads arriving together wait here until the first reply is stored; after that it is only
  // read, so the comparison needs no lock.
  std::call_once(entry.first_seen, [&] { entry.first_reply = reply; });
  return reply == entry.first_reply;
}

}  // namespace brixa::host
