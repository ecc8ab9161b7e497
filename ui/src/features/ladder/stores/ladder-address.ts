// The ladder window's address: `/ladder?token=…&popup=true&title=…[&opp=…&oppLabel=…&cond=…&ev=…]`.

export interface LadderAddress {
  token: string;
  popup: boolean;
  title: string;
  opp: string;
  /** The opposite outcome's label; empty when the address has none (shown as "resultado oposto"). */
  oppLabel: string;
  cond: string;
  ev: string;
}

export function readAddress(params: URLSearchParams): LadderAddress {
  const text = (key: string) => (params.get(key) ?? '').trim();
  return {
    token: text('token'),
    popup: params.get('popup') === 'true',
    title: text('title'),
    opp: text('opp'),
    oppLabel: text('oppLabel'),
    cond: text('cond'),
    ev: text('ev'),
  };
}

/** Whether this window holds a token of its own from its address (a ladder window opened for a target). */
export const isPopupWithToken = (a: LadderAddress) => a.popup && a.token !== '';
