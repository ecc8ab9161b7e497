/*
 * Fetches one token's book over HTTP and reports the body or a "status|message" text. Each call
 * has its own shared state, which the time limit and the HTTP answer both hold; whichever comes
 * first marks it answered and the other then does nothing. The callbacks check a shared life flag
 * instead of touching the object, so they may arrive after it is destroyed.
 */
#include "book/BookFoto.h"

#include "book/BookProtocol.h"

#include <QString>

namespace velkor::book {

BookFoto::BookFoto(Runtime runtime, std::string baseUrl) : m_runtime(runtime), m_base(std::move(baseUrl)) {}

BookFoto::~BookFoto() { *m_vivo = false; }

std::string BookFoto::utf8Valido(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string BookFoto::primeirosCaracteres(std::string_view text, std::size_t n)
{
    // Each round steps over one lead byte and then its continuation bytes (10xxxxxx), so no
    // character is cut. For "éa" with n = 1, i goes from 0 to 1 to 2 and stops at "a", giving both
    // bytes of "é".
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i; // continuation bytes of the same character
    }
    return std::string(text.substr(0, i));
}

void BookFoto::buscar(const std::string& token, Done done)
{
    struct Chamada {
        Done done;
        bool respondida = false;
        Timers::Handle limite = 0;
    };
    auto chamada = std::make_shared<Chamada>(Chamada{std::move(done)});
    const auto vivo = m_vivo;
    // Only digits pass, so the token can go into the URL below without escaping. The refusal goes
    // through a zero timer to keep done from running inside this call.
    if (!tokenValido(token)) {
        m_runtime.timers.start(0, [chamada, vivo] {
            if (*vivo)
                chamada->done({false, "400|token inválido"});
        });
        return;
    }
    // The limit holds whatever the client does; the client's own time-out frees its connection.
    Timers& timers = m_runtime.timers;
    // The handle is stored in the shared state so that the HTTP answer can cancel the timer.
    chamada->limite = timers.start(kLimiteMs, [chamada, vivo] {
        if (!*vivo || chamada->respondida)
            return;
        chamada->respondida = true;
        chamada->done({false, "0|tempo esgotado: sem resposta em 10 s"});
    });
    HttpRequest request;
    request.url = m_base + "/book?token_id=" + token;
    request.timeoutMs = kLimiteMs;
    m_runtime.http.send(std::move(request), [chamada, vivo, &timers](HttpResponse response) {
        if (!*vivo || chamada->respondida)
            return;
        chamada->respondida = true;
        timers.cancel(chamada->limite);
        // Status 0 stands for no HTTP answer at all, so the client's error text takes the place of
        // a body.
        if (response.status == 0) {
            chamada->done({false, "0|" + response.error});
            return;
        }
        std::string corpo = utf8Valido(response.body);
        if (!response.ok()) {
            // A 503 with the body "busy" becomes "503|busy"; longer bodies are cut to
            // kCaracteresDoErro characters, after repair, so the cut works on valid UTF-8.
            chamada->done({false, std::to_string(response.status) + "|" + primeirosCaracteres(corpo, kCaracteresDoErro)});
            return;
        }
        chamada->done({true, std::move(corpo)});
    });
}

} // namespace velkor::book
