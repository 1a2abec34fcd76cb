import type { ReactNode } from "react";
import type { AccountChoice, AccountChoiceView } from "./accountChoice";

function sectionLine(view: AccountChoiceView): ReactNode {
  if (view.busy) return "正在切换账号，请稍候…";
  if (view.choice === "own") {
    if (!view.status?.ownLogin) return "打开 ChatGPT 后登录自己的账号，使用该账号的订阅和额度";
    // The name is its own text, so that the label is translated and the name never is.
    const name = view.status.ownAccountName;
    return (
      <>
        当前账号：<span translate={name ? "no" : undefined}>{name || "已登录 ChatGPT"}</span>
      </>
    );
  }
  return "使用 Wrenlow 的可用额度进行对话";
}

/** The settings page's section for the ChatGPT account choice: two toggle buttons and the account in force. */
export function AccountChoiceSection({ view }: { view: AccountChoiceView }) {
  const disabled = view.disabled || view.busy || !view.status;
  const options: { id: AccountChoice; label: string }[] = [
    { id: "wrenlow", label: "使用 Wrenlow 额度" },
    { id: "own", label: "使用自己的 ChatGPT 账号" },
  ];
  return (
    <div className="wl-account-choice-section" role="group" aria-label="ChatGPT 账号配置">
      <h3 className="wl-settings-subheading">ChatGPT 使用的账号</h3>
      <div className="wl-account-choice-options" role="group" aria-label="切换 ChatGPT 账号">
        {options.map((option) => (
          <button
            key={option.id}
            type="button"
            className={`wl-account-choice-option${view.choice === option.id ? " is-selected" : ""}`}
            aria-pressed={view.choice === option.id}
            disabled={disabled}
            onClick={() => view.switchTo(option.id)}
          >
            {option.label}
          </button>
        ))}
      </div>
      <p className="wl-chatgpt-account-line">{sectionLine(view)}</p>
      {view.error && (
        <p className="wl-form-error" role="alert">
          {view.error}
        </p>
      )}
    </div>
  );
}
