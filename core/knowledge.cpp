#include "core/knowledge.h"
