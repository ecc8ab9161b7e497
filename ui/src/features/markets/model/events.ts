// The catalogue slice's events read defensively (a malformed event never breaks the page) and filtered as the
// toolbar says.
import type { CatEvent, CatalogueSlice, Market, Selection } from '../api/catalogue-api';
import { inCategory, type CategoryId } from './categories';

export type TimeFilterId = 'all' | 'live' | 'starts1h' | 'today' | 'tomorrow' | 'resolvesToday' | 'resolvesWeek';
export const kGameFilters: readonly TimeFilterId[] = ['live', 'starts1h', 'today', 'tomorrow'];
export const kMarketFilters: readonly TimeFilterId[] = ['resolvesToday', 'resolvesWeek'];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const money = (v: unknown) => (isRecord(v) ? { volume: num(v.volume), liquidez: num(v.liquidez) } : {});

function readSelection(raw: unknown): Selection | null {
  if (!isRecord(raw)) return null;
  return {
    label: text(raw.label),
    clobId: text(raw.clobId),
    price: typeof raw.price === 'number' || typeof raw.price === 'string' ? raw.price : '',
    oppClobId: text(raw.oppClobId),
    oppLabel: text(raw.oppLabel),
    conditionId: text(raw.conditionId),
  };
}

function readMarket(raw: unknown, index: number): Market | null {
  if (!isRecord(raw)) return null;
  const selecoes = Array.isArray(raw.selecoes) ? raw.selecoes.map(readSelection).filter((s): s is Selection => s !== null) : [];
  return {
    key: text(raw.key) || `#${index}`,
    grupo: text(raw.grupo, 'other'),
    nome: text(raw.nome),
    tipoId: text(raw.tipoId) || undefined,
    dinheiro: money(raw.dinheiro),
    selecoes,
  };
}

/** An event of the slice, or null when it has no id; every other missing or mistyped member takes a harmless value. */
export function readEvent(raw: unknown): CatEvent | null {
  if (!isRecord(raw)) return null;
  const id = text(raw.id);
  if (!id) return null;
  const titulo = text(raw.titulo);
  const liga = isRecord(raw.liga) && text(raw.liga.code) ? { code: text(raw.liga.code), name: text(raw.liga.name), image: text(raw.liga.image) } : undefined;
  const resumo = isRecord(raw.resumo) ? { mercados: num(raw.resumo.mercados) ?? 0 } : undefined;
  const tempo = isRecord(raw.tempo) && typeof raw.tempo.badge === 'string' ? (raw.tempo as unknown as CatEvent['tempo']) : undefined;
  return {
    id,
    slug: text(raw.slug),
    titulo,
    busca: text(raw.busca, titulo.toLowerCase()),
    tags: texts(raw.tags),
    liga,
    emoji: text(raw.emoji),
    esporte: text(raw.esporte),
    inicioMs: num(raw.inicioMs),
    inicioData: num(raw.inicioData),
    volume: num(raw.volume),
    dinheiro: money(raw.dinheiro),
    mercados: Array.isArray(raw.mercados) ? raw.mercados.map(readMarket).filter((m): m is Market => m !== null) : [],
    resumo,
    jogo: text(raw.jogo) || `id:${id}`,
    principal: raw.principal === true,
    tempo,
    filtros: texts(raw.filtros),
    rankEsportes: num(raw.rankEsportes) ?? Number.MAX_SAFE_INTEGER,
    resumoEstado: text(raw.resumoEstado) || undefined,
    remoto: raw.remoto === true ? true : undefined,
  };
}

/** The slice's events in its order (events missing from the order follow), each read once per object. */
const kRead = new WeakMap<object, CatEvent | null>();
export function eventsInOrder(slice: CatalogueSlice | undefined): CatEvent[] {
  const eventos = isRecord(slice?.eventos) ? slice.eventos : {};
  const order = texts(slice?.ordem);
  const seen = new Set<string>();
  const out: CatEvent[] = [];
  const take = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    const raw = eventos[id];
    if (!isRecord(raw)) return;
    if (!kRead.has(raw)) kRead.set(raw, readEvent(raw));
    const event = kRead.get(raw);
    if (event) out.push(event);
  };
  for (const id of order) take(id);
  for (const id of Object.keys(eventos)) take(id);
  return out;
}

/** Whether the search box filters: any non-blank text. */
export const searchFilters = (search: string) => search.trim() !== '';
/** Whether the search counts as active (opens nodes, scopes to open groups): two characters. */
export const searchActive = (search: string) => search.trim().length >= 2;
/** Whether the engine is asked to search: three characters. */
export const searchRemote = (search: string) => search.trim().length >= 3;

// Category membership per event copy: events are re-read only when they change, so this lives as long as it holds.
const kInCategory = new WeakMap<CatEvent, Map<CategoryId, boolean>>();
function memoInCategory(e: CatEvent, category: CategoryId): boolean {
  let known = kInCategory.get(e);
  if (!known) kInCategory.set(e, (known = new Map()));
  let is = known.get(category);
  if (is === undefined) known.set(category, (is = inCategory(e, category)));
  return is;
}

/** The events of a category and time filter, in `sports` ordered for sports: what every search then narrows. */
export function chosenEvents(events: readonly CatEvent[], category: CategoryId, time: TimeFilterId): CatEvent[] {
  const out = events.filter((e) => memoInCategory(e, category) && (time === 'all' || e.filtros.includes(time)));
  if (category === 'sports') out.sort((a, b) => a.rankEsportes - b.rankEsportes);
  return out;
}

// Earlier answers per chosen list, by remote flag and text: a text typed on from an earlier one only narrows that
// answer (whatever contains the longer text contains the shorter), and an erased letter finds its answer here.
const kSearches = new WeakMap<readonly CatEvent[], Map<string, CatEvent[]>>();
const kMaxSearches = 64;

/** The chosen events that pass the search box (the engine's finds only once it searches). */
export function searchEvents(chosen: readonly CatEvent[], search: string): CatEvent[] {
  const needle = search.toLowerCase();
  const filtering = searchFilters(search);
  const remote = searchRemote(search);
  const flag = remote ? '1' : '0';
  let known = kSearches.get(chosen);
  if (!known) kSearches.set(chosen, (known = new Map()));
  const key = flag + needle;
  const hit = known.get(key);
  if (hit) return hit;
  let from: readonly CatEvent[] = chosen;
  let fromLength = -1;
  for (const [k, list] of known)
    if (k[0] === flag && k.length - 1 > fromLength && needle.includes(k.slice(1)) && list.length <= from.length) {
      from = list;
      fromLength = k.length - 1;
    }
  const out = from.filter((e) => (!e.remoto || remote) && (!filtering || e.busca.includes(needle)));
  if (known.size >= kMaxSearches) known.clear();
  known.set(key, out);
  return out;
}

export interface FilterChoice {
  category: CategoryId;
  time: TimeFilterId;
  /** A game filter set aside while a category without games is shown. */
  remembered: TimeFilterId | null;
}

const keepsGames = (c: CategoryId) => c === 'all' || c === 'sports';

/** A category choice: leaving the game categories sets a game filter aside; coming back to them restores it. */
export function chooseCategory(state: FilterChoice, category: CategoryId): FilterChoice {
  if (!keepsGames(category) && kGameFilters.includes(state.time)) return { category, time: 'all', remembered: state.time };
  if (keepsGames(category) && state.time === 'all' && state.remembered) return { category, time: state.remembered, remembered: null };
  return { ...state, category };
}

/** An explicit time filter choice forgets the one set aside. */
export const chooseTime = (state: FilterChoice, time: TimeFilterId): FilterChoice => ({ ...state, time, remembered: null });
