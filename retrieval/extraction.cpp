#include "retrieval/extraction.h"
