#include "host/commands/reply.h"
