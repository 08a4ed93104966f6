/*
 * Answers questions about a provider by scanning the constant table for its exact name.
 */
#include "core/providers.h"

#include <algorithm>

namespace vornquist {

const Provider* find_provider(std::string_view name) {
    const auto found = std::find_if(PROVIDER_TABLE.begin(), PROVIDER_TABLE.end(),
                                    [name](const Provider& entry) { return entry.name == name; });
    return found == PROVIDER_TABLE.end() ? nullptr : &*found;
}

bool is_keyless_provider(std::string_view name) {
    const Provider* entry = find_provider(name);
    // False also covers names without an entry, so it does not prove that a key is needed.
    return entry != nullptr && !entry->needs_key;
}

}  // namespace vornquist
