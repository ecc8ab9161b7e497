/*
 * Builds the three kinds of channel event and writes them as compact JSON; the factories store
 * views without copying, so the caller's text must outlive the event.
 */
#include "book/EventoDoCanal.h"

#include "runtime/Json.h"

namespace velkor::book {

EventoDoCanal EventoDoCanal::aberto(std::string_view canal)
{
    EventoDoCanal e;
    e.canal = canal;
    return e;
}

EventoDoCanal EventoDoCanal::msg(std::string_view canal, std::string_view data, const boost::json::value* frame)
{
    EventoDoCanal e;
    e.canal = canal;
    e.tipo = Tipo::Msg;
    e.data = data;
    e.frame = frame;
    return e;
}

EventoDoCanal EventoDoCanal::fechou(std::string_view canal, std::uint16_t codigo, std::string_view motivo)
{
    EventoDoCanal e;
    e.canal = canal;
    e.tipo = Tipo::Fechou;
    e.codigo = codigo;
    e.motivo = motivo;
    return e;
}

std::string_view EventoDoCanal::nomeDoTipo(Tipo tipo)
{
    switch (tipo) {
    case Tipo::Aberto: return "aberto";
    case Tipo::Msg: return "msg";
    case Tipo::Fechou: return "fechou";
    }
    // Reached only by a value outside the three enumerators, which then reads as "aberto".
    return "aberto";
}

std::string EventoDoCanal::toJson() const
{
    std::string out = "{\"canal\":";
    // Only a size hint: escaping can make the text longer, and the string then grows by itself.
    out.reserve(32 + canal.size() + data.size() + motivo.size());
    json::writeString(out, canal);
    out += ",\"tipo\":";
    json::writeString(out, nomeDoTipo(tipo));
    if (tipo == Tipo::Msg) {
        out += ",\"data\":";
        json::writeString(out, data);
    } else if (tipo == Tipo::Fechou) {
        // Written even when the reason is empty, so a "fechou" payload has both members.
        out += ",\"codigo\":" + std::to_string(codigo) + ",\"motivo\":";
        json::writeString(out, motivo);
    }
    out += '}';
    return out;
}

} // namespace velkor::book
