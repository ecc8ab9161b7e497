// The confirmation sound: two short sine tones, 880 Hz and then 1318.5 Hz 75 ms later.

type AudioCtor = new () => AudioContext;

let context: AudioContext | null = null;

export const kConfirmTones: readonly { hz: number; atMs: number }[] = [
  { hz: 880, atMs: 0 },
  { hz: 1318.5, atMs: 75 },
];

const kToneMs = 70;

/** Plays the tones through `scope`'s audio; silent (and harmless) where the page has no audio. */
export function playConfirmSound(scope: { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor } = window as never): void {
  const Ctor = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Ctor) return;
  try {
    context ??= new Ctor();
    const ctx = context;
    const start = ctx.currentTime;
    for (const tone of kConfirmTones) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      const at = start + tone.atMs / 1000;
      osc.type = 'sine';
      osc.frequency.setValueAtTime(tone.hz, at);
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.2, at + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + kToneMs / 1000);
      osc.connect(gain).connect(ctx.destination);
      osc.start(at);
      osc.stop(at + kToneMs / 1000 + 0.02);
    }
  } catch (e) {
    console.warn('[ladder] som falhou:', e);
  }
}
