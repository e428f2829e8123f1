// The db budgets of if-config.xml in the current folder, read with the
// plug-in's own reader of them, for the commands that show them (info,
// check) and serve, which refuses to start on a value the plug-in would
// replace by its default. The plug-in itself still logs such a value and
// runs with the default; the programs stop before it does.
#ifndef BRIXA_HOST_COMMANDS_FOLDER_SETTINGS_H_
#define BRIXA_HOST_COMMANDS_FOLDER_SETTINGS_H_

#include <string>
#include <vector>

#include "db/budgets.h"

namespace brixa::host {

struct FolderSettings {
  std::string path;     // of if-config.xml
  bool has_db = false;  // false: the file cannot be read or has no db section
  DbBudgets budgets;    // the values in force
  std::vector<RefusedBudget> refused;
};

// Reads if-config.xml of the process's current folder, found whatever the
// letter case of its name as the plug-in finds it: call it once the command
// has changed to its --dir folder. Only reads the file; any thread.
FolderSettings ReadFolderSettings();

// One line in English (no line end): the file, the key, the value as the
// file gives it (GBK shown as UTF-8 unless `raw`) and what is allowed.
std::string RefusalLine(const std::string& path, const RefusedBudget& refused, bool raw);

// "db KEY VALUE" lines, one per key of the budget table, in its order.
std::string BudgetLines(const DbBudgets& budgets);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_FOLDER_SETTINGS_H_
