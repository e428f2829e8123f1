// The budgets of the db section of if-config.xml: optional keys that bound
// what the host process spends on statements, and how long it keeps a
// looked-up template. The plug-in reads them once,
// at the bootstrap, with the rest of db; brixa-host info reads them with the
// same reader to show the values in force.
//
// The reader knows nothing of the logger: it answers the values and the keys
// it refused, and its callers report them in their own way. Pure; safe on
// any thread.
#ifndef BRIXA_DB_BUDGETS_H_
#define BRIXA_DB_BUDGETS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace brixa {

// The most connection contexts the plug-in opens, so that a mistyped
// poolsize cannot open thousands of database sessions.
constexpr int64_t kMaxPoolSize = 64;
struct DbBudgets {
  int32_t poolsize = 1;  // connection contexts; 1 runs statements one at a time
  int32_t timeout = 0;   // seconds a statement may run, 0 for no limit
  int64_t maxrows = 0;   // rows an answer may hold, 0 for no limit
  int64_t maxbytes = 0;  // bytes an answer may hold, 0 for no limit (on every build)
  // Seconds a template looked up in tcl_querytemplate is kept per query
  // name, 0 for none: every request looks its template up.
  int32_t templatecache = 0;

  // The values in force when the file gives none.
  static DbBudgets Defaults();
  // Any of timeout, maxrows and maxbytes is set.
  bool limited() const { return timeout != 0 || maxrows != 0 || maxbytes != 0; }
};

// A key whose text is not a decimal integer within its range: the default
// stands in for it.
struct RefusedBudget {
  std::string key;
  std::string text;  // as the file gives it
  int64_t lowest;
  int64_t highest;
  int64_t fallback;  // the default that is used instead
};

// One key of the budget table with its value in a DbBudgets and the range
// the reader accepts, in the table's order.
struct BudgetSetting {
  std::string key;
  int64_t value;
  int64_t lowest;
  int64_t highest;
};
std::vector<BudgetSetting> BudgetSettings(const DbBudgets& budgets);

// The budgets of `db` (a child element of the document's first element):
// each key that is missing takes its default, and so does each key whose text
// is not a decimal integer (ASCII white space around it allowed) within its
// range; those are appended to *refused. Other children of db are ignored.
DbBudgets ReadDbBudgets(const ConfigDocument& document, const XmlNode* db, std::vector<RefusedBudget>* refused);

// The same from the file at `path`, which is only read. False when the file
// cannot be read or has no db section; *budgets is then the defaults.
bool ReadDbBudgetsFile(const std::string& path, DbBudgets* budgets, std::vector<RefusedBudget>* refused);

}  // namespace brixa

#endif  // BRIXA_DB_BUDGETS_H_
