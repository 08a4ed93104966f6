#include "core/package.h"
