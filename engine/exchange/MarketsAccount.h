#pragma once

#include "bridge/WindowSession.h"
#include "exchange/AccountServices.h"
#include "runtime/Runtime.h"

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velkor {

class AccountReader;
class BridgeHost;
class SigningSession;

// The markets page's account: who is connected (the funder, a short label or the nickname), the balance every
// 30 s, the open orders and the positions when the page asks, and cancels from the orders panel. Published as
// the slice "contaNavegador"; re-read on each change of key, credentials or funder, not otherwise.
class MarketsAccount final : public SessionPart {
public:
    static constexpr const char* kSlice = "contaNavegador";
    static constexpr Millis kBalanceEveryMs = 30'000;
    static constexpr Millis kOrdersMaxAgeMs = 2'000;

    MarketsAccount(WindowSession& session, Runtime runtime, AccountServices& account);
    ~MarketsAccount() override;

    void readBalance();
    // A read at most `maxAgeMs` old made for any window is reused.
    void readOrders(Millis maxAgeMs, std::function<void(std::optional<std::string> error)> done);
    void readPositions(std::function<void(std::optional<std::string> error)> done);
    // Refused when the order is not one the panel shows.
    void cancel(const std::string& orderId, std::function<void(std::optional<std::string> error)> done);
    void describe(boost::json::object& context) const override;

private:
    void bootstrap();
    void publish(boost::json::object patch);
    std::string velkorBase() const;

    WindowSession& m_session;
    Runtime m_runtime;
    AccountServices& m_account;
    AccountServices::WindowId m_joined = 0;
    std::unique_ptr<AccountReader> m_reader;
    std::unique_ptr<SigningSession> m_signing;
    std::uint64_t m_generation = 0;
    std::string m_funder;
    std::set<std::string> m_shownOrders;
    bool m_resolving = false;
    TimerSlot m_balanceTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The page's commands: conta_navegador_abrir, _ordens, _posicoes, _cancelar (main window only).
void registerMarketsAccountCommands(BridgeHost& host, Runtime runtime, AccountServices& account);

} // namespace velkor
