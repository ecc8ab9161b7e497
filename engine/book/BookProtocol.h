#pragma once

#include <boost/json/value.hpp>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::book {

// A token id as the hub accepts it: 1 to 100 ASCII digits.
bool tokenValido(std::string_view token);
// 1 to 4 entries, each a valid token id.
bool tokensValidos(const std::vector<std::string>& tokens);

// The upstream subscription message, compact, members in order: {"assets_ids":[…],"type":"market"} without
// an operation, else {"assets_ids":[…],"operation":"<op>"}.
std::string inscricao(const std::vector<std::string>& tokens, std::optional<std::string_view> operacao = std::nullopt);

// The token ids a frame names, views into the frame (numbers kept as their decimal text). Valid while the
// frame lives.
class IdsDoFrame {
public:
    void add(std::string_view id);
    void addNumber(std::string text);
    bool contains(std::string_view id) const;
    bool empty() const { return m_ids.empty(); }
    std::size_t size() const { return m_ids.size(); }

private:
    std::vector<std::string_view> m_ids;
    std::deque<std::string> m_numbers;
};

// Collects `asset_id`/`asset` of event objects and of the entries of their `price_changes` (or, without it,
// `changes`), down to depth 4: a top-level array's price changes sit at depth 3.
void idsDoFrame(const boost::json::value& value, IdsDoFrame& ids, int depth = 0);

} // namespace velkor::book
