import type { AccountChoice, AccountChoiceView } from "./accountChoice";

function sectionLine(view: AccountChoiceView): string {
  if (view.busy) return "正在切换账号，请稍候…";
  if (view.choice === "own") {
    return view.status?.ownLogin
      ? `当前账号：${view.status.ownAccountName || "已登录 ChatGPT"}`
      : "打开 ChatGPT 后登录自己的账号，使用该账号的订阅和额度";
  }
  return "使用 Wrenlow 的可用额度进行对话";
}

/** The settings page's section for the ChatGPT account choice. */
export function AccountChoiceSection({ view }: { view: AccountChoiceView }) {
  const disabled = view.disabled || view.busy || !view.status;
  const options: { id: AccountChoice; label: string }[] = [
    { id: "wrenlow", label: "使用 Wrenlow 额度" },
    { id: "own", label: "使用自己的 ChatGPT 账号" },
  ];
  return (
    <section className="wl-settings-section wl-account-choice-section" aria-label="ChatGPT 账号配置">
      <h2 className="wl-settings-heading">ChatGPT 使用的账号</h2>
      <div className="wl-segmented" role="group" aria-label="切换 ChatGPT 账号">
        {options.map((option) => (
          <button
            key={option.id}
            type="button"
            className={`wl-segmented-item${view.choice === option.id ? " is-active" : ""}`}
            aria-pressed={view.choice === option.id}
            disabled={disabled}
            onClick={() => view.switchTo(option.id)}
          >
            {option.label}
          </button>
        ))}
      </div>
      <p className="wl-settings-line">{sectionLine(view)}</p>
      {view.error && (
        <p className="wl-form-error" role="alert">
          {view.error}
        </p>
      )}
    </section>
  );
}
