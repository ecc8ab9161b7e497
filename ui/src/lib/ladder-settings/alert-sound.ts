// The resting-order alert: two 523.25 Hz tones, the second 160 ms after the first.

export const kAlertTone = { hz: 523.25, gapMs: 160, lengthMs: 120, gain: 0.18 } as const;

type AudioContextClass = new () => AudioContext;

let context: AudioContext | null = null;

/** Plays the alert once; silently nothing where the page has no audio. */
export function playAlertSound(scope: { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass } = window as never): void {
  try {
    const Ctor = scope.AudioContext ?? scope.webkitAudioContext;
    if (!Ctor) return;
    if (!context) context = new Ctor();
    const ctx = context;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
    for (const delayMs of [0, kAlertTone.gapMs]) {
      const start = ctx.currentTime + delayMs / 1000;
      const stop = start + kAlertTone.lengthMs / 1000;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(kAlertTone.hz, start);
      gain.gain.setValueAtTime(kAlertTone.gain, start);
      gain.gain.exponentialRampToValueAtTime(0.0001, stop);
      osc.connect(gain).connect(ctx.destination);
      osc.start(start);
      osc.stop(stop);
    }
  } catch (e) {
    console.warn('[som] o aviso não tocou:', e);
  }
}

/** Forgets the audio context (tests give each case its own). */
export function resetAlertSound(): void {
  context = null;
}
