// The fill tones: short sine tones whose gain rises to a peak in 12 ms and decays to 1e-4 at the tone's end.
// The buy tone doubles as the confirmation played when sound is turned on.

type AudioCtor = new () => AudioContext;

export interface Tone {
  hz: number;
  atMs: number;
  lengthMs: number;
  peak: number;
}

export type FillKind = 'compra' | 'venda';

export const kFillTones: Readonly<Record<FillKind, readonly Tone[]>> = {
  compra: [
    { hz: 880, atMs: 0, lengthMs: 90, peak: 0.14 },
    { hz: 1318.5, atMs: 75, lengthMs: 110, peak: 0.12 },
  ],
  venda: [
    { hz: 1318.5, atMs: 0, lengthMs: 90, peak: 0.13 },
    { hz: 783.99, atMs: 75, lengthMs: 130, peak: 0.12 },
  ],
};

const kRiseMs = 12;

let context: AudioContext | null = null;

/** Plays a fill's tones through `scope`'s audio; silent (and harmless) where the page has no audio. */
export function playFillSound(kind: FillKind, scope: { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor } = window as never): void {
  const Ctor = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Ctor) return;
  try {
    context ??= new Ctor();
    const ctx = context;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
    const start = ctx.currentTime;
    for (const tone of kFillTones[kind]) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      const at = start + tone.atMs / 1000;
      const end = at + tone.lengthMs / 1000;
      osc.type = 'sine';
      osc.frequency.setValueAtTime(tone.hz, at);
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(tone.peak, at + kRiseMs / 1000);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      osc.connect(gain).connect(ctx.destination);
      osc.start(at);
      osc.stop(end + 0.02);
    }
  } catch (e) {
    console.warn('[ladder] som falhou:', e);
  }
}

/** The confirmation of turning sound on: the buy tone. */
export const playConfirmSound = () => playFillSound('compra');
