#include "exchange/ApiCredentials.h"
#include "exchange/L2Credentials.h"
#include "runtime/Json.h"
#include "runtime/SecretBuffer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

using namespace velkor;

namespace {
const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
}

TEST(SecretWipe, SharedQtBuffersAreWipedWhereTheyAre)
{
    // A keychain job keeps an array that shares the backend's buffer: wiping ours must wipe the job's.
    QByteArray job(kKey.data(), static_cast<qsizetype>(kKey.size()));
    QByteArray ours = job;
    wipe(ours);
    EXPECT_TRUE(ours.isEmpty());
    EXPECT_EQ(job, QByteArray(static_cast<qsizetype>(kKey.size()), '\0'));

    // A transport's message text: one UTF-8 copy comes out, the text it came from is zeroed.
    const std::string message = R"({"t":"call","cmd":"arm_signing_key","args":{"key":")" + kKey + R"(","remember":true},"é":"😀"})";
    QString transport = QString::fromStdString(message);
    QString shared = transport;
    EXPECT_EQ(takeUtf8(shared), message);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(transport, QString(transport.size(), QChar(0)));
}

TEST(SecretWipe, CredentialTextsLeaveNoCopyInTheParsedJson)
{
    auto answer = json::parse(R"({"apiKey":"k-1","secret":"c2VjcmV0","passphrase":"pass-1"})").value();
    const auto read = readApiKeyAnswer(answer);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->passphrase.view(), "pass-1");
    EXPECT_EQ(answer.at("secret").as_string(), std::string(8, '\0'));
    EXPECT_EQ(answer.at("passphrase").as_string(), std::string(6, '\0'));
    // The vault's record reads back whole, passphrase included.
    const auto again = L2Credentials::fromJson(read->toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->passphrase.view(), "pass-1");
    EXPECT_TRUE(again->clone().passphrase.equals(again->passphrase));
}
