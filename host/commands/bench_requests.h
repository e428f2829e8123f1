// The requests of a bench run and the check that each reply belongs to its
// request.
#ifndef BRIXA_HOST_COMMANDS_BENCH_REQUESTS_H_
#define BRIXA_HOST_COMMANDS_BENCH_REQUESTS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brixa::host {

// The token of a request text that becomes the request's sequence number.
constexpr std::string_view kSequenceToken = "{seq}";

// True when `number` (decimal digits) stands in `text` as a whole number,
// not as a part of a longer run of digits.
bool ContainsWholeNumber(std::string_view text, std::string_view number);

// The given request texts in turn: sequence number 1 is the first text, 2
// the second, and so on round. Safe to use from many threads.
class BenchRequests {
 public:
  explicit BenchRequests(const std::vector<std::string>& texts);

  // The request of a sequence number, {seq} replaced by the number.
  std::string Text(uint64_t seq) const;

  // Whether a reply belongs to the request of a sequence number. For a text
  // with {seq}, a success reply must hold the number as a whole number in
  // its rows (failure replies are counted as failures, not checked); for any
  // other text, the reply must equal the first reply to the same text.
  bool Belongs(uint64_t seq, const std::string& reply);

 private:
  struct Entry {
    std::string text;
    bool numbered;
    std::once_flag first_seen;
    std::string first_reply;
  };
  Entry& EntryOf(uint64_t seq) const;

  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_BENCH_REQUESTS_H_
