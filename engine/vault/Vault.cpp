/*
 * Holds the two secrets in memory and mirrors them to the OS keychain through a queue of ops. A
 * command changes memory first and then queues an op; runNext starts it, and finishCurrent,
 * reached by the keychain's answer or by the time limit, reports the outcome and starts the next
 * one. The start-up load puts its two reads at the head of the same queue and applies them
 * together in loadAnswered. Counters tell late answers whether they still matter: m_commands for
 * the load, m_keyGeneration for a key write.
 */
#include "vault/Vault.h"

#include "runtime/Json.h"

#include <QDebug>

#include <algorithm>

namespace velkor {

namespace {
// Queued ops are std::function objects, whose closures must be copyable. Sharing one buffer by
// pointer keeps a copied closure from duplicating the secret.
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
    *m_alive = false;
    // A keychain answer may arrive after the vault is gone; callbacks that check this flag then
    // return before they touch `this`.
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
    // An op can already be running when finishCurrent gets here, because the finished op's
    // callback may have enqueued another.
    if (m_current || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // Each op has a flag of its own, so a late answer to an abandoned op reads false and cannot
    // finish the op that runs by then.
    m_currentLive = std::make_shared<bool>(true);
    // The limit covers the whole op, so the two deletions of a clear share the 30 s. When it
    // expires the op ends as Failed with kNoAnswer, and a silent keychain cannot hold up the
    // queue.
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
    // The op leaves m_current before its callback runs, so a command sent from that callback finds
    // nothing running and starts the oldest waiting op.
    Op op = std::move(*m_current);
    m_current.reset();
    op.finish(std::move(result));
    runNext();
}

void Vault::afterPendingWrites(std::function<void()> done)
{
    // This op makes no keychain call: it ends as soon as its turn comes, which is after the ops
    // ahead of it.
    Op op;
    op.start = [](const std::shared_ptr<bool>&, Keychain::Done finish) { finish(Keychain::Result{}); };
    op.finish = [done = std::move(done)](Keychain::Result) { done(); };
    enqueue(std::move(op));
}

void Vault::persist(const char* account, std::shared_ptr<SecretBuffer> secret, std::function<bool()> remember,
                    std::function<void(std::optional<std::string>)> after)
{
    Op op;
    const std::string name = account;
    // Shared by the two closures below, so that the outcome is judged by the decision taken at the
    // start, even if `remember` would answer differently by then.
    auto remembering = std::make_shared<bool>(false);
    op.start = [this, name, secret, remember, remembering](const std::shared_ptr<bool>&, Keychain::Done finish) {
        *remembering = remember();
        if (*remembering)
            m_keychain.write(name, *secret, std::move(finish));
        else
            // Not remembering deletes what an earlier remember stored; its outcome is not the caller's concern.
            m_keychain.remove(name, std::move(finish));
    };
    op.finish = [after, remembering](Keychain::Result r) {
        after(*remembering && r.status != Keychain::Status::Ok ? std::optional<std::string>(r.error) : std::nullopt);
    };
    enqueue(std::move(op));
}

void Vault::armSigningKey(SecretBuffer key, bool remember, Answer done)
{
    // Copied before the move below empties `key`. Without remembering there is no copy, and
    // persist then never dereferences the pointer.
    auto copy = remember ? shared(key) : nullptr;
    m_signingKey = std::move(key);
    ++m_revision;
    // Never claims a persisted key before the keychain has it.
    m_keyPersisted = false;
    m_keyRemembered = remember;
    // A load in progress compares this count and drops its answers when it has moved.
    ++m_commands;
    const std::uint64_t generation = ++m_keyGeneration;
    persist(kSigningKeyAccount, std::move(copy), [remember] { return remember; },
            [this, generation, remember, done](std::optional<std::string> error) {
                // Key A armed with remember takes generation 1; key B armed before A's answer
                // takes 2. A's answer then finds 1 against 2 and leaves the flags to B.
                if (generation == m_keyGeneration)
                    m_keyRemembered = m_keyPersisted = remember && !error;
                if (done)
                    done(std::move(error));
            });
    if (m_keyChanged)
        m_keyChanged();
}

void Vault::armL2Creds(SecretBuffer creds, bool remember, Answer done)
{
    auto copy = remember ? shared(creds) : nullptr;
    m_l2Creds = std::move(creds);
    ++m_revision;
    ++m_commands;
    ++m_credsGeneration;
    persist(kL2CredsAccount, std::move(copy), [remember] { return remember; }, [done](std::optional<std::string> error) {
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
    ++m_revision;
    m_keyPersisted = false;
    m_keyRemembered = false;
    ++m_commands;
    // A write of the old key may still be waiting for its answer; the new generation keeps that
    // answer from setting the persisted flag again.
    ++m_keyGeneration;
    ++m_credsGeneration;
    credentialsChanged();
    // Both deletions form one op, so no later command's keychain call runs between them.
    Op op;
    op.start = [this](const std::shared_ptr<bool>& live, Keychain::Done finish) {
        m_keychain.remove(kSigningKeyAccount, [this, live, finish](Keychain::Result first) {
            // False when the time limit ended this op or the vault was destroyed; in both cases
            // the second deletion must not start.
            if (!*live)
                return;
            // Only Failed stops here, so a missing key item still leads on to the credentials.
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

Vault::Op Vault::loadRead(const char* account, std::optional<Keychain::Result> LoadReads::*slot)
{
    Op op;
    std::weak_ptr<bool> alive = m_alive;
    // The answer is kept however late it comes; only the queue stops waiting for it at the time limit.
    op.start = [this, alive, account, slot](const std::shared_ptr<bool>&, Keychain::Done finish) {
        m_keychain.read(account, [this, alive, slot, finish](Keychain::Result r) {
            if (alive.expired())
                return;
            m_loadReads.*slot = std::move(r);
            // Finishing may start the other read. Should that one answer within this call, its own
            // loadAnswered applies both results, and the call below finds the slots emptied and
            // returns.
            finish(Keychain::Result{});
            loadAnswered();
        });
    };
    op.finish = [](Keychain::Result) {};
    return op;
}

void Vault::load(std::function<void(bool)> ended)
{
    // A vault loads once; a later call is ignored together with its `ended`.
    if (m_loadState != LoadState::NotStarted)
        return;
    m_loadState = LoadState::Running;
    m_loadEnded = std::move(ended);
    m_commandsBeforeLoad = m_commands;
    // The 5 s count from here and include any wait for an op that is already running.
    m_giveUp.start(kLoadGiveUpMs, [this] { endLoad(false); });
    // The load goes first: it was asked for before any page could send a command.
    m_queue.push_front(loadRead(kL2CredsAccount, &LoadReads::creds));
    // Pushed to the front last, so the key is read before the credentials.
    m_queue.push_front(loadRead(kSigningKeyAccount, &LoadReads::key));
    if (!m_current)
        runNext();
}

void Vault::loadAnswered()
{
    if (!m_loadReads.key || !m_loadReads.creds)
        return;
    LoadReads reads = std::exchange(m_loadReads, {});
    // A command since the load began decided what the vault holds; an older keychain answer must not undo it.
    const bool apply = m_commands == m_commandsBeforeLoad;
    // Key and credentials are judged separately: a missing item or a failed read leaves just its
    // own field as it was.
    const bool keyFound = apply && reads.key->status == Keychain::Status::Ok;
    if (keyFound) {
        m_signingKey = std::move(reads.key->value);
        ++m_revision;
        m_keyRemembered = m_keyPersisted = true;
    }
    const bool credsFound = apply && reads.creds->status == Keychain::Status::Ok;
    if (credsFound) {
        m_l2Creds = std::move(reads.creds->value);
        ++m_revision;
    }
    // In time, the load ends with true even if nothing was found. After the give-up, `ended` runs
    // again only when the answers were applied.
    if (m_loadState == LoadState::Running)
        endLoad(true);
    else if (apply && m_loadEnded)
        m_loadEnded(true);
    // Listeners run last, so each finds both fields already set.
    if (keyFound && m_keyChanged)
        m_keyChanged();
    if (credsFound)
        credentialsChanged();
}

void Vault::endLoad(bool complete)
{
    // The give-up timer and the two answers compete to end the load; whichever comes second does
    // nothing here.
    if (m_loadState != LoadState::Running)
        return;
    m_loadState = LoadState::Ended;
    m_giveUp.cancel();
    if (m_loadEnded)
        m_loadEnded(complete);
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
    // Null means no credentials at all; a text that does not parse gives an empty object instead.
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
        // Parsing copied the text's fields, also those left out of the view, from the buffer into
        // ordinary heap memory.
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
    // Returned before the keychain has answered, so the empty text does not mean that anything was
    // stored.
    return {};
}

void Vault::persistL2Credentials(const L2Credentials& credentials, bool remember, std::function<void(std::string refusal)> done)
{
    std::string text = credentials.toJson();
    // `done` is called without a check, unlike the Answer of the arm methods, so it must not be
    // empty.
    armL2Creds(SecretBuffer::takeText(text), remember,
               [done = std::move(done)](std::optional<std::string> error) { done(error.value_or(std::string())); });
}

void Vault::persistL2CredentialsLikeKey(const L2Credentials& credentials, std::function<void(std::string refusal)> done)
{
    std::string text = credentials.toJson();
    SecretBuffer creds = SecretBuffer::takeText(text);
    // Always copied, because whether to remember is known only when the op starts.
    auto copy = shared(creds);
    m_l2Creds = std::move(creds);
    ++m_revision;
    ++m_commands;
    ++m_credsGeneration;
    // If the key's write is still pending, its answer comes first. Were it refused,
    // m_keyRemembered would turn false before this op starts, and the op would delete the stored
    // credentials instead of writing new ones.
    persist(kL2CredsAccount, std::move(copy), [this] { return m_keyRemembered; },
            [done = std::move(done)](std::optional<std::string> error) { done(error.value_or(std::string())); });
    credentialsChanged();
}

} // namespace velkor
