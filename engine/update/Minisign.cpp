/*
 * Parses minisign public keys and signature files and checks a package on disk against them. Both
 * parsers decode base64, test exact sizes and then copy fields from fixed offsets, returning
 * nothing and filling the error text when the input does not fit. Verification takes the parsed
 * key and signature, compares key ids, reads the file through once, and checks the data signature
 * before the one that covers the trusted comment. Messages are in Portuguese because they are
 * shown to the user.
 */
#include "update/Minisign.h"

#include <QByteArray>

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace velkor {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Decoding is strict: one character outside the base64 alphabet rejects the whole text instead of
// being skipped.
std::optional<QByteArray> base64(std::string_view text)
{
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// Lines without their "\n" or "\r\n"; a final line break adds no empty line.
std::vector<std::string_view> lines(std::string_view text)
{
    // The views point into the caller's text, which must outlive them. Blank lines in the middle
    // are kept as empty entries, so they count towards the exact line totals the parsers demand.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t at = text.find('\n');
        std::string_view line = text.substr(0, at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return out;
}

// Bytes are written from last to first: an id stored as 01 02 03 04 05 06 07 08 reads
// "0807060504030201".
std::string hexId(const std::array<unsigned char, 8>& id)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = id.size(); i-- > 0;) { // the id is stored little-endian
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

// sodium_init returns 1 when the library is already initialised, so calling this before every
// verification is fine; only a negative result is a failure.
bool ensureSodium() { return sodium_init() >= 0; }

} // namespace

std::optional<MinisignKey> MinisignKey::parse(std::string_view setting, std::string& error)
{
    // Oversized settings are not decoded at all. They end up as an empty line list, so they get
    // the same message as bad base64 or a wrong line count. `file` must stay alive while fileLines
    // is used, because the lines are views into its bytes.
    const auto file = setting.size() <= 1024 ? base64(setting) : std::nullopt;
    const auto fileLines = file ? lines(std::string_view(file->constData(), static_cast<std::size_t>(file->size())))
                                : std::vector<std::string_view>{};
    if (fileLines.size() != 2 || fileLines[0].substr(0, kUntrusted.size()) != kUntrusted) {
        error = "chave pública inválida: esperada a chave do minisign em base64 (152 caracteres)";
        return std::nullopt;
    }
    const auto raw = base64(fileLines[1]);
    // The 42 bytes are 2 of algorithm tag, 8 of key id and 32 of Ed25519 key, which gives the
    // offsets 2 and 10 used below.
    if (!raw || raw->size() != 42 || raw->at(0) != 'E' || raw->at(1) != 'd') {
        error = "chave pública inválida: a linha da chave não é uma chave Ed25519 do minisign";
        return std::nullopt;
    }
    MinisignKey k;
    std::copy_n(reinterpret_cast<const unsigned char*>(raw->constData()) + 2, 8, k.keyId.begin());
    std::copy_n(reinterpret_cast<const unsigned char*>(raw->constData()) + 10, 32, k.key.begin());
    return k;
}

std::string MinisignKey::idText() const { return hexId(keyId); }
std::string MinisignSignature::idText() const { return hexId(keyId); }

std::optional<MinisignSignature> MinisignSignature::parse(std::string_view text, std::string& error)
{
    // Returns nullopt so that each check can set the error and leave parse in one statement.
    const auto fail = [&](const char* why) {
        error = std::string("assinatura malformada: ") + why;
        return std::nullopt;
    };
    if (text.size() > kMaxText)
        return fail("texto grande demais");
    const auto l = lines(text);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (l.size() != 4)
        return fail("esperadas quatro linhas");
    if (l[0].substr(0, kUntrusted.size()) != kUntrusted)
        return fail("falta o comentário não confiável");
    if (l[2].substr(0, kTrusted.size()) != kTrusted)
        return fail("falta o comentário confiável");
    const auto sig = base64(l[1]);
    const auto global = base64(l[3]);
    // 74 bytes are 2 of algorithm tag, 8 of key id and 64 of signature; the global signature is a
    // bare 64 bytes.
    if (!sig || sig->size() != 74)
        return fail("linha da assinatura inválida");
    if (!global || global->size() != 64)
        return fail("assinatura global inválida");
    MinisignSignature s;
    const std::string alg = sig->left(2).toStdString();
    // The tag's case alone decides what verification feeds to Ed25519: "ED" the file's hash, "Ed"
    // the file's bytes.
    if (alg == "ED")
        s.prehashed = true;
    else if (alg == "Ed")
        s.prehashed = false;
    else
        return fail("algoritmo desconhecido");
    const auto* bytes = reinterpret_cast<const unsigned char*>(sig->constData());
    std::copy_n(bytes + 2, 8, s.keyId.begin());
    std::copy_n(bytes + 10, 64, s.signature.begin());
    std::copy_n(reinterpret_cast<const unsigned char*>(global->constData()), 64, s.globalSignature.begin());
    // Kept without its prefix, since the global signature covers only the text that follows it. A
    // trailing carriage return was already dropped by lines().
    s.trustedComment = std::string(l[2].substr(kTrusted.size()));
    return s;
}

SignatureCheck verifyMinisignFile(const MinisignKey& key, const MinisignSignature& sig, const std::string& path,
                                  std::uint64_t maxBytes)
{
    if (!ensureSodium())
        return {SignatureFault::Unreadable, "biblioteca criptográfica indisponível"};
    // A different id is caught before the file is opened, so the user learns that another key
    // signed it rather than that the package is damaged.
    if (sig.keyId != key.keyId)
        return {SignatureFault::OtherKey,
                "assinado com outra chave (" + sig.idText() + "; a chave confiável é " + key.idText() + ")"};
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return {SignatureFault::Unreadable, "não foi possível ler o pacote " + path};
    crypto_generichash_state state;
    // No key and the maximum output length select plain BLAKE2b-512. The length given here must
    // equal the one passed to crypto_generichash_final.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole; // the legacy form signs the data itself
    std::vector<unsigned char> chunk(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n == 0)
            break;
        total += n;
        // Checked before the chunk is used, which also keeps `whole` from growing past maxBytes in
        // the legacy form.
        if (total > maxBytes)
            return {SignatureFault::Unreadable, "o pacote passa do tamanho permitido"};
        if (sig.prehashed)
            crypto_generichash_update(&state, chunk.data(), n);
        else
            whole.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    // fread returns 0 both at end of file and on an error; without this test a failed read would
    // be reported as a signature mismatch.
    if (std::ferror(file.get()))
        return {SignatureFault::Unreadable, "erro ao ler o pacote " + path};
    int verified = -1;
    if (sig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        verified = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(whole.data()),
                                               whole.size(), key.key.data());
    }
    if (verified != 0)
        return {SignatureFault::Package, "a assinatura não confere com o pacote"};
    // The signed message is the 64 raw signature bytes followed directly by the comment text. This
    // ties the comment to this one signature, so a comment taken from another signature file fails
    // here.
    std::string signedComment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signedComment += sig.trustedComment;
    if (crypto_sign_verify_detached(sig.globalSignature.data(), reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data())
        != 0)
        return {SignatureFault::TrustedComment, "a assinatura do comentário confiável não confere"};
    return {};
}

} // namespace velkor
