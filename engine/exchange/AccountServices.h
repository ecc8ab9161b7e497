#pragma once

#include "config/Endpoints.h"
#include "exchange/ClockSync.h"
#include "exchange/DataSource.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/OpenOrdersShare.h"
#include "exchange/UserChannel.h"
#include "runtime/Runtime.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velkor {

class AccountVault;
class LocalStorage;
class VelkorServer;

// Who the armed account is, as far as trading cares: a change of any field starts every window's trading again.
struct AccountIdentity {
    bool hasKey = false;
    bool hasCreds = false;
    std::string apiKey;        // the credentials' key id (not a secret)
    std::string wallet;        // the funder, checksummed; empty when unknown
    std::optional<int> signatureType;

    bool operator==(const AccountIdentity&) const = default;
};

// What every window's trading shares for the run: the exchange client, the clock offset (measured once),
// the open-orders read per account, the fee and metadata caches, the data-source setting, and the one
// user-channel connection of the account, whose events go to the windows of their market. Engine thread only.
class AccountServices {
public:
    struct Deps {
        Runtime runtime;
        AccountVault& vault;
        Endpoints endpoints;
        VelkorServer& velkor;
        LocalStorage& storage; // the account's own writes (fee cache, metadata)
        // Told to every open window's diagnostics.
        std::function<void(std::string_view tag, boost::json::value data)> log;
    };

    explicit AccountServices(Deps deps);
    ~AccountServices();
    AccountServices(const AccountServices&) = delete;
    AccountServices& operator=(const AccountServices&) = delete;

    ExchangeClient& client() { return m_client; }
    ClockSync& clockSync() { return m_clockSync; }
    OpenOrdersShare& openOrders() { return m_openOrders; }
    MarketFeeCache& fees() { return m_fees; }
    MarketMetaCache& meta() { return m_meta; }
    DataSourceSetting& dataSource() { return m_dataSource; }
    AccountVault& vault() { return m_deps.vault; }
    VelkorServer& velkor() { return m_deps.velkor; }
    const Endpoints& endpoints() const { return m_deps.endpoints; }

    const AccountIdentity& identity() const { return m_identity; }
    // Bumped at every change of identity.
    std::uint64_t generation() const { return m_generation; }
    // Re-reads the vault; a changed identity restarts the user channel and tells every window.
    void vaultChanged();

    struct Window {
        std::string token, opp, conditionId;
        bool bookUp = false;
        std::function<void(const UserEvent&)> event;
        std::function<void(UserChannel::Status)> status;
        std::function<void()> channelOpened;
        std::function<void()> accountChanged;
    };
    using WindowId = std::uint64_t;
    WindowId join(Window window);
    void leave(WindowId id);
    void setBookUp(WindowId id, bool up);
    void setMarket(WindowId id, std::string token, std::string opp, std::string conditionId);
    UserChannel::Status channelStatus() const { return m_channel->status(); }
    std::size_t windows() const { return m_windows.size(); }

private:
    AccountIdentity readIdentity() const;
    void target(UserChannel::TargetDone done);
    void dispatch(const UserEvent& event);
    void updateWanted();
    void makeChannel();
    // The clock offset and the data-source refresh start with the first window of an account with a key.
    void startShared();

    Deps m_deps;
    ExchangeClient m_client;
    ClockSync m_clockSync;
    OpenOrdersShare m_openOrders;
    MarketFeeCache m_fees;
    MarketMetaCache m_meta;
    DataSourceSetting m_dataSource;
    AccountIdentity m_identity;
    std::uint64_t m_generation = 0;
    bool m_sharedStarted = false;
    std::unique_ptr<UserChannel> m_channel;
    std::map<WindowId, Window> m_windows;
    WindowId m_nextWindow = 1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
