import { ArrowRight, Download, Gift, Loader2, PieChart, RefreshCw, ShoppingBag, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import { BrandMark } from "../../app/BrandMark";
import { useCountUpValue } from "../../app/countUp";
import { formatCount, quotaLevel } from "../../app/format";
import type { Navigate } from "../../app/pages";
import { useNow } from "../../app/useNow";
import type { CreditGrant, UsageSummary } from "../../gateway/records";
import { AccountSwitchMenu } from "../../chatgpt/AccountSwitchMenu";
import type { AccountChoiceView } from "../../chatgpt/accountChoice";
import type { HomeFlowState } from "../../chatgpt/homeFlow";
import {
  formatMegabytes,
  INSTALL_STEP_WORDS,
  installStepIndex,
  updatePercent,
  updateStepIndex,
  type HomeState,
} from "../../chatgpt/homeRules";
import { quotaLevelSentence, quotaSummary } from "../quota/quotaRules";
import { FailureFeedbackPanel, type FailureKind } from "./FailureFeedbackPanel";
import { HomeSteps } from "./HomeSteps";
import { ProgressRing } from "./ProgressRing";

export interface HomeOperations {
  install: () => void;
  retryConfiguration: () => void;
  dismissInstallFailure: () => void;
  checkUpdate: () => void;
  update: () => void;
  retryUpdate: () => void;
  dismissUpdate: () => void;
  open: () => void;
  submitSupport: (request: { kind: FailureKind; description: string; contact: string }) => Promise<unknown>;
}

export interface HomeViewProps {
  state: HomeState;
  flow: HomeFlowState;
  operations: HomeOperations;
  account: AccountChoiceView;
  usage: UsageSummary;
  creditGrants: CreditGrant[];
  navigate: Navigate;
  supportCard?: ReactNode;
}

function Hidden({ children }: { children: string }) {
  return <h1 className="wl-visually-hidden">{children}</h1>;
}

function Chip({ tone, children }: { tone: "ok" | "warn" | "accent"; children: ReactNode }) {
  return <span className={`wl-status-chip is-${tone}`}>{children}</span>;
}

function Installing({ flow }: { flow: HomeFlowState }) {
  const progress = flow.installProgress ?? { requestId: "", phase: "preparing", downloadedBytes: 0, totalBytes: null, percent: null };
  const step = installStepIndex(progress.phase);
  const word = INSTALL_STEP_WORDS[step];
  const total = progress.totalBytes;
  const figuresShown = step === 0 && progress.phase === "downloading";
  const knownPercent = progress.percent !== null && total !== null ? progress.percent : null;
  const figures =
    total !== null && total > 0
      ? `${formatMegabytes(progress.downloadedBytes)} / ${formatMegabytes(total)}`
      : progress.phase === "downloading"
        ? `已下载 ${formatMegabytes(progress.downloadedBytes)}`
        : "ChatGPT";
  const steps = [
    { title: "下载中", texts: ["等待开始下载", "正在下载必要文件", "必要文件下载完成"] },
    { title: "安装中", texts: ["等待下载完成", "正在准备 ChatGPT", "ChatGPT 安装完成"] },
    { title: "完成设置", texts: ["等待安装完成", "正在完成 Wrenlow 设置", "设置已完成"] },
  ].map((s, i) => {
    const text = s.texts[i < step ? 2 : i === step ? 1 : 0];
    return { title: s.title, text: i === 0 && figuresShown ? `${text} · ${figures}` : text };
  });
  return (
    <div className="wl-state wl-state-installing">
      <Hidden>欢迎使用 Wrenlow</Hidden>
      <div className="wl-state-art">
        <ProgressRing
          percent={knownPercent}
          label={knownPercent !== null ? `ChatGPT 下载进度 ${knownPercent}%` : `${word} ChatGPT`}
          center={knownPercent !== null ? `${knownPercent}%` : word}
        />
        <p className="wl-install-figures">{figures}</p>
      </div>
      <div className="wl-install-panel wl-glass-card">
        <h2 className="wl-install-title">正在安装 ChatGPT</h2>
        <p className="wl-install-line">请保持应用打开，完成后即可开始使用</p>
        <HomeSteps steps={steps} current={step} />
        {figuresShown && (
          <div className="wl-install-download">
            <div
              className={`ds-progress ds-progress--thin${knownPercent === null ? " is-indeterminate" : ""}`}
              role="presentation"
            >
              <span className="ds-progress__fill" style={{ width: knownPercent === null ? undefined : `${knownPercent}%` }} />
            </div>
            <p className="wl-safe-note">下载中断也没关系，再次安装会从中断处继续</p>
          </div>
        )}
      </div>
    </div>
  );
}

function Updating({ flow }: { flow: HomeFlowState }) {
  const step = Math.max(0, updateStepIndex(flow.updatePhase));
  const percent = updatePercent(flow.updatePhase, flow.updateFigures);
  const figures = flow.updateFigures;
  const sizes = percent !== null && figures ? `${formatMegabytes(figures.downloadedBytes)} / ${formatMegabytes(figures.totalBytes)}` : "请稍等";
  const steps = [
    { title: "正在下载新版本", text: step === 0 && percent !== null ? sizes : "" },
    { title: "正在安装新版本", text: "" },
    { title: "正在检查配置", text: "" },
  ];
  return (
    <div className="wl-state wl-state-updating">
      <Hidden>欢迎使用 Wrenlow</Hidden>
      <div className="wl-state-art">
        <ProgressRing
          percent={percent}
          value={percent === null ? { now: step + 1, max: 3 } : undefined}
          label={percent !== null ? `ChatGPT 更新下载进度 ${percent}%` : "正在更新 ChatGPT"}
          center={percent !== null ? `${percent}%` : "正在更新"}
        />
        <p className="wl-install-figures">{sizes}</p>
      </div>
      <div className="wl-update-panel wl-glass-card">
        <h2 className="wl-install-title">正在安全更新 ChatGPT</h2>
        <p className="wl-install-line">更新过程中请不要关闭 Wrenlow，完成后会自动恢复可用。</p>
        <HomeSteps steps={steps} current={step} />
        {percent !== null && (
          <div className="wl-install-download">
            <div className="ds-progress ds-progress--thin" role="presentation">
              <span className="ds-progress__fill" style={{ width: `${percent}%` }} />
            </div>
            <p className="wl-safe-note">
              {figures && figures.resumedBytes > 0
                ? `已从上次中断处继续（之前已下载 ${formatMegabytes(figures.resumedBytes)}）`
                : "下载中断也没关系，再次更新会从中断处继续"}
            </p>
          </div>
        )}
        <button type="button" className="ds-button ds-button--primary wl-update-busy" disabled aria-busy="true">
          <Loader2 className="wl-spin" size={17} aria-hidden="true" />
          更新中
        </button>
      </div>
    </div>
  );
}

function Failed({ kind, props }: { kind: FailureKind; props: HomeViewProps }) {
  const { flow, operations } = props;
  const install = kind === "install";
  return (
    <div className={`wl-state wl-state-failed wl-state-${kind}-failed`}>
      <Hidden>{install ? "ChatGPT 安装没有完成" : "ChatGPT 更新没有完成"}</Hidden>
      <div className="wl-state-hero">
        <BrandMark size={88} className="wl-state-brand is-dimmed" />
        <Chip tone="warn">
          <TriangleAlert size={14} aria-hidden="true" />
          {install ? "安装被中断了" : "更新被中断了"}
        </Chip>
        <button type="button" className="ds-button ds-button--primary ds-button--lg" onClick={install ? operations.install : operations.retryUpdate}>
          <RefreshCw size={17} aria-hidden="true" />
          {install ? "重新安装 ChatGPT" : "重新更新 ChatGPT"}
        </button>
      </div>
      <FailureFeedbackPanel
        kind={kind}
        diagnostic={flow.updateError || flow.installError}
        onStepBack={install ? operations.dismissInstallFailure : operations.dismissUpdate}
        submit={operations.submitSupport}
        supportCard={props.supportCard}
      />
    </div>
  );
}

function UpdateCheckButton({ flow, check }: { flow: HomeFlowState; check: () => void }) {
  const checking = flow.checkState === "checking";
  return (
    <button type="button" className="wl-ready-check wl-text-button" disabled={checking} onClick={check}>
      {checking ? (
        <>
          <RefreshCw className="wl-spin" size={14} aria-hidden="true" />
          正在检查 ChatGPT 更新
        </>
      ) : flow.checkState === "current" ? (
        <>
          <span className="ds-status-dot" aria-hidden="true" />
          ChatGPT 已是最新版本
        </>
      ) : (
        <>
          <RefreshCw size={14} aria-hidden="true" />
          检查 ChatGPT 更新
        </>
      )}
    </button>
  );
}

function Tiles({ usage, creditGrants, navigate }: Pick<HomeViewProps, "usage" | "creditGrants" | "navigate">) {
  const now = useNow(30_000);
  const summary = quotaSummary(usage, creditGrants, now);
  const available = useCountUpValue(summary.available);
  return (
    <div className="wl-ready-tiles">
      <button type="button" className="wl-tile wl-tile-quota wl-glass-card" onClick={() => navigate("quota")}>
        <span className="wl-icon-tile is-accent" aria-hidden="true">
          <PieChart />
        </span>
        <span className="wl-tile-title">我的额度</span>
        <span className="wl-tile-figure">
          <strong>{formatCount(available)}</strong> / {formatCount(summary.totalCalls)} 次
        </span>
        <span className="ds-progress ds-progress--thin wl-tile-bar" aria-hidden="true">
          <span className="ds-progress__fill" style={{ width: `${summary.percent}%` }} />
        </span>
        <span className="wl-tile-percent">{summary.percent}%</span>
        <span className="wl-tile-note">{quotaLevelSentence(quotaLevel(usage.monthlyRemainingCalls))}</span>
      </button>
      <button type="button" className="wl-tile wl-tile-referral wl-glass-card" onClick={() => navigate("referral")}>
        <span className="wl-icon-tile is-violet" aria-hidden="true">
          <Gift />
        </span>
        <span className="wl-tile-title">邀请好友，免费拿额度</span>
        <span className="wl-tile-note">
          每邀请一位好友得<strong>200 次</strong>，好友充值再返<strong>10%</strong>
        </span>
      </button>
      <button type="button" className="wl-tile wl-tile-purchase wl-glass-card" onClick={() => navigate("purchase")}>
        <span className="wl-icon-tile is-teal" aria-hidden="true">
          <ShoppingBag />
        </span>
        <span className="wl-tile-title">购买额度包</span>
        <span className="wl-tile-note">多种额度包，按需选择</span>
      </button>
    </div>
  );
}

export function HomeView(props: HomeViewProps) {
  const { state, flow, operations, account } = props;
  let body: ReactNode;
  switch (state) {
    case "installing":
      body = <Installing flow={flow} />;
      break;
    case "updating":
      body = <Updating flow={flow} />;
      break;
    case "install-failed":
      body = <Failed kind="install" props={props} />;
      break;
    case "update-failed":
      body = <Failed kind="update" props={props} />;
      break;
    case "config-failed":
      body = (
        <div className="wl-state wl-state-config-failed">
          <BrandMark size={88} className="wl-state-brand" />
          <h1 className="wl-state-title">ChatGPT 已安装</h1>
          <p className="wl-state-line">{flow.openError || flow.configError || "Wrenlow 配置尚未完成，不需要重新下载安装"}</p>
          <button type="button" className="ds-button ds-button--primary ds-button--lg" onClick={operations.retryConfiguration}>
            重新配置
          </button>
        </div>
      );
      break;
    case "update-available":
      body = (
        <div className="wl-state wl-state-update-available">
          <Hidden>欢迎使用 Wrenlow</Hidden>
          <div className="wl-state-hero">
            <BrandMark size={96} className="wl-state-brand ds-breathe" />
            <Chip tone="accent">
              <Download size={14} aria-hidden="true" />
              有新版本可用
            </Chip>
          </div>
          <div className="wl-update-panel wl-glass-card">
            <h2 className="wl-install-title">发现新版本</h2>
            <p className="wl-install-line">更新后可以获得更稳定的体验。</p>
            <dl className="wl-version-list">
              <div>
                <dt>当前版本</dt>
                <dd>{flow.status?.currentVersion || "已安装版本"}</dd>
              </div>
              <div>
                <dt>可更新到</dt>
                <dd>{flow.status?.latestVersion || "新版本"}</dd>
              </div>
            </dl>
            <div className="wl-update-actions">
              <button type="button" className="ds-button ds-button--primary" onClick={operations.update}>
                一键更新 ChatGPT
              </button>
              <button type="button" className="ds-button ds-button--glass" onClick={operations.dismissUpdate}>
                稍后再说
              </button>
            </div>
          </div>
        </div>
      );
      break;
    case "ready": {
      const openingBlocked = flow.opening || account.busy;
      body = (
        <div className="wl-state wl-state-ready">
          <Hidden>欢迎使用 Wrenlow</Hidden>
          <div className="wl-ready-top">
            <UpdateCheckButton flow={flow} check={operations.checkUpdate} />
          </div>
          <div className="wl-ready-hero">
            <div className={`wl-ready-art${flow.opening ? " is-opening" : ""}`}>
              <BrandMark size={104} className="wl-state-brand ds-breathe" />
              {flow.opening && <span className="wl-ready-opening-ring" aria-hidden="true" />}
            </div>
            <Chip tone="ok">
              <span className="ds-status-dot" aria-hidden="true" />
              已安装，准备就绪
            </Chip>
            <h2 className="wl-ready-title">ChatGPT 已准备就绪</h2>
            <p className="wl-ready-line">安装和配置都已完成，随时可以开始对话</p>
            <AccountSwitchMenu view={account} />
            <button
              type="button"
              className="ds-button ds-button--primary ds-button--lg wl-ready-open"
              disabled={openingBlocked}
              onClick={operations.open}
            >
              {flow.opening ? (
                <>
                  <span className="ds-spinner" aria-hidden="true" />
                  正在打开 ChatGPT
                </>
              ) : (
                <>
                  打开 ChatGPT
                  <ArrowRight size={17} aria-hidden="true" />
                </>
              )}
            </button>
          </div>
          <Tiles usage={props.usage} creditGrants={props.creditGrants} navigate={props.navigate} />
        </div>
      );
      break;
    }
    default:
      body = (
        <div className="wl-state wl-state-not-installed">
          <BrandMark size={112} className="wl-state-brand ds-breathe" />
          <h1 className="wl-state-title">欢迎使用 Wrenlow</h1>
          <p className="wl-state-line">一键安装，轻松使用 ChatGPT</p>
          <button type="button" className="ds-button ds-button--primary ds-button--lg" onClick={operations.install}>
            <Download size={17} aria-hidden="true" />
            一键安装 ChatGPT
          </button>
          <p className="wl-state-caption">下载、安装和设置都会自动完成</p>
        </div>
      );
  }
  return (
    <section className={`wl-page wl-home-page is-${state}`} data-page="home" data-home-state={state}>
      {body}
    </section>
  );
}
