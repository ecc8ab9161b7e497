#include "vault/Vault.h"

#include "runtime/Json.h"

#include <QDebug>

#include <algorithm>

namespace velkor {

namespace {
std::shared_ptr<SecretBuffer> shared(const SecretBuffer& secret)
{
    return std::make_shared<SecretBuffer>(secret.data(), secret.size());
}

// Zeroes every text of a parsed credentials record before its memory goes back to the heap.
void wipeTexts(boost::json::value& value)
{
    if (auto* s = value.if_string())
        std::fill(s->begin(), s->end(), '\0');
    else if (auto* o = value.if_object())
        for (auto& kv : *o)
            wipeTexts(kv.value());
    else if (auto* a = value.if_array())
        for (auto& v : *a)
            wipeTexts(v);
}
} // namespace

Vault::Vault(Keychain& keychain, Timers& timers) : m_keychain(keychain), m_opLimit(timers), m_giveUp(timers) {}

Vault::~Vault()
{
    if (m_currentLive)
        *m_currentLive = false;
}

void Vault::enqueue(Op op)
{
    m_queue.push_back(std::move(op));
    if (!m_current)
        runNext();
}

void Vault::runNext()
{
    if (m_current || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_currentLive = std::make_shared<bool>(true);
    m_opLimit.start(kKeychainCallLimitMs, [this] {
        Keychain::Result r;
        r.status = Keychain::Status::Failed;
        r.error = kNoAnswer;
        finishCurrent(std::move(r));
    });
    const auto live = m_currentLive;
    m_current->start(live, [this, live](Keychain::Result r) {
        if (*live)
            finishCurrent(std::move(r));
    });
}

void Vault::finishCurrent(Keychain::Result result)
{
    if (!m_current)
        return;
    *m_currentLive = false;
    m_opLimit.cancel();
    Op op = std::move(*m_current);
    m_current.reset();
    op.finish(std::move(result));
    runNext();
}

void Vault::persist(const char* account, std::shared_ptr<SecretBuffer> secret, bool remember,
                    std::function<void(std::optional<std::string>)> after)
{
    Op op;
    const std::string name = account;
    if (remember) {
        op.start = [this, name, secret](const std::shared_ptr<bool>&, Keychain::Done finish) {
            m_keychain.write(name, *secret, std::move(finish));
        };
        op.finish = [after](Keychain::Result r) {
            after(r.status == Keychain::Status::Ok ? std::nullopt : std::optional<std::string>(r.error));
        };
    } else {
        // Not remembering deletes what an earlier remember stored; its outcome is not the caller's concern.
        op.start = [this, name](const std::shared_ptr<bool>&, Keychain::Done finish) {
            m_keychain.remove(name, std::move(finish));
        };
        op.finish = [after](Keychain::Result) { after(std::nullopt); };
    }
    enqueue(std::move(op));
}

void Vault::armSigningKey(SecretBuffer key, bool remember, Answer done)
{
    auto copy = remember ? shared(key) : nullptr;
    m_signingKey = std::move(key);
    // Never claims a persisted key before the keychain has it.
    m_keyPersisted = false;
    const std::uint64_t generation = ++m_keyGeneration;
    persist(kSigningKeyAccount, std::move(copy), remember, [this, generation, remember, done](std::optional<std::string> error) {
        if (generation == m_keyGeneration)
            m_keyPersisted = remember && !error;
        if (done)
            done(std::move(error));
    });
}

void Vault::armL2Creds(SecretBuffer creds, bool remember, Answer done)
{
    auto copy = remember ? shared(creds) : nullptr;
    m_l2Creds = std::move(creds);
    ++m_credsGeneration;
    persist(kL2CredsAccount, std::move(copy), remember, [done](std::optional<std::string> error) {
        if (done)
            done(std::move(error));
    });
    credentialsChanged();
}

void Vault::credentialsChanged()
{
    if (m_credsChanged)
        m_credsChanged();
}

void Vault::clearSigningKey(Answer done)
{
    m_signingKey.reset();
    m_l2Creds.reset();
    m_keyPersisted = false;
    ++m_keyGeneration;
    ++m_credsGeneration;
    credentialsChanged();
    // Both deletions form one op, so no later command's keychain call runs between them.
    Op op;
    op.start = [this](const std::shared_ptr<bool>& live, Keychain::Done finish) {
        m_keychain.remove(kSigningKeyAccount, [this, live, finish](Keychain::Result first) {
            if (!*live)
                return;
            if (first.status == Keychain::Status::Failed) {
                finish(std::move(first));
                return;
            }
            m_keychain.remove(kL2CredsAccount, finish);
        });
    };
    op.finish = [done](Keychain::Result r) {
        if (done)
            done(r.status == Keychain::Status::Failed ? std::optional<std::string>(r.error) : std::nullopt);
    };
    enqueue(std::move(op));
}

void Vault::load(std::function<void(bool)> ended)
{
    if (m_loadState != LoadState::NotStarted)
        return;
    m_loadState = LoadState::Running;
    m_loadEnded = std::move(ended);
    const std::uint64_t keyGeneration = m_keyGeneration;
    const std::uint64_t credsGeneration = m_credsGeneration;
    Op key;
    key.partOfLoad = true;
    key.start = [this](const std::shared_ptr<bool>&, Keychain::Done finish) { m_keychain.read(kSigningKeyAccount, std::move(finish)); };
    key.finish = [this, keyGeneration](Keychain::Result r) {
        if (r.status == Keychain::Status::Ok && keyGeneration == m_keyGeneration) {
            m_signingKey = std::move(r.value);
            m_keyPersisted = true;
        }
    };
    Op creds;
    creds.partOfLoad = true;
    creds.start = [this](const std::shared_ptr<bool>&, Keychain::Done finish) { m_keychain.read(kL2CredsAccount, std::move(finish)); };
    creds.finish = [this, credsGeneration](Keychain::Result r) {
        const bool found = r.status == Keychain::Status::Ok && credsGeneration == m_credsGeneration;
        if (found)
            m_l2Creds = std::move(r.value);
        endLoad(true);
        if (found)
            credentialsChanged();
    };
    m_giveUp.start(kLoadGiveUpMs, [this] { endLoad(false); });
    // The load goes first: it was asked for before any page could send a command.
    m_queue.push_front(std::move(creds));
    m_queue.push_front(std::move(key));
    if (!m_current)
        runNext();
}

void Vault::endLoad(bool complete)
{
    if (m_loadState != LoadState::Running)
        return;
    m_loadState = LoadState::Ended;
    m_giveUp.cancel();
    if (!complete) {
        for (auto it = m_queue.begin(); it != m_queue.end();)
            it = it->partOfLoad ? m_queue.erase(it) : it + 1;
        if (m_current && m_current->partOfLoad) {
            *m_currentLive = false;
            m_opLimit.cancel();
            m_current.reset();
            runNext();
        }
    }
    if (auto ended = std::move(m_loadEnded))
        ended(complete);
}

std::optional<SecretBuffer> Vault::getSigningKey() const
{
    if (!m_signingKey)
        return std::nullopt;
    return SecretBuffer(m_signingKey->data(), m_signingKey->size());
}

std::optional<SecretBuffer> Vault::getL2Creds() const
{
    if (!m_l2Creds)
        return std::nullopt;
    return SecretBuffer(m_l2Creds->data(), m_l2Creds->size());
}

boost::json::value Vault::l2CredsView() const
{
    if (!m_l2Creds)
        return nullptr;
    boost::json::object view;
    auto parsed = json::parse(m_l2Creds->view());
    // The vault does not interpret the text: a field that is not what the page expects is simply left out.
    if (parsed) {
        if (auto key = json::stringOf(*parsed, "key"))
            view["key"] = *key;
        if (auto funder = json::stringOf(*parsed, "funder"))
            view["funder"] = *funder;
        if (auto type = json::integerOf(*parsed, "signatureType"))
            view["signatureType"] = *type;
        wipeTexts(*parsed);
    }
    return view;
}

std::optional<L2Credentials> Vault::l2Credentials() const
{
    if (!m_l2Creds)
        return std::nullopt;
    return L2Credentials::fromJson(m_l2Creds->view());
}

std::string Vault::storeL2Credentials(const L2Credentials& credentials, bool remember)
{
    std::string text = credentials.toJson();
    armL2Creds(SecretBuffer::takeText(text), remember, [](std::optional<std::string> error) {
        if (error)
            qWarning("vault: the keychain refused the credentials: %s", error->c_str());
    });
    return {};
}

void Vault::persistL2Credentials(const L2Credentials& credentials, bool remember, std::function<void(std::string refusal)> done)
{
    std::string text = credentials.toJson();
    armL2Creds(SecretBuffer::takeText(text), remember,
               [done = std::move(done)](std::optional<std::string> error) { done(error.value_or(std::string())); });
}

} // namespace velkor
