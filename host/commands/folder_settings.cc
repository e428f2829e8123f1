/*
 * Reads the db budgets of the current folder's settings file and words them as text, one line for
 * each refused value and one for each budget in force. It prints nothing itself, so each command
 * chooses the stream and exit status.
 */
#include "host/commands/folder_settings.h"

#include "host/cli/charset.h"
#include "config/config_file.h"
#include "platform/platform.h"

namespace brixa::host {

// The path is filled in even when has_db ends up false, so callers can still name the file in
// their message.
FolderSettings ReadFolderSettings() {
  FolderSettings settings;
  settings.path = ConfigFilePath(Env::Default()->CurrentDirectory());
  settings.has_db = ReadDbBudgetsFile(settings.path, &settings.budgets, &settings.refused);
  return settings;
}

std::string RefusalLine(const std::string& path, const RefusedBudget& refused, bool raw) {
  return path + ": db " + refused.key + " \"" + FromPluginOrKeep(refused.text, raw) +
         "\" is not accepted: a decimal integer from " + std::to_string(refused.lowest) + " to " +
         std::to_string(refused.highest) + " is allowed (the plug-in would use " + std::to_string(refused.fallback) +
         " instead)";
}

std::string BudgetLines(const DbBudgets& budgets) {
  std::string lines;
  for (const BudgetSetting& setting : BudgetSettings(budgets)) {
    lines += "db " + setting.key + " " + std::to_string(setting.value) + "\n";
  }
  return lines;
}

}  // namespace brixa::host
