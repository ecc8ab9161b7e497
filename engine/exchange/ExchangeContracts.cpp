#include "exchange/ExchangeContracts.h"

namespace velkor {

const crypto::Address& exchangeContract(int orderVersion, bool negRisk)
{
    static const auto kExchangeV2 = *crypto::Address::parse("0xE111180000d2663C0091e4f400237545B87B996B");
    static const auto kNegRiskExchangeV2 = *crypto::Address::parse("0xe2222d279d744050d28e00520010520000310F59");
    static const auto kExchangeV3 = *crypto::Address::parse("0xe3333700cA9d93003F00f0F71f8515005F6c00Aa");
    if (orderVersion == 3)
        return kExchangeV3;
    return negRisk ? kNegRiskExchangeV2 : kExchangeV2;
}

} // namespace velkor
