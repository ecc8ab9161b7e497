// The text catalogue: one tree per language, the Portuguese one giving the shape.
import { en } from './catalogue-en';
import { pt } from './catalogue-pt';
import type { Lang } from './lang-prefs';

export type Catalogue = typeof pt;

/** A leaf of the catalogue: a text, a list of texts, or a message taking one or more values. */
export type CatalogueLeaf = string | readonly string[] | ((...args: never[]) => string);

export const kCatalogues: Readonly<Record<Lang, Catalogue>> = { pt, en };

const isBranch = (node: unknown): node is Record<string, unknown> =>
  typeof node === 'object' && node !== null && !Array.isArray(node);

/** The leaf at a dotted key (`ladder.avisos.diagCopiado`), or undefined when there is none. */
export function leafAt(catalogue: Catalogue, key: string): CatalogueLeaf | undefined {
  if (typeof key !== 'string' || key === '') return undefined;
  let node: unknown = catalogue;
  for (const part of key.split('.')) {
    if (!isBranch(node) || !Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = node[part];
  }
  if (typeof node === 'string' || typeof node === 'function') return node as CatalogueLeaf;
  if (Array.isArray(node) && node.every((t) => typeof t === 'string')) return node as readonly string[];
  return undefined;
}

/** Every leaf's dotted key with its kind: `text`, `list`, or `fn<n>` for a message of n values. */
export function leafKinds(node: unknown, prefix = ''): [string, string][] {
  const out: [string, string][] = [];
  if (!isBranch(node)) return out;
  for (const [name, child] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof child === 'string') out.push([key, 'text']);
    else if (typeof child === 'function') out.push([key, `fn${child.length}`]);
    else if (Array.isArray(child)) out.push([key, 'list']);
    else out.push(...leafKinds(child, key));
  }
  return out;
}
