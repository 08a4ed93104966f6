#include "retrieval/html.h"
