import { Check } from "lucide-react";
import { useState, type ReactNode } from "react";
import { SUPPORT_EMAIL } from "../../config/buildSettings";
import { supportRequestFrom } from "./feedbackRules";

export type FailureKind = "install" | "update";

type SendState = "idle" | "sending" | "sent";

export interface FailureFeedbackPanelProps {
  kind: FailureKind;
  diagnostic: string;
  onStepBack: () => void;
  submit: (request: { kind: FailureKind; description: string; contact: string }) => Promise<unknown>;
  /** The compact WeChat support card shown beside the form. */
  supportCard?: ReactNode;
}

export function FailureFeedbackPanel({ kind, diagnostic, onStepBack, submit, supportCard }: FailureFeedbackPanelProps) {
  const [description, setDescription] = useState("");
  const [contact, setContact] = useState("");
  const [state, setState] = useState<SendState>("idle");
  const [problem, setProblem] = useState("");
  const install = kind === "install";

  async function send() {
    if (state !== "idle") return;
    const request = supportRequestFrom(kind, description, contact, diagnostic);
    if ("problem" in request) {
      setProblem(request.problem);
      return;
    }
    setProblem("");
    setState("sending");
    try {
      await submit(request);
      setState("sent");
    } catch {
      setState("idle");
      setProblem("发送失败，请检查网络后重试");
    }
  }

  return (
    <section className="wl-failure-panel wl-glass-card" aria-labelledby="wl-failure-title">
      <h2 id="wl-failure-title" className="wl-failure-title">
        {install ? "安装没有完成" : "更新没有完成"}
      </h2>
      <p className="wl-failure-lead">
        {!install && diagnostic
          ? diagnostic
          : install
            ? "可能是网络不稳定或安装被中断，重新安装通常可以解决。"
            : "可能是网络不稳定或更新被中断，重新更新通常可以解决。"}
      </p>
      <div className="wl-failure-back">
        <button type="button" className="wl-text-button" onClick={onStepBack}>
          {install ? "暂不安装" : "继续使用当前版本"}
        </button>
        <span className="wl-failure-back-note">{install ? "可以稍后再安装 ChatGPT。" : "你的 ChatGPT 没有被破坏，可以正常使用。"}</span>
      </div>
      <div className="wl-failure-body">
        <form
          className="wl-failure-form"
          onSubmit={(event) => {
            event.preventDefault();
            void send();
          }}
        >
          <label className="wl-failure-field">
            <span>问题描述</span>
            <textarea
              className="wl-field"
              value={description}
              placeholder="简单说一下你遇到的问题"
              rows={3}
              disabled={state !== "idle"}
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          <label className="wl-failure-field">
            <span>联系方式</span>
            <input
              className="wl-field"
              value={contact}
              placeholder="推荐填写微信号，回复更及时"
              disabled={state !== "idle"}
              onChange={(e) => setContact(e.target.value)}
            />
          </label>
          {problem && (
            <p className="wl-form-error" role="alert">
              {problem}
            </p>
          )}
          <button type="submit" className="ds-button ds-button--sm ds-button--primary wl-failure-send" disabled={state !== "idle"}>
            {state === "sending" ? "正在发送..." : state === "sent" ? (
              <>
                <Check size={15} aria-hidden="true" />
                已发送
              </>
            ) : (
              "发送给我们"
            )}
          </button>
          {state === "sent" && <p className="wl-form-success">我们已收到，会尽快联系你</p>}
        </form>
        {supportCard}
      </div>
      <p className="wl-failure-foot">
        也可以邮件联系：<a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
      </p>
    </section>
  );
}
