#include "db/budgets.h"
#include "db/qry_sql.h"
#include "host/commands/reply.h"
#include "platform/platform.h"
