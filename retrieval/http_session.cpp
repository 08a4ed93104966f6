#include "retrieval/http_session.h"
