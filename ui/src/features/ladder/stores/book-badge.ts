// The one book badge of the status strip, from the book slice.

export type BookStatus = 'offline' | 'connecting' | 'resync' | 'live';

export interface BookBadgeInput {
  bookStatus?: BookStatus | string;
  cruzadoNaFonte?: boolean;
  bestBid?: string | number | null;
  bestAsk?: string | number | null;
}

export type BookBadge = 'cruzado' | 'semBook' | 'ressincronizando' | null;

export function bookBadge(book: BookBadgeInput | undefined): BookBadge {
  if (!book || book.bookStatus === undefined || book.bookStatus === 'offline') return null;
  const bid = Number(book.bestBid ?? 0);
  const ask = Number(book.bestAsk ?? 1);
  if (!(bid > 0) && !(ask < 1)) return null;
  if (book.bookStatus === 'live') return book.cruzadoNaFonte ? 'cruzado' : null;
  return book.bookStatus === 'connecting' ? 'semBook' : 'ressincronizando';
}
