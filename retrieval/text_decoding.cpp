#include "retrieval/text_decoding.h"
