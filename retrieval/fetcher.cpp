#include "retrieval/fetcher.h"
