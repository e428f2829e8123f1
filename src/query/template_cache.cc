/*
 * Serves a template from the kept ones while it is young enough, otherwise from the caller's
 * look-up, whose answer is stored under the time read before it ran.
 */
#include "query/template_cache.h"

#include "platform/platform.h"

namespace brixa {

std::string TemplateCache::Find(const std::string& queryName, int32_t keepSeconds, const Lookup& lookup) {
  if (keepSeconds <= 0) return lookup(queryName);
  Env* env = Env::Current();
  const int64_t now = env->SteadyMilliseconds();
  std::string sql;
  // With now 50000 and keepSeconds 30 the bound is 20000: a template looked up at 20000 is too
  // old, one at 20001 still serves.
  if (FindKept(queryName, now - int64_t{keepSeconds} * 1000, &sql)) return sql;
  sql = lookup(queryName);
  Keep(queryName, sql, now);
  return sql;
}

bool TemplateCache::FindKept(const std::string& queryName, int64_t notBefore, std::string* sql) {
  MutexLock guard(lock_);
  const auto found = kept_.find(queryName);
  if (found == kept_.end() || found->second.lookedUpAt <= notBefore) return false;
  *sql = found->second.sql;
  return true;
}

void TemplateCache::Keep(const std::string& queryName, const std::string& sql, int64_t lookedUpAt) {
  MutexLock guard(lock_);
  if (sql.empty()) {
    kept_.erase(queryName);
  } else {
    kept_[queryName] = Kept{sql, lookedUpAt};
  }
}

}  // namespace brixa
