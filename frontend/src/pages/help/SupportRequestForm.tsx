import { Check } from "lucide-react";
import { SUPPORT_EMAIL } from "../../config/buildSettings";
import { SupportWechatButton } from "../../app/SupportWechatCard";
import { HelpField } from "./HelpField";
import { TOPICS } from "./helpRules";
import type { SupportRequest } from "./useSupportRequest";

/** The form "把问题发给我们". */
export function SupportRequestForm({ form, onQuota }: { form: SupportRequest; onQuota: () => void }) {
  const { topic, sendState } = form;
  return (
    <form className="wl-glass-card wl-help-form" onSubmit={(e) => void form.send(e)} noValidate>
      <h2 className="wl-help-card-title">把问题发给我们</h2>
      <p className="wl-help-card-line">留下联系方式，推荐微信，回复更及时</p>
      <div className="wl-help-topics" role="group" aria-label="问题类型">
        {TOPICS.map((t) => (
          <button
            key={t.key}
            type="button"
            className={`wl-help-topic${topic === t.key ? " is-selected" : ""}`}
            aria-pressed={topic === t.key}
            onClick={() => form.setTopic(t.key)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <HelpField label="问题描述">
        <textarea
          className="wl-field wl-help-problem"
          placeholder="请简单描述你遇到的问题"
          value={form.problem}
          disabled={sendState !== "idle"}
          onChange={(e) => form.setProblem(e.target.value)}
        />
      </HelpField>
      <HelpField label="联系方式">
        <input
          className="wl-field"
          placeholder="推荐填写微信号，回复更及时"
          value={form.contact}
          disabled={sendState !== "idle"}
          onChange={(e) => form.setContact(e.target.value)}
        />
      </HelpField>
      <button type="submit" className="ds-button ds-button--primary wl-primary-button wl-help-send" disabled={sendState !== "idle"}>
        {sendState === "sending" ? "正在发送..." : sendState === "sent" ? (
          <>
            <Check aria-hidden="true" />
            已发送
          </>
        ) : (
          "发送给我们"
        )}
      </button>
      {sendState === "sent" ? (
        <p className="wl-form-success">我们已收到，会尽快联系你</p>
      ) : (
        form.error && (
          <p className="wl-form-error" role="alert">
            {form.error}
          </p>
        )
      )}
      <div className="wl-help-form-links">
        <button type="button" className="wl-text-button" onClick={onQuota}>
          先查看额度和使用记录
        </button>
        <SupportWechatButton />
      </div>
      <p className="wl-help-email">
        也可以邮件联系：<span>{SUPPORT_EMAIL}</span>
      </p>
    </form>
  );
}
