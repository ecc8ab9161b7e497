// Faults a fake saw that the test did not ask for; the shared setup fails the test on any of them.
const seen: string[] = [];

export function surprise(what: string): void {
  seen.push(what);
}

/** The surprises since the last call, cleared. */
export function takeSurprises(): string[] {
  return seen.splice(0, seen.length);
}
