#include "retrieval/scrape.h"
