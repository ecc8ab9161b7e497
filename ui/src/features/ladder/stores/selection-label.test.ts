import { lastNumber, periodCode, selectionLabel, splitTitle } from './selection-label';

describe('the selection label', () => {
  it.each([
    // title, label
    ['Flamengo x Palmeiras — Resultado Final · Flamengo', 'Flamengo'],
    ['Flamengo x Palmeiras — Total de Gols 2.5 · Mais', 'FT Mais 2.5'],
    ['Flamengo x Palmeiras — Total de Gols · Over 2.5', 'FT Over 2.5'],
    ['Flamengo x Palmeiras — Ambas Marcam · Sim', 'FT Sim · Ambas Marcam'],
    ['Flamengo x Palmeiras — Ambas Marcam · Não', 'FT Não · Ambas Marcam'],
    ['Flamengo x Palmeiras — 1º Tempo · Flamengo', '1H Flamengo'],
    ['Flamengo x Palmeiras — Primeiro Tempo Total 1.5 · Under', '1H Under 1.5'],
    ['Arsenal vs Chelsea — 2nd Half Winner · Arsenal', '2H Arsenal'],
    ['Arsenal vs Chelsea — Segundo tempo · Empate', '2H Empate'],
    ['Arsenal vs Chelsea — H2 Total 0.5 · Over', '2H Over 0.5'],
    ['Lakers vs Celtics — 3rd Quarter Winner · Lakers', '3Q Lakers'],
    ['Lakers vs Celtics — Q4 Spread · Celtics', '4Q Celtics'],
    ['Lakers vs Celtics — 1º Quarto · Lakers', '1Q Lakers'],
    ['Sinner vs Alcaraz — Set 2 Winner · Sinner', '2S Sinner'],
    ['Sinner vs Alcaraz — 1st Set Total Games 9.5 · Over', '1S Over 9.5'],
    ['Rangers vs Bruins — 2nd Period Total 1.5 · Under', '2P Under 1.5'],
    ['Rangers vs Bruins — 3º Período · Bruins', '3P Bruins'],
    ['Rangers vs Bruins — Overtime? · Yes', 'OT Yes · Overtime?'],
    ['Rangers vs Bruins — Prorrogação · Sim', 'OT Sim · Prorrogação'],
    ['Yankees vs Mets — Inning 5 Total 0.5 · Over', 'Over 0.5'],
    ['Sinner vs Alcaraz — Total Sets 3.5 · Under', 'Under 3.5'],
    ['Sinner vs Alcaraz — Set Betting · 3-1', '3-1'],
    ['Flamengo x Palmeiras — Resultado · Over Under', 'Over Under'],
    ['Eleição — Quem vence? · Lula', 'Lula'],
    ['Bitcoin acima de 100k?', 'Bitcoin acima de 100k?'],
    ['  Evento — Mercado ·  ', 'Evento — Mercado ·'],
    ['Evento —  · Mais', 'Mais'],
    ['Mercado 2.5 · Mais', 'FT Mais 2.5'],
    ['Will X win 2024-25? · Yes', 'FT Yes 25'],
  ])('%s → %s', (title, label) => {
    expect(selectionLabel(title)).toBe(label);
  });

  it('splits at the last separators', () => {
    expect(splitTitle(' A — B — C · D · E ')).toEqual({ event: 'A — B', market: 'C · D', selection: 'E' });
    expect(splitTitle('Mercado · Sel')).toEqual({ event: '', market: 'Mercado', selection: 'Sel' });
  });

  it.each([
    ['First Half', '1H'],
    ['1o tempo', '1H'],
    ['h1 total', '1H'],
    ['2º tempo', '2H'],
    ['4th quarter', '4Q'],
    ['5th set', '5S'],
    ['set 5', '5S'],
    ['6th set', ''],
    ['1st period', '1P'],
    ['4th period', ''],
    ['Extra time', 'OT'],
    ['OT winner', 'OT'],
    ['total de entradas', 'FT'],
    ['1ª entrada', ''],
    ['Match odds', 'FT'],
    ['Both teams to score', 'FT'],
  ])('period code of %s is %s', (market, code) => {
    expect(periodCode(market)).toBe(code);
  });

  it('finds the last number of a market', () => {
    expect(lastNumber('Handicap -1.5')).toBe('-1.5');
    expect(lastNumber('Total 2,5 gols')).toBe('2,5');
    expect(lastNumber('Vencedor')).toBeNull();
  });
});
