/** The home screen's ring: filled to a percent, or turning without a value. */
export function ProgressRing({
  percent,
  value,
  label,
  center,
}: {
  percent: number | null;
  /** A value on a 1–3 scale where there is no percent (the update's steps). */
  value?: { now: number; max: number };
  label: string;
  center: string;
}) {
  const r = 52;
  const length = 2 * Math.PI * r;
  const fraction = percent !== null ? percent / 100 : value ? value.now / value.max : 0.28;
  const determinate = percent !== null || value !== undefined;
  const aria =
    percent !== null
      ? { "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": percent }
      : value
        ? { "aria-valuemin": 1, "aria-valuemax": value.max, "aria-valuenow": value.now }
        : {};
  return (
    <div className={`wl-progress-halo${determinate ? "" : " is-indeterminate"}`} role="progressbar" aria-label={label} {...aria}>
      <div className="wl-halo-art ds-breathe" aria-hidden="true" />
      <svg className="wl-halo-ring" viewBox="0 0 120 120" aria-hidden="true">
        <circle className="wl-halo-track" cx="60" cy="60" r={r} />
        <circle
          className="wl-halo-fill"
          cx="60"
          cy="60"
          r={r}
          strokeDasharray={length}
          strokeDashoffset={length * (1 - fraction)}
        />
      </svg>
      <span className="wl-halo-center" aria-hidden="true">
        {center}
      </span>
    </div>
  );
}
