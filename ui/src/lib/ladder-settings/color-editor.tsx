// Palette cards and grouped colour pickers with a per-colour reset: used for the ladder and the markets list.
import { Icon } from '../icons';
import { useEffect, useRef, useState } from 'react';
import { colorOf, isPaletteActive, withoutColor, type ColorMap, type ColorSpec } from './skin';

interface Texts {
  label: string;
  desc: string;
}

export interface ColorEditorProps<Id extends string, Group extends string, Palette extends string> {
  /** Tells the editors apart in the page (`ladder` or `markets`). */
  name: string;
  colors: ColorMap<Id>;
  specs: readonly ColorSpec<Id, Group>[];
  groups: readonly Group[];
  palettes: readonly { id: Palette; colors: ColorMap<Id> }[];
  /** The colours a palette card shows as swatches. */
  swatches: readonly Id[];
  colorText(id: Id): Texts;
  groupText(id: Group): Texts;
  paletteText(id: Palette): Texts;
  palettesTitle: string;
  palettesHelp?: string;
  colorsTitle: string;
  colorsHelp: string;
  resetColor: string;
  alreadyFactory: string;
  /** Saves the colour map `edit` makes of the one stored now (a palette's, or one colour changed). */
  onColors(edit: (stored: ColorMap<Id>) => ColorMap<Id>): void;
}

/** `<input type="color">` takes only six digits. */
const sixDigits = (color: string) => (color.length === 4 ? `#${[...color.slice(1)].map((d) => d + d).join('')}` : color);

/**
 * A colour picker that stores its colour once it is chosen (the element's `change`), not at every step of a drag
 * (`input`): each stored change is a durable write heard by every window.
 */
function ColorInput({ label, value, onCommit }: { label: string; value: string; onCommit(value: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef({ value, onCommit });
  latest.current = { value, onCommit };
  useEffect(() => {
    const input = ref.current!;
    const commit = () => {
      const chosen = input.value.toLowerCase();
      setDraft(null);
      if (chosen !== latest.current.value.toLowerCase()) latest.current.onCommit(chosen);
    };
    input.addEventListener('change', commit);
    return () => input.removeEventListener('change', commit);
  }, []);
  return <input ref={ref} type="color" aria-label={label} value={draft ?? value} onChange={(e) => setDraft(e.target.value)} />;
}

export function ColorEditor<Id extends string, Group extends string, Palette extends string>(props: ColorEditorProps<Id, Group, Palette>) {
  const { colors, specs, onColors } = props;
  return (
    <div className="color-editor" data-colors={props.name}>
      <section className="settings-block">
        <h3>{props.palettesTitle}</h3>
        {props.palettesHelp ? <p className="help">{props.palettesHelp}</p> : null}
        <div className="palette-cards">
          {props.palettes.map((palette) => {
            const text = props.paletteText(palette.id);
            const active = isPaletteActive(colors, palette.colors);
            const swatches = props.swatches.map((id) => specs.find((spec) => spec.id === id)!);
            return (
              <button
                key={palette.id}
                type="button"
                className="palette-card"
                data-palette={palette.id}
                aria-pressed={active}
                title={text.desc}
                onClick={() => onColors(() => ({ ...palette.colors }))}
              >
                <span className="palette-swatches" aria-hidden="true">
                  {swatches.map((spec) => (
                    <span key={spec.id} className="swatch" style={{ background: colorOf(palette.colors, spec) }} />
                  ))}
                </span>
                <span className="palette-label">{text.label}</span>
              </button>
            );
          })}
        </div>
      </section>
      <section className="settings-block">
        <h3>{props.colorsTitle}</h3>
        <p className="help">{props.colorsHelp}</p>
        {props.groups.map((group) => {
          const text = props.groupText(group);
          return (
            <fieldset key={group} className="color-group" data-group={group}>
              <legend title={text.desc}>{text.label}</legend>
              {specs
                .filter((spec) => spec.group === group)
                .map((spec) => {
                  const label = props.colorText(spec.id);
                  const overridden = colors[spec.id] !== undefined;
                  return (
                    <div key={spec.id} className="color-row" data-color={spec.id} data-overridden={overridden}>
                      <ColorInput
                        label={label.label}
                        value={sixDigits(colorOf(colors, spec))}
                        onCommit={(value) => onColors((stored) => ({ ...stored, [spec.id]: value }))}
                      />
                      <span className="color-label" title={label.desc}>
                        {label.label}
                      </span>
                      <button
                        type="button"
                        className="icon-button"
                        data-action="reset-color"
                        disabled={!overridden}
                        title={overridden ? props.resetColor : props.alreadyFactory}
                        aria-label={overridden ? props.resetColor : props.alreadyFactory}
                        onClick={() => onColors((stored) => withoutColor(stored, spec.id))}
                      >
                        <Icon name="undo" size={11} />
                      </button>
                    </div>
                  );
                })}
            </fieldset>
          );
        })}
      </section>
    </div>
  );
}
