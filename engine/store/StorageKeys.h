/*
 * Gives the local-storage key names one home and lists those a page may write. Page access is
 * opt-in: a key left out of kPageWritable, such as kStakeMode, is refused by isPageWritable. The
 * strings are the names under which values are stored, so changing one leaves data saved under the
 * old name unread.
 */
#pragma once

#include <string_view>

// Every local-storage key of the application. Keys ending in '_' are prefixes completed with an id.
namespace velkor::keys {

inline constexpr std::string_view kTheme = "velkor_theme";
inline constexpr std::string_view kLang = "velkor_lang";
inline constexpr std::string_view kTerms = "velkor_terms";
inline constexpr std::string_view kTermsLang = "velkor_terms_lang";
inline constexpr std::string_view kMarketsSort = "velkor_markets_sort";
inline constexpr std::string_view kMarketFavorites = "velkor_market_favorites";
inline constexpr std::string_view kMarketsSkin = "velkor_markets_skin";
inline constexpr std::string_view kLadderSkin = "velkor_ladder_skin";
inline constexpr std::string_view kLadderLayout = "velkor_ladder_layout";
inline constexpr std::string_view kLadderShortcuts = "velkor_ladder_shortcuts";
inline constexpr std::string_view kStakeMode = "velkor_stakeMode";
inline constexpr std::string_view kLadderSession = "velkor_ladder_session";
inline constexpr std::string_view kLadderWindows = "velkor_ladder_windows";
inline constexpr std::string_view kLadderSignal = "velkor_ladder_signal";
inline constexpr std::string_view kFillSeenPrefix = "velkor_fillseen_";
inline constexpr std::string_view kPnlPrefix = "velkor_pnl_";
inline constexpr std::string_view kOrdensLendo = "velkor_ordens_lendo";
inline constexpr std::string_view kOrdensRecado = "velkor_ordens_recado";
inline constexpr std::string_view kDados = "velkor_dados";
// The same text is the prefix of a rule in kExpiryRules; change both together, or the sweep no
// longer finds these records.
inline constexpr std::string_view kMarketFeePrefix = "velkor_marketfee_";
// Has no "velkor_" at the start, so that prefix cannot be used to recognise the application's
// keys.
inline constexpr std::string_view kMetaMercado = "ladder.metaMercado.v1";
// Also repeated in kExpiryRules, like kMarketFeePrefix.
inline constexpr std::string_view kVolPrefix = "velkor_vol_";
inline constexpr std::string_view kPmRecusa = "velkor_pm_recusa";
inline constexpr std::string_view kRegiao = "velkor_regiao";
inline constexpr std::string_view kServidor = "velkor_servidor";
inline constexpr std::string_view kServidorMotivo = "velkor_servidor_motivo";
inline constexpr std::string_view kServidorPref = "velkor_servidor_pref";

// Keys a page may write itself; everything else is written by the engine alone.
inline constexpr std::string_view kPageWritable[] = {
    kTheme, kLang, kTerms, kTermsLang, kMarketsSort, kMarketFavorites, kMarketsSkin,
    kLadderSkin, kLadderLayout, kLadderShortcuts, kLadderSession,
};

// Compares the whole key, so a prefix in the list would not admit the keys completed from it.
bool isPageWritable(std::string_view key);

} // namespace velkor::keys
