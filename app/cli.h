#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vornquist {

// What the desktop's keyring holds for a provider: its key, none, or why it could not be read.
struct RememberedKey {
    std::optional<std::string> key;
    std::string failure;  // empty when the keyring answered
};

using KeyringReader = std::function<RememberedKey(const std::string& provider)>;

// vornquist-cli: the run pipeline without a window, for scheduled jobs, scripts and remote machines.
// The options fill the same form as the window, the same checks run, and the log lines come out on
// standard output exactly as the window's console shows them. Takes the program's own arguments and
// returns its exit status. `keyring` reads the key for --keyring; without one, --keyring fails.
int run_cli(int argc, char** argv, const KeyringReader& keyring = {});

}  // namespace vornquist
