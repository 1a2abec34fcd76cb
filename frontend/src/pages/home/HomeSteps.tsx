import { Check } from "lucide-react";

export interface StepText {
  title: string;
  text: string;
}

/** Steps before the current one carry a check mark, the current one a spinner, later ones their number. */
export function HomeSteps({ steps, current }: { steps: StepText[]; current: number }) {
  return (
    <ol className="wl-install-steps">
      {steps.map((step, i) => {
        const done = i < current;
        const active = i === current;
        return (
          <li key={step.title} className={`wl-install-step${done ? " is-done" : ""}${active ? " is-active" : ""}`}>
            <span className="wl-step-mark" aria-hidden="true">
              {done ? <Check size={14} strokeWidth={2.6} /> : active ? <span className="ds-spinner" /> : i + 1}
            </span>
            <span className="wl-install-step-body">
              <span className="wl-install-step-title">{step.title}</span>
              <span className="wl-install-step-text">{step.text}</span>
            </span>
          </li>
        );
      })}
    </ol>
  );
}
