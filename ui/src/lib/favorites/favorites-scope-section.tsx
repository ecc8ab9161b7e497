import { useT } from '../i18n';
import { setFavoriteScope, useFavorites, type FavoriteScope } from './favorites';

/** The settings section that chooses what a market's star marks. */
export function FavoritesScopeSection() {
  const text = useT();
  const { escopo } = useFavorites();
  const choices: { id: FavoriteScope; label: string; help: string }[] = [
    { id: 'jogo', label: text.mercados.escopoSoNesteJogo, help: text.mercados.escopoSoNesteJogoAjuda },
    { id: 'tipo', label: text.mercados.escopoEmTodosOsJogos, help: text.mercados.escopoEmTodosOsJogosAjuda },
  ];
  return (
    <section className="settings-section favorites-scope" aria-labelledby="favorites-scope-title" data-section="favorites">
      <h2 id="favorites-scope-title">{text.mercados.escopoDaEstrela}</h2>
      <p className="help">{text.mercados.escopoDaEstrelaAjuda}</p>
      <div className="lang-cards">
        {choices.map(({ id, label, help }) => (
          <button key={id} type="button" className="lang-card" data-escopo={id} aria-pressed={escopo === id} onClick={() => setFavoriteScope(id)}>
            <span className="lang-card-label">{label}</span>
            <span className="lang-card-title">{help}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
