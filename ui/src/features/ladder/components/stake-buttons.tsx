/** One button per stake of the layout (at most 8), equal widths; the selected one is highlighted. */
export function StakeButtons({ stakes, selected, onSelect }: { stakes: readonly number[]; selected: number | null; onSelect(value: number): void }) {
  return (
    <div className="lw-stakes" data-part="stake-buttons">
      {stakes.slice(0, 8).map((value) => (
        <button key={value} type="button" className="lw-stake" data-stake={value} aria-pressed={value === selected} onClick={() => onSelect(value)}>
          {value}
        </button>
      ))}
    </div>
  );
}
