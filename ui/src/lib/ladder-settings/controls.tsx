// Small controls shared by the settings tabs.
import { useEffect, useRef, type ReactNode } from 'react';

export interface ChoiceProps<T extends string | number | boolean> {
  name: string;
  label: string;
  help?: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange(value: T): void;
  disabled?: boolean;
}

/** A labelled row of buttons, the current one pressed. */
export function Choice<T extends string | number | boolean>({ name, label, help, value, options, onChange, disabled }: ChoiceProps<T>) {
  return (
    <div className="setting-row" data-setting={name}>
      <div className="setting-text">
        <span className="setting-label">{label}</span>
        {help ? <span className="help">{help}</span> : null}
      </div>
      <div role="group" aria-label={label} className="segmented">
        {options.map((option) => (
          <button
            key={String(option.value)}
            type="button"
            data-value={String(option.value)}
            aria-pressed={option.value === value}
            disabled={disabled}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export interface ToggleProps {
  name: string;
  label: ReactNode;
  help?: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
}

export function Toggle({ name, label, help, checked, onChange, disabled }: ToggleProps) {
  return (
    <label className="setting-row toggle" data-setting={name}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="setting-text">
        <span className="setting-label">{label}</span>
        {help ? <span className="help">{help}</span> : null}
      </span>
    </label>
  );
}

export interface SliderProps {
  name: string;
  label: string;
  help?: string;
  min: number;
  max: number;
  value: number;
  shown: string;
  /** Every step of a drag: a live preview. */
  onChange(value: number): void;
  /** The value chosen on release (the element's `change`): the durable write. */
  onCommit(value: number): void;
}

/** A range whose steps preview and whose release stores: each stored change is a durable write heard by every window. */
export function Slider({ name, label, help, min, max, value, shown, onChange, onCommit }: SliderProps) {
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef(onCommit);
  latest.current = onCommit;
  useEffect(() => {
    const input = ref.current!;
    const commit = () => latest.current(Number(input.value));
    input.addEventListener('change', commit);
    return () => input.removeEventListener('change', commit);
  }, []);
  return (
    <label className="setting-row slider" data-setting={name}>
      <span className="setting-text">
        <span className="setting-label">{label}</span>
        {help ? <span className="help">{help}</span> : null}
      </span>
      <input ref={ref} type="range" min={min} max={max} step={1} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <output className="slider-value">{shown}</output>
    </label>
  );
}
