/*
 * Finds a provider's defaults by scanning the constant table for its exact, case-sensitive name.
 */
#include "core/provider_defaults.h"

#include <algorithm>

namespace vornquist {

const ProviderDefault* find_provider_default(std::string_view provider) {
    const auto found =
        std::find_if(PROVIDER_DEFAULTS.begin(), PROVIDER_DEFAULTS.end(),
                     [provider](const ProviderDefault& entry) { return entry.provider == provider; });
    // Points into the static table, so callers must not free it.
    return found == PROVIDER_DEFAULTS.end() ? nullptr : &*found;
}

}  // namespace vornquist
