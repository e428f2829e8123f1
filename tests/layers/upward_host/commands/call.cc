#include "host/cli/command.h"
#include "host/commands/reply.h"
