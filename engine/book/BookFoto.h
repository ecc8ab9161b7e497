#pragma once

#include "runtime/Runtime.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velkor::book {

// The order-book snapshot of one token from the exchange's REST endpoint, handed over unparsed. Calls are
// independent and may overlap; each ends within 10 s.
class BookFoto {
public:
    static constexpr Millis kLimiteMs = 10'000;
    static constexpr std::size_t kCaracteresDoErro = 200;

    struct Resultado {
        bool ok = false;
        std::string texto; // the body (valid UTF-8) on success; "status|message" on failure
    };
    using Done = std::function<void(Resultado)>;

    // `baseUrl`: the order-book REST base; the request goes to base + "/book?token_id=" + token.
    BookFoto(Runtime runtime, std::string baseUrl);
    ~BookFoto();
    BookFoto(const BookFoto&) = delete;
    BookFoto& operator=(const BookFoto&) = delete;

    // `done` runs once, never inside this call.
    void buscar(const std::string& token, Done done);

    // Invalid UTF-8 sequences become U+FFFD.
    static std::string utf8Valido(std::string_view bytes);
    // The first n characters (code points) of valid UTF-8 text.
    static std::string primeirosCaracteres(std::string_view text, std::size_t n);

private:
    Runtime m_runtime;
    std::string m_base;
    // Turned false on destruction: answers that come later find nobody.
    std::shared_ptr<bool> m_vivo = std::make_shared<bool>(true);
};

} // namespace velkor::book
