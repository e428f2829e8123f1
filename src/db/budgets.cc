#include "db/budgets.h"

#include <limits>
#include <string_view>

namespace brixa {
namespace {

// One key of the table: its name, its range and where its value goes.
struct BudgetKey {
  const char* name;
  int64_t lowest;
  int64_t highest;
  int64_t DbBudgets::*wide;   // set for the 64-bit values
  int32_t DbBudgets::*narrow;  // set for the 32-bit values
};

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

const BudgetKey kKeys[] = {
    {"poolsize", 1, kMaxPoolSize, nullptr, &DbBudgets::poolsize},
    {"timeout", 0, kInt32Max, nullptr, &DbBudgets::timeout},
    {"maxrows", 0, kInt64Max, &DbBudgets::maxrows, nullptr},
    {"maxbytes", 0, kInt64Max, &DbBudgets::maxbytes, nullptr},
    {"templatecache", 0, kInt32Max, nullptr, &DbBudgets::templatecache},
};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only, at least one, no sign, within [lowest, highest].
bool ParseInRange(std::string_view text, int64_t lowest, int64_t highest, int64_t* value) {
  text = Trimmed(text);
  if (text.empty()) return false;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before multiplying, so number never passes highest or overflows. With highest 64,
    // "65" is refused because 6 > (64 - 5) / 10 = 5, while "64" passes.
    if (number > (highest - digit) / 10) return false;
    number = number * 10 + digit;
  }
  // Checked after the last digit because a prefix may be too low: "05" for poolsize passes through
  // 0 but ends at 5.
  if (number < lowest) return false;
  *value = number;
  return true;
}

int64_t Get(const DbBudgets& budgets, const BudgetKey& key) {
  return key.wide != nullptr ? budgets.*key.wide : budgets.*key.narrow;
}

void Set(DbBudgets* budgets, const BudgetKey& key, int64_t value) {
  if (key.wide != nullptr) {
    budgets->*key.wide = value;
  } else {
    budgets->*key.narrow = static_cast<int32_t>(value);
  }
}

}  // namespace

DbBudgets DbBudgets::Defaults() { return DbBudgets(); }

DbBudgets ReadDbBudgets(const ConfigDocument& document, const XmlNode* db, std::vector<RefusedBudget>* refused) {
  DbBudgets budgets = DbBudgets::Defaults();
  for (const BudgetKey& key : kKeys) {
    const XmlNode* element = document.Child(db, key.name);
    if (element == nullptr) continue;
    const std::string text = ElementText(element);
    int64_t value = 0;
    if (ParseInRange(text, key.lowest, key.highest, &value)) {
      Set(&budgets, key, value);
    } else {
      // Set has not run for this key, so Get still reads its default.
      refused->push_back({key.name, text, key.lowest, key.highest, Get(budgets, key)});
    }
  }
  return budgets;
}

std::vector<BudgetSetting> BudgetSettings(const DbBudgets& budgets) {
  std::vector<BudgetSetting> settings;
  for (const BudgetKey& key : kKeys) settings.push_back({key.name, Get(budgets, key), key.lowest, key.highest});
  return settings;
}

bool ReadDbBudgetsFile(const std::string& path, DbBudgets* budgets, std::vector<RefusedBudget>* refused) {
  ConfigDocument document;
  const XmlNode* db = document.Load(path) ? document.Child(document.FirstElement(), "db") : nullptr;
  *budgets = db != nullptr ? ReadDbBudgets(document, db, refused) : DbBudgets::Defaults();
  return db != nullptr;
}

}  // namespace brixa
