#include "core/accounts/credential_store.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace tavrin {

namespace {

// The thread every keychain job runs on, started on first use and stopped with the application.
QMutex store_thread_lock;
QThread* store_thread = nullptr;
QObject* store_context = nullptr;

void stop_store_thread() {
    QMutexLocker guard(&store_thread_lock);
    if (!store_thread) return;
    store_thread->quit();
    // A job still waiting for the store is abandoned with its thread.
    if (store_thread->wait(2000)) {
        delete store_context;
        delete store_thread;
    }
    store_context = nullptr;
    store_thread = nullptr;
}

QObject* context() {
    QMutexLocker guard(&store_thread_lock);
    if (!store_context) {
        store_thread = new QThread;
        store_thread->setObjectName(QStringLiteral("credential store"));
        store_context = new QObject;
        store_context->moveToThread(store_thread);
        store_thread->start();
        qAddPostRoutine(stop_store_thread);
    }
    return store_context;
}

QString describe(const QKeychain::Job& job) {
    const QString text = job.errorString();
    return text.isEmpty() ? QStringLiteral("credential store error %1").arg(int(job.error())) : text;
}

using MakeJob = std::function<QKeychain::Job*()>;

CredentialResult run(const MakeJob& make, int timeout_ms) {
    if (!QCoreApplication::instance()) return {false, false, {}, QStringLiteral("no application object")};
    auto promise = std::make_shared<std::promise<CredentialResult>>();
    std::future<CredentialResult> answer = promise->get_future();
    QMetaObject::invokeMethod(
        context(),
        [make, promise] {
            QKeychain::Job* job = make();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job* done) {
                CredentialResult result;
                result.ok = done->error() == QKeychain::NoError;
                result.not_found = done->error() == QKeychain::EntryNotFound;
                if (!result.ok) result.error = describe(*done);
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && result.ok)
                    result.password = read->textData();
                promise->set_value(std::move(result));
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (answer.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
        return {false,
                false,
                {},
                QStringLiteral("the credential store did not answer within %1 s").arg(timeout_ms / 1000.0)};
    return answer.get();
}

} // namespace

CredentialStore::CredentialStore(QString service, int timeout_ms)
    : _service(std::move(service)), _timeout_ms(timeout_ms) {}

CredentialResult CredentialStore::read(const QString& login) const {
    return run(
        [service = _service, login] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(login);
            return job;
        },
        _timeout_ms);
}

CredentialResult CredentialStore::write(const QString& login, const QString& password) const {
    return run(
        [service = _service, login, password] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(login);
            job->setTextData(password);
            job->setInsecureFallback(false); // never a plain file in its place
            return job;
        },
        _timeout_ms);
}

CredentialResult CredentialStore::remove(const QString& login) const {
    return run(
        [service = _service, login] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(login);
            return job;
        },
        _timeout_ms);
}

} // namespace tavrin
