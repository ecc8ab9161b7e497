#pragma once

#include "runtime/Timers.h"
#include "vault/Keychain.h"

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace velkor {

// A keychain in process memory: the engine's stand-in where no OS keychain is wired, and the tests' keychain.
// It outlives the vaults built on it, so a new vault over the same instance is a restart. Tests can make it
// refuse or hold calls.
class MemoryKeychain final : public Keychain {
public:
    explicit MemoryKeychain(Timers& timers) : m_timers(timers) {}
    ~MemoryKeychain() override;

    void read(const std::string& account, Done done) override;
    void write(const std::string& account, const SecretBuffer& secret, Done done) override;
    void remove(const std::string& account, Done done) override;

    // Refusals with the given text until cleared (nullopt); each kind separately.
    void refuseReads(std::optional<std::string> text) { m_refuseReads = std::move(text); }
    void refuseWrites(std::optional<std::string> text) { m_refuseWrites = std::move(text); }
    void refuseRemoves(std::optional<std::string> text) { m_refuseRemoves = std::move(text); }
    // While held, calls wait unanswered; release() answers them in order.
    void hold(bool on) { m_hold = on; }
    void release();

    bool has(const std::string& account) const { return m_items.count(account) != 0; }
    std::string_view peek(const std::string& account) const;
    std::size_t calls() const { return m_calls; }

private:
    void answer(std::function<Result()> act, Done done);

    Timers& m_timers;
    std::map<std::string, SecretBuffer> m_items;
    std::optional<std::string> m_refuseReads;
    std::optional<std::string> m_refuseWrites;
    std::optional<std::string> m_refuseRemoves;
    bool m_hold = false;
    std::deque<std::pair<std::function<Result()>, Done>> m_held;
    std::vector<Timers::Handle> m_pending;
    std::size_t m_calls = 0;
};

} // namespace velkor
