#pragma once

#include "runtime/Clock.h"

#include <optional>

namespace velkor::market {

// The silence watch's state between steps.
struct SilenceState {
    std::optional<Millis> mudoDesde;     // time of the last feed event before the silence
    std::optional<Millis> ultimaLinhaEm; // time of the last silence line
    bool operator==(const SilenceState&) const = default;
};

struct SilenceLine {
    enum class Tipo { Comecou, Segue, Terminou };
    Tipo tipo;
    Millis ms; // mudoHaMs for comecou/segue, mudoPorMs for terminou
};

struct SilenceInput {
    SilenceState estado;
    bool conectado = false;
    std::optional<Millis> ultimoEventoEm; // nothing: no feed event yet in this session
    Millis agora = 0;
    std::optional<Millis> ultimaCuraEm;   // nothing: no cure yet
    Millis limiteMs = 20'000;
    Millis curaLimiteMs = 45'000;
    Millis curaIntervaloMs = 120'000;
    Millis repeteMs = 60'000;
};

struct SilenceOutput {
    SilenceState proximo;
    std::optional<SilenceLine> linha;
    bool curar = false;
};

// One step of the silence watch; pure.
SilenceOutput silenceStep(const SilenceInput& in);

} // namespace velkor::market
