// The toolbar above the markets tree: categories, favourites, search, list order, time filter, the account panels
// and refresh.
import { useT } from '../../../lib/i18n';
import { kCategories, type CategoryId } from '../model/categories';
import { kGameFilters, kMarketFilters, type TimeFilterId } from '../model/events';
import type { SortMode } from '../model/tree';

export interface ToolbarProps {
  category: CategoryId;
  onCategory(c: CategoryId): void;
  favoritesOnly: boolean;
  onFavoritesOnly(on: boolean): void;
  search: string;
  onSearch(text: string): void;
  sort: SortMode;
  onSort(mode: SortMode): void;
  time: TimeFilterId;
  onTime(t: TimeFilterId): void;
  loading: boolean;
  onRefresh(): void;
  /** The account panels' toggles. */
  positions?: boolean;
  onPositions?(open: boolean): void;
  orders?: boolean;
  onOrders?(open: boolean): void;
}

export function MarketsToolbar(p: ToolbarProps) {
  const text = useT();
  const f = text.tempo.filtros;
  return (
    <div className="mk-toolbar" role="toolbar">
      <div className="mk-categories" role="group">
        {kCategories.map((c) => (
          <button key={c} type="button" data-category={c} aria-pressed={p.category === c} onClick={() => p.onCategory(c)}>
            {text.categorias[c]}
          </button>
        ))}
      </div>
      <button
        type="button"
        data-action="favorites-only"
        aria-pressed={p.favoritesOnly}
        title={p.favoritesOnly ? text.mercados.favoritosLigado : text.mercados.favoritosDesligado}
        onClick={() => p.onFavoritesOnly(!p.favoritesOnly)}
      >
        ★ {text.mercados.favoritos}
      </button>
      <input
        type="search"
        className="mk-search"
        data-field="search"
        placeholder={text.mercados.buscar}
        aria-label={text.mercados.buscar}
        value={p.search}
        maxLength={200}
        onChange={(e) => p.onSearch(e.target.value)}
      />
      <select data-field="sort" aria-label={text.mercados.ordemDaLista} title={text.mercados.ordemDaLista} value={p.sort} onChange={(e) => p.onSort(e.target.value as SortMode)}>
        {(['padrao', 'alfabetica'] as const).map((m) => (
          <option key={m} value={m} title={text.ordenacao[m].desc}>
            {text.ordenacao[m].label}
          </option>
        ))}
      </select>
      <select data-field="time" aria-label={f.qualquerData} value={p.time} onChange={(e) => p.onTime(e.target.value as TimeFilterId)}>
        <option value="all">{f.qualquerData}</option>
        <optgroup label={f.grupoJogos}>
          {kGameFilters.map((id) => (
            <option key={id} value={id}>
              {f[id as Exclude<TimeFilterId, 'all'>]}
            </option>
          ))}
        </optgroup>
        <optgroup label={f.grupoMercados}>
          {kMarketFilters.map((id) => (
            <option key={id} value={id}>
              {f[id as Exclude<TimeFilterId, 'all'>]}
            </option>
          ))}
        </optgroup>
      </select>
      {p.onPositions ? (
        <button type="button" data-action="positions" aria-pressed={!!p.positions} onClick={() => p.onPositions!(!p.positions)}>
          {text.mercados.posicoes}
        </button>
      ) : null}
      {p.onOrders ? (
        <button type="button" data-action="orders" aria-pressed={!!p.orders} onClick={() => p.onOrders!(!p.orders)}>
          {text.mercados.ordens}
        </button>
      ) : null}
      <button type="button" data-action="refresh" disabled={p.loading} title={text.mercados.atualizarLista} onClick={p.onRefresh}>
        <span className={p.loading ? 'mk-spin' : ''}>⟳</span> {text.mercados.atualizar}
      </button>
    </div>
  );
}
