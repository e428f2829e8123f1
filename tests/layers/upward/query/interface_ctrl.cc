#include "db/qry_sql.h"
