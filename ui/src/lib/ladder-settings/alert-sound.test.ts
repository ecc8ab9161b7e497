import { kAlertTone, playAlertSound, resetAlertSound } from './alert-sound';

/** An audio context that records the tones it was asked to play. */
function fakeAudio() {
  const tones: { hz: number; start: number; stop: number }[] = [];
  class FakeContext {
    currentTime = 2;
    state = 'running';
    destination = {};
    createGain() {
      return { gain: { setValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined }, connect: (to: unknown) => to };
    }
    createOscillator() {
      const tone = { hz: 0, start: 0, stop: 0 };
      return {
        type: '',
        frequency: { setValueAtTime: (hz: number) => (tone.hz = hz) },
        connect: (to: unknown) => to,
        start: (at: number) => (tone.start = at),
        stop: (at: number) => {
          tone.stop = at;
          tones.push(tone);
        },
      };
    }
  }
  return { scope: { AudioContext: FakeContext as unknown as new () => AudioContext }, tones };
}

describe('the stale-order alert sound', () => {
  afterEach(() => resetAlertSound());

  it('plays two 523.25 Hz tones, the second 160 ms after the first', () => {
    const { scope, tones } = fakeAudio();
    playAlertSound(scope);
    expect(tones.map((t) => t.hz)).toEqual([523.25, 523.25]);
    expect(tones[0].start).toBe(2);
    expect(tones[1].start - tones[0].start).toBeCloseTo(kAlertTone.gapMs / 1000, 9);
    expect(tones.every((t) => t.stop > t.start)).toBe(true);
  });

  it('does nothing where the page has no audio', () => {
    expect(() => playAlertSound({})).not.toThrow();
  });
});
