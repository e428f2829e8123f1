#include "host/cli/charset.h"
#include "platform/platform.h"
