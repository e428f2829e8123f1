#include "db/qry_sql.h"
#include "process/process.h"
