import type { ReactNode } from "react";
import type { AppSettings } from "../../lib/types";

/** Changes one field of the working copy. */
export type Edit = <K extends keyof AppSettings>(field: K, value: AppSettings[K]) => void;

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 border-b border-border-subtle pb-4 last:border-b-0">
      <h3 className="text-[11px] font-semibold uppercase tracking-wide text-fg-secondary">{title}</h3>
      {children}
    </section>
  );
}

/** A whole-number slider; the value is stored as a whole number. */
export function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  return (
    <label className="flex flex-col gap-1">
      <span>
        {label}: {value}
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        aria-label={label}
        value={value}
        onChange={(event) => onChange(Math.round(Number(event.target.value)))}
      />
    </label>
  );
}

export function Check({
  label,
  checked,
  onChange,
  note,
}: {
  label: string;
  checked: boolean;
  onChange: (value: boolean) => void;
  note?: string;
}) {
  return (
    <div className="flex flex-col gap-0.5">
      <label className="flex cursor-pointer items-center gap-2">
        <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
        <span>{label}</span>
      </label>
      {note && <span className="pl-6 text-[12px] text-fg-secondary">{note}</span>}
    </div>
  );
}

/** A line of error text under a form, announced to screen readers. */
export function ErrorLine({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <span role="alert" className="text-[12px] break-words text-accent-error" data-testid={testId}>
      {children}
    </span>
  );
}
