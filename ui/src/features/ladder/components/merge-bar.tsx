// The merge button (free pairs of a deposit wallet) and the version-2 button; nothing when neither applies.
import { useEffect, useRef } from 'react';
import { currentLocale, useLang, useT } from '../../../lib/i18n';
import { toastError } from '../../../lib/toast';
import { approveV2, mergePairs, reconhecerPlantada } from '../api/ladder-api';
import { useJuntar, usePlantada } from '../stores/merges';

const pairsText = (n: number, locale: string) => new Intl.NumberFormat(locale, { maximumFractionDigits: 2, useGrouping: false }).format(n);

export function MergeBar() {
  const text = useT();
  const locale = currentLocale(useLang());
  const j = useJuntar();
  const l = text.ladder;
  const failed = (e: unknown) => toastError(l.avisos.erro, e);
  if (!j.botao && j.v2 === 'nada') return null;
  const n = pairsText(j.paresLivres, locale);
  return (
    <div className="lw-merge-bar" data-part="merge-bar">
      {j.botao ? (
        <button
          type="button"
          className="lw-tool lw-merge"
          data-action="merge-pairs"
          disabled={j.juntando}
          title={l.juntar.dica(n)}
          onClick={() => void mergePairs(j.paresLivres).catch(failed)}
        >
          {j.juntando ? l.juntar.juntando(n) : l.juntar.botao(n)}
        </button>
      ) : null}
      {j.v2 === 'botao' || j.v2 === 'liberando' ? (
        <button
          type="button"
          className="lw-tool lw-v2"
          data-action="approve-v2"
          disabled={j.v2 === 'liberando'}
          title={l.v2.dica}
          onClick={() => void approveV2().catch(failed)}
        >
          {j.v2 === 'liberando' ? l.v2.liberando : l.v2.botao}
        </button>
      ) : null}
      {j.v2 === 'site' ? (
        <span className="lw-badge lw-badge-v2" data-badge="v2" title={l.v2.peloSite}>
          {l.v2.titulo}
        </span>
      ) : null}
    </div>
  );
}

/**
 * While the stale-order warning is on, the first mouse press anywhere in the window acknowledges it (once until the
 * engine turns it off); answers whether the warning is on, for the window's blink.
 */
export function usePlantadaWarning(): boolean {
  const on = usePlantada().plantadaVelha;
  const sent = useRef(false);
  useEffect(() => {
    sent.current = false;
    if (!on) return;
    const press = () => {
      if (sent.current) return;
      sent.current = true;
      void reconhecerPlantada().catch((e: unknown) => {
        sent.current = false;
        console.warn('[ladder] reconhecer a ordem parada:', e);
      });
    };
    window.addEventListener('mousedown', press, true);
    return () => window.removeEventListener('mousedown', press, true);
  }, [on]);
  return on;
}
