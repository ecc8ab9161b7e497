// A small catalogue slice for the markets page tests, in the engine's published shape.
import type { CatEvent, CatalogueSlice, Market } from '../api/catalogue-api';

export const HOUR = 3_600_000;
export const kNow = Date.UTC(2026, 11, 17, 12, 0);

let tokens = 0;
/** A two-way market whose selections have fresh tokens and the given prices. */
export function market(key: string, nome: string, prices: [number | string, number | string] = [0.5, 0.5], extra: Partial<Market> = {}): Market {
  const [a, b] = [`t${++tokens}`, `t${++tokens}`];
  return {
    key,
    grupo: 'match_odds',
    nome,
    dinheiro: { volume: 12_000, liquidez: 800 },
    selecoes: [
      { label: 'Sim', clobId: a, price: prices[0], oppClobId: b, oppLabel: 'Não', conditionId: `c-${key}` },
      { label: 'Não', clobId: b, price: prices[1], oppClobId: a, oppLabel: 'Sim', conditionId: `c-${key}` },
    ],
    ...extra,
  };
}

export function event(id: string, titulo: string, over: Partial<CatEvent> = {}): CatEvent {
  return {
    id,
    slug: id,
    titulo,
    busca: titulo.toLowerCase(),
    tags: [],
    emoji: '⚽',
    esporte: '',
    dinheiro: { volume: 50_000 },
    mercados: [market(`${id}-m`, 'Match Odds')],
    jogo: id,
    principal: true,
    filtros: [],
    rankEsportes: 0,
    ...over,
  };
}

const epl = { code: 'epl', name: 'Premier League', image: '' };
const nba = { code: 'nba', name: 'NBA', image: '' };
const laliga = { code: 'lal', name: 'La Liga', image: '' };

/** Two soccer leagues and basketball, politics and crypto events. */
export function world(): CatEvent[] {
  return [
    event('ars-che', 'Arsenal vs Chelsea', { liga: epl, esporte: 'soccer', filtros: ['today'], inicioData: kNow + 3 * HOUR, inicioMs: kNow + 3 * HOUR, rankEsportes: 2 }),
    event('ars-che-more', 'Arsenal vs Chelsea - More Markets', {
      liga: epl, esporte: 'soccer', filtros: ['today'], jogo: 'ars-che', principal: false, inicioData: kNow + 3 * HOUR,
      mercados: [market('h1', 'Handicap -1', [0.4, 0.6], { grupo: 'handicap', tipoId: 'spread|-1|home' })],
    }),
    event('liv-eve', 'Liverpool vs Everton', { liga: epl, esporte: 'soccer', filtros: ['today'], inicioData: kNow + HOUR, inicioMs: kNow + HOUR, rankEsportes: 1 }),
    event('bar-rma', 'Barcelona vs Real Madrid', { liga: laliga, esporte: 'soccer', filtros: ['tomorrow'], inicioData: kNow + 26 * HOUR, rankEsportes: 4 }),
    event('gsw-lal', 'Warriors vs Lakers', {
      liga: nba, emoji: '🏀', esporte: 'basketball', tags: ['nba', 'basketball'], filtros: ['live', 'today'], inicioData: kNow - HOUR, rankEsportes: 0,
      tempo: { badge: 'aoVivo', live: true, tom: 'live', n: 0, hora: 11, minuto: 0, diaSemana: 4, quando: 'hoje' },
    }),
    event('pol-1', 'US election winner', { tags: ['us-politics', 'elections'], filtros: ['resolvesWeek'] }),
    event('pol-2', 'Ceasefire before the war ends?', { tags: ['world'], filtros: [] }),
    event('cry-1', 'Bitcoin above 100k', { tags: ['crypto'], filtros: ['resolvesToday'] }),
    event('cry-2', 'New layer2 launch', { tags: [], filtros: [] }),
  ];
}

export function slice(events: CatEvent[], over: Partial<CatalogueSlice> = {}): CatalogueSlice {
  return {
    carregando: false,
    maisChegando: false,
    agora: kNow,
    ordem: events.map((e) => e.id),
    eventos: Object.fromEntries(events.map((e) => [e.id, e])),
    ...over,
  };
}
