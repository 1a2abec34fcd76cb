import { LogOut, RefreshCw } from "lucide-react";
import { useCallback, useState, useSyncExternalStore } from "react";
import { LogoutConfirmDialog } from "../../app/LogoutConfirmDialog";
import { PageHeader } from "../../app/PageHeader";
import type { PreferenceState } from "../../app/preferences";
import type { UsageSummary } from "../../gateway/records";
import type { UiLanguage } from "../../i18n/translator";
import type { AccountChoiceView } from "../../chatgpt/accountChoice";
import { AccountChoiceSection } from "../../chatgpt/AccountChoiceSection";
import { currentVersionOf, type SelfUpdateState } from "../../chatgpt/selfUpdate";

export const LANGUAGE_OPTIONS: readonly { code: UiLanguage; label: string }[] = [
  { code: "zh-CN", label: "简体中文" },
  { code: "zh-TW", label: "繁體中文" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
];

/** The preference store as this page uses it. */
export interface SettingsPreferences {
  readonly current: PreferenceState;
  setReduceMotion(on: boolean): void;
  setLanguage(language: UiLanguage): void;
  subscribe(listener: (state: PreferenceState) => void): () => void;
}

export interface SettingsViewProps {
  usage: UsageSummary;
  onQuota: () => void;
  preferences: SettingsPreferences;
  reminderOn: boolean;
  toggleReminder: () => void;
  account?: AccountChoiceView;
  accountEmail: string;
  selfUpdate?: SelfUpdateState;
  checkUpdate?: () => void;
  onLogout: () => void;
  loggingOut: boolean;
}

export function SettingsSwitchRow(props: { label: string; description?: string; on: boolean; toggle: () => void }) {
  return (
    <div className="wl-settings-row">
      <div className="wl-settings-row-text">
        <span className="wl-settings-row-label">{props.label}</span>
        {props.description && <span className="wl-settings-row-description">{props.description}</span>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        aria-label={props.label}
        className={`wl-settings-switch${props.on ? " is-on" : ""}`}
        onClick={props.toggle}
      >
        <span className="wl-settings-switch-knob" aria-hidden="true" />
      </button>
    </div>
  );
}

function VersionLine({ update }: { update?: SelfUpdateState }) {
  const version = update && currentVersionOf(update);
  if (update?.status === "current" && version) {
    return (
      <span className="wl-settings-version is-current">
        <span className="ds-status-dot wl-settings-version-dot" aria-hidden="true" />v{version}
        <span> · 已是最新版</span>
      </span>
    );
  }
  return <span className="wl-settings-version">{version ? `v${version}` : "当前版本"}</span>;
}

/** The page "设置": motion, language, the low-quota reminder, the ChatGPT account, version and logout. */
export function SettingsView(props: SettingsViewProps) {
  const { preferences, account, selfUpdate } = props;
  const subscribe = useCallback((listener: () => void) => preferences.subscribe(listener), [preferences]);
  const prefs = useSyncExternalStore(subscribe, () => preferences.current);
  const [confirming, setConfirming] = useState(false);
  const email = props.accountEmail.trim();
  const checking = selfUpdate?.status === "checking";

  return (
    <section className="wl-page wl-detail-page wl-settings-page" data-page="settings">
      <PageHeader title="设置" subtitle="界面、提醒和账号" remaining={props.usage.monthlyRemainingCalls} onQuota={props.onQuota} />
      <div className="wl-settings-grid">
        <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-general">
          <h2 id="wl-settings-general" className="wl-settings-heading">
            通用设置
          </h2>
          <SettingsSwitchRow
            label="减少动态效果"
            description="关闭页面切换和数字滚动等动画"
            on={prefs.reduceMotion}
            toggle={() => preferences.setReduceMotion(!prefs.reduceMotion)}
          />
          <div className="wl-settings-row wl-language-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label" id="wl-language-label">
                界面语言
              </span>
              <span className="wl-settings-row-description">Wrenlow 界面显示的语言</span>
            </div>
            <div className="wl-language-options" role="radiogroup" aria-label="界面语言">
              {LANGUAGE_OPTIONS.map((option) => {
                const chosen = prefs.language === option.code;
                return (
                  <button
                    key={option.code}
                    type="button"
                    role="radio"
                    aria-checked={chosen}
                    lang={option.code}
                    translate="no"
                    className={`wl-language-option${chosen ? " is-selected" : ""}`}
                    onClick={() => preferences.setLanguage(option.code)}
                  >
                    {option.label}
                  </button>
                );
              })}
            </div>
          </div>
          <SettingsSwitchRow
            label="额度不足提醒"
            description="剩余额度不多时，在页面顶部提醒你"
            on={props.reminderOn}
            toggle={props.toggleReminder}
          />
        </section>
        {account && (
          <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-chatgpt">
            <h2 id="wl-settings-chatgpt" className="wl-settings-heading">
              ChatGPT
            </h2>
            <AccountChoiceSection view={account} />
          </section>
        )}
        <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-account">
          <h2 id="wl-settings-account" className="wl-settings-heading">
            账号与版本
          </h2>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">当前账号</span>
              <span className="wl-settings-row-description">{email || "重新登录后即可显示账号"}</span>
            </div>
          </div>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">Wrenlow 版本</span>
              <span className="wl-settings-row-description">
                <VersionLine update={selfUpdate} />
              </span>
            </div>
            <button
              type="button"
              className="ds-button ds-button--sm wl-secondary-button wl-settings-check"
              disabled={checking || !props.checkUpdate}
              onClick={props.checkUpdate}
            >
              <RefreshCw className={checking ? "wl-spin" : undefined} aria-hidden="true" />
              {checking ? "正在检查…" : "检查更新"}
            </button>
          </div>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">退出登录</span>
              <span className="wl-settings-row-description">退出后微信连接也会同时断开</span>
            </div>
            <button
              type="button"
              className="ds-button ds-button--sm wl-outline-button wl-settings-logout"
              disabled={props.loggingOut}
              onClick={() => setConfirming(true)}
            >
              <LogOut aria-hidden="true" />
              {props.loggingOut ? "正在退出…" : "退出登录"}
            </button>
          </div>
        </section>
      </div>
      {confirming && (
        <LogoutConfirmDialog
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            props.onLogout();
          }}
        />
      )}
    </section>
  );
}
