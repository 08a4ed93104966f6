/*
 * Reads, writes and deletes each make a QtKeychain job and hand it to one shared starter, which
 * sets the common options and turns the finished job into a `KeyringAnswer` for the callback. The
 * blocking read is built on the asynchronous one by running a local event loop until the callback
 * has fired.
 */
#include "ui/keyring.h"

#include <memory>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <qt6keychain/keychain.h>

#include "core/constants.h"
#include "ui/text_conversion.h"

namespace vornquist {

namespace {

// A missing entry is kept apart from a failure, so a caller can tell "no key stored" from "the
// keyring did not answer". `key` is passed on only on success.
KeyringAnswer answer_of(const QKeychain::Job& job, QString key) {
    switch (job.error()) {
        case QKeychain::NoError:
            return {KeyringAnswer::Outcome::done, std::move(key), {}};
        case QKeychain::EntryNotFound:
            return {KeyringAnswer::Outcome::not_found, {}, {}};
        default:
            return {KeyringAnswer::Outcome::failed, {}, job.errorString()};
    }
}

// Starts `job`, which deletes itself once `done` has had its answer.
template <typename Job>
void start(Job* job, const QString& provider, QObject* context, KeyringDone done) {
    job->setAutoDelete(true);
    // Never QtKeychain's plain-file stand-in: without a keyring the key is kept nowhere.
    job->setInsecureFallback(false);
    job->setKey(provider);
    // `context` bounds the connection: once it is destroyed, Qt drops the callback, so `done` may
    // capture things that live as long as `context`.
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job* ended) {
                         const auto* own = static_cast<Job*>(ended);
                         if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
                             done(answer_of(*own, own->textData()));
                         } else {
                             done(answer_of(*own, {}));
                         }
                     });
    job->start();
}

QString service() {
    return qt_text(APP_NAME);
}

}  // namespace

void read_from_keyring(const QString& provider, QObject* context, KeyringDone done) {
    start(new QKeychain::ReadPasswordJob(service()), provider, context, std::move(done));
}

void store_in_keyring(const QString& provider, const QString& key, QObject* context, KeyringDone done) {
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setTextData(key);
    start(job, provider, context, std::move(done));
}

void delete_from_keyring(const QString& provider, QObject* context, KeyringDone done) {
    start(new QKeychain::DeletePasswordJob(service()), provider, context, std::move(done));
}

KeyringAnswer read_from_keyring_now(const std::string& provider) {
    // Declared first so that it is destroyed last, after the event loop that needs it.
    std::unique_ptr<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to these arguments, so they must outlive it; hence
        // static storage.
        static int argc = 1;
        static char name[] = "vornquist-cli";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    KeyringAnswer answer;
    bool answered = false;
    QEventLoop loop;
    read_from_keyring(qt_text(provider), &loop, [&](const KeyringAnswer& found) {
        answer = found;
        answered = true;
        loop.quit();
    });
    // Had the answer come before the loop started, `quit` would have had no effect and `exec`
    // would wait for ever.
    if (!answered) {
        loop.exec();
    }
    return answer;
}

}  // namespace vornquist
