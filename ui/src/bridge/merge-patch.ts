import { isPlainObject } from './protocol';

/**
 * JSON Merge Patch (RFC 7386): objects merge member by member, null removes a member, anything else replaces.
 * Never mutates `target`; members the patch leaves alone keep their identity, so selectors see no change.
 */
export function applyMergePatch(target: unknown, patch: unknown): unknown {
  if (!isPlainObject(patch)) return patch;
  const out: Record<string, unknown> = isPlainObject(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete out[key];
    // A member named "__proto__" is data here, never the prototype.
    else Object.defineProperty(out, key, { value: applyMergePatch(out[key], value), writable: true, enumerable: true, configurable: true });
  }
  return out;
}
