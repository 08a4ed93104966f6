#include "retrieval/crawl.h"
