// Never run: it type-checks only while tsconfig's `lib` stays at what Chromium 102 (Qt WebEngine 6.4) has.
// If one of these lines stops being an error, the `lib` setting was raised past that browser.
export function chromium102Guard(list: number[]): void {
  // @ts-expect-error Array.prototype.toSorted is newer than Chromium 102
  list.toSorted();
  // @ts-expect-error Object.groupBy is newer than Chromium 102
  Object.groupBy(list, (n: number) => n);
  // @ts-expect-error Promise.withResolvers is newer than Chromium 102
  Promise.withResolvers();
  // @ts-expect-error Array.prototype.findLast came after ES2021
  list.findLast((n: number) => n > 0);
}
