import { Check, MessageCircle } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { GATEWAY_BASE_URL } from "../../config/buildSettings";
import type { UsageSummary } from "../../gateway/records";
import { usePagePace } from "../../app/appServices";
import { PageHeader } from "../../app/PageHeader";
import { StatusMedallion } from "../../app/StatusMedallion";
import type { ShellAdapter } from "../../shell/adapter";
import { WEIXIN_TEXTS, WeixinConnection, type WeixinPageState } from "./weixinConnection";
import { qrImageSource, scanStateLabel } from "./weixinRules";

export interface WeixinViewProps {
  usage: UsageSummary;
  deviceToken: string | null;
  shell: Pick<ShellAdapter, "invoke">;
  onQuota: () => void;
  onRuntimeMissing: () => void;
}

const EXAMPLES = ["整理文件", "处理表格", "编写代码", "日常问答"];

function WeixinFeatureIntro() {
  return (
    <section className="wl-weixin-feature-intro" aria-label="微信连接功能说明">
      <h2 className="wl-weixin-feature-title">在微信里发消息，让电脑帮你做事</h2>
      <p className="wl-weixin-feature-text">
        连接后，你可以通过微信远程使用 Codex，操作这台电脑上的文件、完成工作任务，并在微信里查看回复。
      </p>
      <ul className="wl-weixin-feature-chips">
        {EXAMPLES.map((example) => (
          <li key={example} className="wl-weixin-feature-chip">
            {example}
          </li>
        ))}
      </ul>
      <p className="wl-weixin-feature-note">
        请保持电脑开机、联网且不休眠。退出 Wrenlow 后连接继续；点击「停止连接」或退出登录后断开。
      </p>
    </section>
  );
}

function WeixinStageIcon({ connected }: { connected: boolean }) {
  return (
    <div className={`wl-weixin-stage-icon${connected ? " is-connected" : ""}`} aria-hidden="true">
      <MessageCircle />
      {connected && (
        <span className="wl-weixin-stage-badge">
          <Check />
        </span>
      )}
    </div>
  );
}

function ConnectedStage({ onStop }: { onStop: () => void }) {
  return (
    <div className="wl-weixin-connected">
      <div className="wl-weixin-connected-main">
        <div className="wl-weixin-connected-mark">
          <StatusMedallion icon={MessageCircle} tone="ok" label="微信已连接" small />
        </div>
        <h2 className="wl-weixin-stage-title">微信已连接</h2>
        <p className="wl-weixin-stage-text">在微信中发送任务，Codex 会在这台电脑上执行并回复结果</p>
        <div className="wl-weixin-state is-running">
          <span className="wl-weixin-state-dot" aria-hidden="true" />
          连接运行中
        </div>
        <p className="wl-weixin-background-hint">退出 Wrenlow 后，微信连接仍会在后台运行</p>
        <button type="button" className="ds-button wl-outline-button" onClick={onStop}>
          停止连接
        </button>
      </div>
    </div>
  );
}

function ScanStage({ state, onRefresh }: { state: WeixinPageState; onRefresh: () => void }) {
  const { qr, qrError } = state;
  return (
    <div className="wl-weixin-scan">
      <div className="wl-weixin-scan-main">
        <div className="wl-weixin-qr-frame">
          {qr?.qrSvg ? (
            <img className="wl-weixin-qr-image" src={qrImageSource(qr.qrSvg)} alt="微信登录二维码" />
          ) : qrError ? (
            <p className="wl-weixin-qr-error">二维码生成失败，请刷新二维码</p>
          ) : (
            <p className="wl-weixin-qr-loading">正在生成二维码…</p>
          )}
        </div>
        <h2 className="wl-weixin-stage-title">打开微信扫一扫</h2>
        <p className="wl-weixin-stage-text">扫码并确认后自动连接</p>
        <div className="wl-weixin-scan-actions">
          <div className={`wl-weixin-state${qr?.status === "expired" ? " is-expired" : " is-waiting"}`}>
            <span className="wl-weixin-state-dot" aria-hidden="true" />
            {scanStateLabel(qr)}
          </div>
          <button type="button" className="ds-button ds-button--primary wl-primary-button" onClick={onRefresh}>
            刷新二维码
          </button>
        </div>
      </div>
    </div>
  );
}

function StoppedStage(props: { state: WeixinPageState; onStart: () => void; onRefresh: () => void }) {
  const { status } = props.state;
  // A stop is pending by the page's own mark and by a status that still says so.
  const stopping = props.state.stopping || status?.state === "stopping";
  const disabled = stopping || status?.canStart === false;
  return (
    <div className="wl-weixin-idle">
      <div className="wl-weixin-idle-main">
        <h2 className="wl-weixin-stage-title">{stopping ? "正在停止连接" : "连接已停止"}</h2>
        <p className="wl-weixin-stage-text">{stopping ? "正在安全结束当前会话，请稍候" : "重新连接后，即可在微信中继续安排任务"}</p>
        <div className="wl-weixin-idle-actions">
          <button type="button" className="ds-button ds-button--primary wl-primary-button" disabled={disabled} onClick={props.onStart}>
            {stopping ? "正在停止…" : "开始连接"}
          </button>
          <button type="button" className="ds-button wl-outline-button" disabled={disabled} onClick={props.onRefresh}>
            重新扫码
          </button>
        </div>
      </div>
    </div>
  );
}

/** The page "微信连接": binds a WeChat bot by QR code and starts, watches and stops the connection. */
export function WeixinView(props: WeixinViewProps) {
  const { shell, onRuntimeMissing, deviceToken } = props;
  const timing = usePagePace().weixin;
  const [connection] = useState(() => new WeixinConnection({ shell, gatewayBaseUrl: GATEWAY_BASE_URL, onRuntimeMissing, timing }));
  useEffect(() => connection.setRuntimeMissing(onRuntimeMissing), [connection, onRuntimeMissing]);
  const state = useSyncExternalStore(connection.subscribe, connection.getSnapshot);

  useEffect(() => {
    connection.show(deviceToken);
    return () => connection.hide();
  }, [connection, deviceToken]);

  const { stage, settings, status, notice, loading } = state;
  const ready = !loading && settings && stage;
  return (
    <section className="wl-page wl-detail-page wl-weixin-page" data-page="weixin">
      <PageHeader
        title="微信连接"
        subtitle="用微信远程使用 Codex，让电脑帮你完成任务"
        remaining={props.usage.monthlyRemainingCalls}
        onQuota={props.onQuota}
      />
      <WeixinFeatureIntro />
      {loading ? (
        <p className="wl-weixin-preparing">正在准备二维码…</p>
      ) : !ready ? (
        // The load failed before the page knew what to show: say so, and offer it again.
        <div className="wl-weixin-load-failed">
          <p className="wl-form-error" role="alert">
            {notice || WEIXIN_TEXTS.loadFailed}
          </p>
          <button type="button" className="ds-button ds-button--primary wl-primary-button" onClick={() => connection.reload()}>
            重试
          </button>
        </div>
      ) : (
        <div className={`wl-glass-card wl-weixin-hero is-${status?.state ?? "stopped"}`}>
          <WeixinStageIcon connected={stage === "connected"} />
          {stage === "connected" ? (
            <ConnectedStage onStop={() => void connection.stop()} />
          ) : stage === "scan" ? (
            <ScanStage state={state} onRefresh={() => connection.refresh()} />
          ) : (
            <StoppedStage state={state} onStart={() => void connection.start()} onRefresh={() => connection.refresh()} />
          )}
          {notice && status?.state !== "running" && (
            <p className="wl-weixin-notice" role="status" aria-live="polite">
              {notice}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
