/*
 * Starts the command-line program and hands run_cli a callback that reads the desktop's keyring
 * when keyring support is built in, and none otherwise.
 */
#include "app/cli.h"

#if VORNQUIST_KEYRING
#include "ui/keyring.h"
#include "ui/text_conversion.h"
#endif

int main(int argc, char** argv) {
#if VORNQUIST_KEYRING
    return vornquist::run_cli(argc, argv, [](const std::string& provider) {
        const vornquist::KeyringAnswer answer = vornquist::read_from_keyring_now(provider);
        vornquist::RememberedKey remembered;
        if (answer.outcome == vornquist::KeyringAnswer::Outcome::done) {
            remembered.key = vornquist::std_text(answer.key);
        } else if (answer.outcome == vornquist::KeyringAnswer::Outcome::failed) {
            remembered.failure = vornquist::std_text(answer.reason);
        }
        // For an outcome that is neither done nor failed, both fields stay empty: no key, no
        // failure.
        return remembered;
    });
#else
    return vornquist::run_cli(argc, argv);
#endif
}
