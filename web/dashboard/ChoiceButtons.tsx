interface ChoiceButtonsProps<T extends string> {
  className: string;
  buttonClass: string;
  choices: ReadonlyArray<readonly [T, string]>;
  value: T;
  onChoose: (value: T) => void;
  // The id of the caption that names the group.
  labelledBy?: string;
}

// A row of buttons of which one is chosen (class `active`).
export function ChoiceButtons<T extends string>({
  className,
  buttonClass,
  choices,
  value,
  onChoose,
  labelledBy,
}: ChoiceButtonsProps<T>) {
  return (
    <div className={className} role="group" aria-labelledby={labelledBy}>
      {choices.map(([v, label]) => (
        <button
          key={v}
          type="button"
          className={v === value ? `${buttonClass} active` : buttonClass}
          aria-pressed={v === value}
          onClick={() => onChoose(v)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
