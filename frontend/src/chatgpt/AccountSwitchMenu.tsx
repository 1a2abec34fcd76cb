import { useEffect, useRef, useState } from "react";
import { choiceSummary, type AccountChoice, type AccountChoiceView } from "./accountChoice";

function ownTitle(view: AccountChoiceView): string {
  if (view.status?.ownAccountName) return view.status.ownAccountName;
  return view.status?.ownLogin ? "我自己的 ChatGPT 账号" : "我自己的 ChatGPT 账号（未登录）";
}

/** The ready home page's account menu: the account in force, and a panel to switch. */
export function AccountSwitchMenu({ view }: { view: AccountChoiceView }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const { busy, error, status } = view;
  const wasBusy = useRef(busy);

  // A switch that ends without an error closes the panel.
  useEffect(() => {
    if (wasBusy.current && !busy && !error) setOpen(false);
    wasBusy.current = busy;
  }, [busy, error]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!busy && root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open, busy]);

  function choose(target: AccountChoice) {
    if (target === view.choice && status?.mode === target) {
      setOpen(false);
      toggle.current?.focus();
      return;
    }
    view.switchTo(target);
  }

  const optionsDisabled = view.disabled || busy || !status;
  const options: { id: AccountChoice; title: string; note: string }[] = [
    { id: "wrenlow", title: "Wrenlow 额度", note: "使用 Wrenlow 的额度，不需要 ChatGPT 账号" },
    {
      id: "own",
      title: ownTitle(view),
      note: status?.ownLogin ? "使用你在 ChatGPT 中登录的账号，Wrenlow 不会再改动" : "切换后在 ChatGPT 中登录你自己的账号",
    },
  ];

  return (
    <div
      className="wl-chatgpt-account"
      ref={root}
      onKeyDown={(event) => {
        if (event.key === "Escape" && open && !busy) {
          event.preventDefault();
          setOpen(false);
          toggle.current?.focus();
        }
      }}
    >
      <div className="wl-chatgpt-account-summary">
        <span>
          使用的账号：<strong>{choiceSummary(view)}</strong>
        </span>
        {busy && <span className="wl-chatgpt-account-busy">正在切换…</span>}
        <button
          ref={toggle}
          type="button"
          className="wl-text-button wl-chatgpt-account-toggle"
          aria-expanded={open}
          disabled={busy}
          onClick={() => setOpen((o) => !o)}
        >
          切换账号
        </button>
      </div>
      {!open && error && (
        <p className="wl-form-error" role="alert">
          {error}
        </p>
      )}
      {open && (
        <div className="wl-account-choice ds-glass" role="group" aria-label="切换 ChatGPT 使用的账号">
          <div className="wl-account-options" role="radiogroup" aria-label="ChatGPT 使用的账号">
            {options.map((option) => (
              <button
                key={option.id}
                type="button"
                role="radio"
                aria-checked={view.choice === option.id}
                className={`wl-account-option${view.choice === option.id ? " is-selected" : ""}`}
                disabled={optionsDisabled}
                onClick={() => choose(option.id)}
              >
                <span className="wl-account-option-title">{option.title}</span>
                <span className="wl-account-option-note">{busy ? "正在切换…" : option.note}</span>
              </button>
            ))}
          </div>
          <p className="wl-account-choice-note">切换时会先将 ChatGPT 退出，你的原账号设置会完整保留。</p>
          {error && (
            <p className="wl-form-error" role="alert">
              {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
