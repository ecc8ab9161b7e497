// Order signing against its floor: building and signing one order should cost little more than the one
// secp256k1 signature inside it. Read BM_BuildAndSignOrder / BM_BareRecoverableSignature (target ≤ 1.5)
// and BM_L2Headers (target ≤ 10 µs).
#include "crypto/Keccak.h"
#include "crypto/Signer.h"
#include "exchange/AuthHeaders.h"
#include "exchange/OrderBuilder.h"
#include "runtime/VirtualTime.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

using namespace velkor;

namespace {

// Uses the same key as the bare signature, so both benches sign with equal input. The result is
// dereferenced unchecked, which holds only while the key text parses.
crypto::Signer benchSigner()
{
    std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    return std::move(*crypto::Signer::fromKeyText(SecretBuffer::takeText(key)));
}

void BM_BareRecoverableSignature(benchmark::State& state)
{
    // The context is made once, outside the loop, so the floor holds the signature alone.
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto key = crypto::fromHex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318").value();
    // Only the first byte changes in the loop, so the digests repeat after 256 signatures.
    auto digest = crypto::keccak256(std::string_view("digest"));
    secp256k1_ecdsa_recoverable_signature sig;
    for (auto _ : state) {
        // A null nonce function selects the library's default, which derives the nonce from key
        // and digest.
        benchmark::DoNotOptimize(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(), nullptr, nullptr));
        ++digest[0]; // a fresh digest each time, as each order has its own
    }
    secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareRecoverableSignature);

void BM_BuildAndSignOrder(benchmark::State& state)
{
    const auto signer = benchSigner();
    VirtualTime clock(1'767'225'600'000);
    OrderBuilder builder(clock);
    SigningContext context;
    context.funderAddress = signer.address();
    context.versao = "v2";
    const OrderInput input{"71321045679252212594626385532706912750332728571942532289631379312455583992563", 0.55, 10, 0.01};
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.build(context, input, Side::Buy, signer));
        // The builder reads time from this clock, so moving it by 1 ms gives each order a time of
        // its own.
        clock.advance(1);
    }
}
BENCHMARK(BM_BuildAndSignOrder);

void BM_L2Headers(benchmark::State& state)
{
    const auto signer = benchSigner();
    auto creds = L2Credentials::fromJson(R"({"key":"k","secret":"c2VjcmV0LWtleS1mb3ItdGVzdHMtb25seS0xMjM0NTY3OA","passphrase":"p"})");
    const std::string body = R"({"orderID":"0x7c3e9f0bd3e1b2c4a1b9f5d6e7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6"})";
    // Seconds here, where the order bench's clock counts milliseconds. It grows with each call, so
    // no two calls get the same timestamp.
    std::int64_t ts = 1'767'225'600;
    for (auto _ : state)
        benchmark::DoNotOptimize(createL2Headers(signer.address(), *creds, "DELETE", "/order", body, ts++));
}
BENCHMARK(BM_L2Headers);

} // namespace

BENCHMARK_MAIN();
