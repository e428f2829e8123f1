// The templates of tcl_querytemplate kept per query name for the seconds of
// the db key templatecache, so that a request need not look its template up
// again: an operator's change of the table shows within that many seconds
// (or at once after a restart). A name without a template is never kept:
// it is looked up again by every request, and names that no template has
// cannot fill the cache. With 0 seconds nothing is kept.
//
// Threading: any number of host threads call Find at once; one lock guards
// the kept templates and is never held while a look-up runs (two threads
// that miss the same name both look it up, and the later one's is kept).
// The clock is Env::Current()'s steady clock, which tests replace.
#ifndef BRIXA_QUERY_TEMPLATE_CACHE_H_
#define BRIXA_QUERY_TEMPLATE_CACHE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "brixa/thread_annotations.h"

namespace brixa {

class TemplateCache {
 public:
  // Answers a query name's template, empty when it has none.
  using Lookup = std::function<std::string(const std::string& queryName)>;

  // The template of `queryName`: the one kept when it was looked up less
  // than `keepSeconds` ago, otherwise what `lookup` answers, kept when it is
  // not empty (an empty answer drops what was kept).
  std::string Find(const std::string& queryName, int32_t keepSeconds, const Lookup& lookup);

 private:
  struct Kept {
    std::string sql;
    int64_t lookedUpAt = 0;  // Env's steady milliseconds
  };

  bool FindKept(const std::string& queryName, int64_t notBefore, std::string* sql) EXCLUDES(lock_);
  void Keep(const std::string& queryName, const std::string& sql, int64_t lookedUpAt) EXCLUDES(lock_);

  Mutex lock_;
  std::unordered_map<std::string, Kept> kept_ GUARDED_BY(lock_);
};

}  // namespace brixa

#endif  // BRIXA_QUERY_TEMPLATE_CACHE_H_
