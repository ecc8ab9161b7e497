/*
 * Decides from its inputs alone whether a silence began, continues or ended, and whether to ask
 * for a cure.
 */
#include "market/SilenceStep.h"

#include <algorithm>

namespace velkor::market {

SilenceOutput silenceStep(const SilenceInput& in)
{
    const SilenceState& s = in.estado;
    // Last event at 10,000 ms, next at 40,000: the silence ended after 30,000 ms, reported even
    // when disconnected.
    if (s.mudoDesde && in.ultimoEventoEm && *in.ultimoEventoEm > *s.mudoDesde)
        return {{}, SilenceLine{SilenceLine::Tipo::Terminou, *in.ultimoEventoEm - *s.mudoDesde}, false};
    if (!in.conectado)
        return {{}, std::nullopt, false};
    if (!in.ultimoEventoEm)
        return {s, std::nullopt, false};
    const Millis silencio = in.agora - *in.ultimoEventoEm;
    // With the defaults, a cure needs 45 s of silence and 120 s since the previous one.
    const bool curar = silencio >= std::max(in.limiteMs, in.curaLimiteMs)
        && (!in.ultimaCuraEm || in.agora - *in.ultimaCuraEm >= in.curaIntervaloMs);
    if (!s.mudoDesde && silencio >= in.limiteMs)
        return {{in.ultimoEventoEm, in.agora}, SilenceLine{SilenceLine::Tipo::Comecou, silencio}, curar};
    if (s.mudoDesde && s.ultimaLinhaEm && in.agora - *s.ultimaLinhaEm >= in.repeteMs)
        return {{s.mudoDesde, in.agora}, SilenceLine{SilenceLine::Tipo::Segue, silencio}, curar};
    return {s, std::nullopt, curar};
}

} // namespace velkor::market
