#pragma once

#include <functional>
#include <string>

#include <QString>

class QObject;

namespace vornquist {

// The API keys in the desktop's keyring (the Secret Service that GNOME Keyring and KWallet provide),
// one entry per provider, filed under the program's name. Nothing ever falls back to a plain file:
// when no keyring answers, the call fails and says why.
struct KeyringAnswer {
    enum class Outcome { done, not_found, failed };
    Outcome outcome = Outcome::failed;
    QString key;     // what a read found
    QString reason;  // the keyring's own words, when it failed
};

using KeyringDone = std::function<void(const KeyringAnswer&)>;

// Each call returns at once; `done` runs later on the thread of `context` (whose event loop must run),
// and not at all once `context` is gone.
void read_from_keyring(const QString& provider, QObject* context, KeyringDone done);
void store_in_keyring(const QString& provider, const QString& key, QObject* context, KeyringDone done);
void delete_from_keyring(const QString& provider, QObject* context, KeyringDone done);

// Reads the entry of `provider` and waits for the answer: for the command line, which has no event
// loop of its own. Makes the application object the keyring needs when none exists.
KeyringAnswer read_from_keyring_now(const std::string& provider);

}  // namespace vornquist
