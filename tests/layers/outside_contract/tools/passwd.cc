#include "config/cipher.h"
#include "config/des.h"
