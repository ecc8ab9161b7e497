#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::book {

// What a channel's owner hears. Views are valid only during the call that hands the event over.
struct EventoDoCanal {
    enum class Tipo { Aberto, Msg, Fechou };

    std::string_view canal;
    Tipo tipo = Tipo::Aberto;
    std::string_view data;                      // Msg: the upstream text, unchanged
    const boost::json::value* frame = nullptr;  // Msg: that text already parsed
    std::uint16_t codigo = 0;                   // Fechou
    std::string_view motivo;                    // Fechou

    static EventoDoCanal aberto(std::string_view canal);
    static EventoDoCanal msg(std::string_view canal, std::string_view data, const boost::json::value* frame);
    static EventoDoCanal fechou(std::string_view canal, std::uint16_t codigo, std::string_view motivo);
    static std::string_view nomeDoTipo(Tipo tipo);
    // The `book:evento` payload: canal, tipo, then data (msg) or codigo and motivo (fechou), compact;
    // absent members are left out.
    std::string toJson() const;
};

} // namespace velkor::book
