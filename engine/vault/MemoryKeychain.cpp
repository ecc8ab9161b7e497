/*
 * Keeps keychain items in a map and answers calls from zero-delay timers. Reads, writes and
 * removals each wrap their work in a closure and hand it to answer(), which schedules it or,
 * during a hold, queues it. The closures look at the items and refusals when they run, so a
 * refusal set after a call but before its answer still applies.
 */
#include "vault/MemoryKeychain.h"

#include <algorithm>
#include <memory>

namespace velkor {

// The timer callbacks use this object, so those still due are cancelled, and their `done` does not
// run.
MemoryKeychain::~MemoryKeychain()
{
    for (const auto handle : m_pending)
        m_timers.cancel(handle);
}

void MemoryKeychain::answer(std::function<Result()> act, Done done)
{
    ++m_calls;
    if (m_hold) {
        m_held.emplace_back(std::move(act), std::move(done));
        return;
    }
    // The act runs when the answer is due, so calls take effect in order, never inside the call.
    auto handle = std::make_shared<Timers::Handle>(0);
    *handle = m_timers.start(0, [this, handle, act = std::move(act), done = std::move(done)] {
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), *handle), m_pending.end());
        done(act());
    });
    m_pending.push_back(*handle);
}

void MemoryKeychain::release()
{
    // The hold must end first, or answer() would queue the calls again. Moving the queue to a
    // local also keeps the loop off a container that answer() can append to.
    m_hold = false;
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& [act, done] : held) {
        --m_calls; // answer() counts it again
        answer(std::move(act), std::move(done));
    }
}

void MemoryKeychain::read(const std::string& account, Done done)
{
    answer([this, account] {
        Result r;
        if (m_refuseReads) {
            r.status = Status::Failed;
            r.error = *m_refuseReads;
        } else if (const auto it = m_items.find(account); it == m_items.end()) {
            r.status = Status::NotFound;
            r.error = "The specified item could not be found in the keychain.";
        } else {
            r.value = SecretBuffer(it->second.data(), it->second.size());
        }
        return r;
    }, std::move(done));
}

void MemoryKeychain::write(const std::string& account, const SecretBuffer& secret, Done done)
{
    // The work runs after this call returns, so the secret is copied now. The copy is shared
    // because std::function needs a copyable closure.
    auto copy = std::make_shared<SecretBuffer>(secret.data(), secret.size());
    answer([this, account, copy] {
        Result r;
        if (m_refuseWrites) {
            r.status = Status::Failed;
            r.error = *m_refuseWrites;
        } else {
            m_items[account] = std::move(*copy);
        }
        return r;
    }, std::move(done));
}

void MemoryKeychain::remove(const std::string& account, Done done)
{
    answer([this, account] {
        Result r;
        if (m_refuseRemoves) {
            r.status = Status::Failed;
            r.error = *m_refuseRemoves;
        } else if (m_items.erase(account) == 0) {
            r.status = Status::NotFound;
        }
        return r;
    }, std::move(done));
}

// The view points into the stored item and lasts only until that is overwritten or removed. A
// missing item and an empty one look alike here; has() tells them apart.
std::string_view MemoryKeychain::peek(const std::string& account) const
{
    const auto it = m_items.find(account);
    return it == m_items.end() ? std::string_view() : it->second.view();
}

} // namespace velkor
