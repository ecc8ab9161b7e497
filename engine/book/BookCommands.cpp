/*
 * Connects pages to the order-book hub in both directions. Commands turn a caller's window label
 * into a page owner and pass the request to the hub or to the snapshot fetcher, while the emitter
 * carries channel events back to the window of that label. Closing a window and ending a session
 * are hooked separately, because they release different owners' channels.
 */
#include "book/BookCommands.h"

#include "book/BookFoto.h"
#include "book/CentralDoBook.h"
#include "bridge/BridgeHost.h"

#include <boost/json.hpp>

namespace velkor {

namespace bj = boost::json;
using book::CentralDoBook;
using book::Dono;

std::function<void(const std::string&, std::string)> bookPageEmitter(BridgeHost& host)
{
    // The returned function keeps a reference to the host, so it must not be called once the host
    // is destroyed. The session is looked up on each call, since a window can lose or replace its
    // session between events.
    return [&host](const std::string& janela, std::string payload) {
        auto* session = host.session(janela);
        if (!session)
            return;
        // The payload is already JSON: framed here rather than parsed and written again.
        std::string text = "{\"t\":\"event\",\"name\":\"book:evento\",\"payload\":";
        // Room for the payload and the closing brace, so the two appends below do not reallocate.
        text.reserve(text.size() + payload.size() + 1);
        // Inserted verbatim: a payload of {"canal":"c"} ends up as ..."payload":{"canal":"c"}}.
        // Text that is not valid JSON would break the whole message.
        text += payload;
        text += '}';
        session->send(std::move(text));
    };
}

void registerBookCommands(BridgeHost& host, CentralDoBook& central, book::BookFoto& foto)
{
    Dispatcher& d = host.dispatcher();
    d.add(Command{"book_abrir", {{"canal", ArgType::Text}, {"tokens", ArgType::TextList}}, kMainOnly | kLadderOnly,
                  [&central](const Caller& caller, const bj::object& args, Reply reply) {
                      // get_array and get_string do not check the kind of the value, so this
                      // handler depends on the arguments matching the types declared for the
                      // command.
                      std::vector<std::string> tokens;
                      for (const auto& t : args.at("tokens").get_array())
                          tokens.emplace_back(t.get_string());
                      const std::string canal(args.at("canal").get_string());
                      // The owner comes from the caller's label and not from the arguments, so a
                      // page can only name its own channels. Opening a channel that is already
                      // open also replies null, because the hub reports no error for it.
                      if (auto erro = central.abrir(Dono::pagina(caller.label), canal, tokens))
                          reply(BridgeError::literal(*erro));
                      else
                          reply(bj::value(nullptr));
                  }});
    d.add(Command{"book_fechar", {{"canal", ArgType::Text}, {"codigo", ArgType::UInt16, true}}, kMainOnly | kLadderOnly,
                  [&central](const Caller& caller, const bj::object& args, Reply reply) {
                      const auto* codigo = args.if_contains("codigo");
                      // A missing codigo and an explicit null both mean the normal code.
                      const auto code = codigo && !codigo->is_null() ? codigo->to_number<std::uint16_t>()
                                                                     : CentralDoBook::kCodigoNormal;
                      // The hub ignores a channel it does not know, so closing twice still replies
                      // null.
                      central.fechar(Dono::pagina(caller.label), std::string(args.at("canal").get_string()), code);
                      reply(bj::value(nullptr));
                  }});
    d.add(Command{"book_situacao", {}, kMainOnly | kLadderOnly, [&central](const Caller&, const bj::object&, Reply reply) {
                      const auto s = central.situacao();
                      reply(bj::object{{"abertas", s.abertas}, {"canais", s.canais}, {"conexoes", s.conexoes}, {"tokens", s.tokens}});
                  }});
    d.add(Command{"book_reiniciar_janela", {}, kMainOnly | kLadderOnly,
                  [&central](const Caller& caller, const bj::object&, Reply reply) {
                      // Releases the page's channels only; those the engine opened for the same
                      // label belong to another owner and stay.
                      central.soltarJanela(caller.label);
                      reply(bj::value(nullptr));
                  }});
    d.add(Command{"book_foto", {{"token", ArgType::Text}}, kMainOnly | kLadderOnly,
                  [&foto](const Caller&, const bj::object& args, Reply reply) {
                      // The answer comes after this handler has returned, so the callback holds
                      // its own copy of reply. On failure the page receives the "status|message"
                      // text as the error.
                      foto.buscar(std::string(args.at("token").get_string()), [reply](book::BookFoto::Resultado r) {
                          if (r.ok)
                              reply(bj::value(std::move(r.texto)));
                          else
                              reply(BridgeError::literal(std::move(r.texto)));
                      });
                  }});
    // A reload keeps the page's channels (the page resets them with book_reiniciar_janela); only a window
    // that goes away releases them. Engine sessions end on reload too, and their channels with them.
    host.onLinkClosed([&central](const std::string& label) { central.soltarJanela(label); });
    host.onSessionEnding([&central](WindowSession& s) { central.soltarSessao(s.label()); });
}

} // namespace velkor
