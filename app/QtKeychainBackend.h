#pragma once

#include "vault/Keychain.h"

#include <QString>

#include <memory>

class QObject;

namespace velkor {

// The OS keychain through QtKeychain: generic-password items under one service name. Create and use it on
// the engine thread (its event loop carries the asynchronous D-Bus calls); answers come back queued there.
class QtKeychainBackend final : public Keychain {
public:
    explicit QtKeychainBackend(QString service = QStringLiteral(VELKOR_APP_ID));
    ~QtKeychainBackend() override;

    void read(const std::string& account, Done done) override;
    void write(const std::string& account, const SecretBuffer& secret, Done done) override;
    void remove(const std::string& account, Done done) override;

private:
    QString m_service;
    // Answers are posted through it, so none runs inside a call and none after the backend is gone.
    std::unique_ptr<QObject> m_context;
};

} // namespace velkor
