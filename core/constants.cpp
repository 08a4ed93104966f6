/*
 * Looks a provider up by exact name among those that need no key.
 */
#include "core/constants.h"

#include <algorithm>

namespace vornquist {

bool is_keyless_provider(std::string_view provider) {
    return std::find(KEYLESS_PROVIDERS.begin(), KEYLESS_PROVIDERS.end(), provider) != KEYLESS_PROVIDERS.end();
}

}  // namespace vornquist
