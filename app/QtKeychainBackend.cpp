/*
 * Stores, reads and deletes secrets through QtKeychain jobs. Each request starts one job and
 * returns; when the job finishes, its outcome is translated by resultOf() and queued to the caller
 * through post(). The context object is the receiver of both steps, so destroying the backend
 * drops answers still on their way, and their done is then not called.
 */
#include "QtKeychainBackend.h"

#include <qt6keychain/keychain.h>

#include <QObject>

#include <algorithm>

namespace velkor {

namespace {

// Keeps a missing entry apart from a real failure, so callers can tell "nothing stored" from
// "keychain not usable". On success the result stays as constructed.
Keychain::Result resultOf(const QKeychain::Job& job)
{
    Keychain::Result r;
    if (job.error() == QKeychain::EntryNotFound) {
        r.status = Keychain::Status::NotFound;
        r.error = job.errorString().toStdString();
    } else if (job.error() != QKeychain::NoError) {
        r.status = Keychain::Status::Failed;
        r.error = job.errorString().toStdString();
    }
    return r;
}

template <class JobT> JobT* makeJob(const QString& service, const std::string& account)
{
    auto* job = new JobT(service);
    // The job deletes itself after it finishes, so it must not be used once its finished handler
    // has returned.
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain file instead of the keychain
    job->setKey(QString::fromStdString(account));
    return job;
}

} // namespace

// The context belongs to the thread that constructs the backend, and that is where the queued
// answers run.
QtKeychainBackend::QtKeychainBackend(QString service) : m_service(std::move(service)), m_context(std::make_unique<QObject>()) {}

// Defined here because the header only forward-declares QObject, and deleting the context needs
// the full type.
QtKeychainBackend::~QtKeychainBackend() = default;

namespace {
void post(QObject* context, Keychain::Done done, Keychain::Result result)
{
    // Held through a shared pointer so that the callable stays copyable and its const body can
    // still move the result out to done.
    auto shared = std::make_shared<Keychain::Result>(std::move(result));
    QMetaObject::invokeMethod(context, [done = std::move(done), shared] { done(std::move(*shared)); }, Qt::QueuedConnection);
}
} // namespace

void QtKeychainBackend::read(const std::string& account, Done done)
{
    auto* job = makeJob<QKeychain::ReadPasswordJob>(m_service, account);
    QObject* context = m_context.get();
    QObject::connect(job, &QKeychain::Job::finished, context, [context, done = std::move(done)](QKeychain::Job* j) {
        auto* reader = static_cast<QKeychain::ReadPasswordJob*>(j);
        Result r = resultOf(*reader);
        if (r.status == Status::Ok) {
            QByteArray data = reader->binaryData(); // shares the job's buffer, which wipe() zeroes too
            // The secret must be copied out before the wipe below clears the buffer it is read
            // from.
            r.value = SecretBuffer(data.constData(), static_cast<std::size_t>(data.size()));
            wipe(data);
        }
        post(context, done, std::move(r));
    });
    job->start();
}

void QtKeychainBackend::write(const std::string& account, const SecretBuffer& secret, Done done)
{
    auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, account);
    // Makes its own copy of the bytes, so the caller's secret need not outlive this call.
    QByteArray data(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size()));
    job->setBinaryData(data); // the job shares this buffer until it ends; then wipe() zeroes it for both
    QObject* context = m_context.get();
    // The handler keeps its own handle on the data so it can clear the buffer on success and
    // failure alike; it is mutable because wiping changes that captured value.
    QObject::connect(job, &QKeychain::Job::finished, context, [context, data, done = std::move(done)](QKeychain::Job* j) mutable {
        wipe(data);
        post(context, done, resultOf(*j));
    });
    job->start();
}

void QtKeychainBackend::remove(const std::string& account, Done done)
{
    auto* job = makeJob<QKeychain::DeletePasswordJob>(m_service, account);
    QObject* context = m_context.get();
    QObject::connect(job, &QKeychain::Job::finished, context, [context, done = std::move(done)](QKeychain::Job* j) {
        // Queues status and error text only; no value is filled in for a removal.
        post(context, done, resultOf(*j));
    });
    job->start();
}

} // namespace velkor
