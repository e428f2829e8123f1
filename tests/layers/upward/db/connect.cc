#include "query/request.h"
#include "datapacket/result_set.h"
