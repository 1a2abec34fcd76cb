import { ChevronDown } from "lucide-react";
import { useState, type ReactNode } from "react";
import { CallUnitExplanation } from "../quota/CallUnitPopover";

const QUESTIONS: { question: string; answer: ReactNode }[] = [
  { question: "“一次”是怎么计算的？", answer: <CallUnitExplanation /> },
  {
    question: "新用户有多少免费额度？",
    answer: <p>注册后赠送 100 次额度，30 天内有效。之后可以邀请好友获得奖励，或购买额度包继续使用。</p>,
  },
  {
    question: "怎么免费获得更多额度？",
    answer: (
      <>
        <p>在「邀请有礼」复制邀请文案发给好友：</p>
        <ul>
          <li>好友通过邀请码成功注册，你获得 200 次额度，好友不获得邀请奖励。</li>
          <li>好友每次充值确认到账后，你获得所购额度的 10%。</li>
          <li>邀请奖励不设上限，奖励额度自到账起 30 天有效。</li>
        </ul>
      </>
    ),
  },
  {
    question: "额度包有效期多久？多份额度先用哪份？",
    answer: <p>每个额度包的有效期在购买页上标明，从购买确认后开始计算。同时有多份额度时，会优先使用最早到期的那份。</p>,
  },
  {
    question: "付款后多久到账？",
    answer: (
      <p>
        付款后上传这笔交易的微信账单详情截图，通常几秒内即可确认到账。如果需要人工核对，结果会发到「我的消息」里，请留意查看。
      </p>
    ),
  },
  {
    question: "打不开 ChatGPT 怎么办？",
    answer: (
      <p>
        先在首页点「检查 ChatGPT 更新」，按提示更新或重新安装。仍然不行的话，切换到「联系客服」，问题类型选「安装 ChatGPT」，把看到的提示发给我们。
      </p>
    ),
  },
  {
    question: "微信连接怎么用？",
    answer: (
      <p>
        打开「微信连接」并扫码后，就可以用微信远程使用这台电脑上的 Codex，进行对话、整理文件、处理表格或编写代码。任务在这台电脑上执行，请保持电脑开机、联网且不休眠。连接后，即使退出 Wrenlow，微信仍可继续使用；点击「停止连接」或退出登录后才会断开。
      </p>
    ),
  },
  {
    question: "退出登录或换电脑，额度会丢吗？",
    answer: <p>不会。额度跟随账号保存，用同一个账号重新登录后即可继续使用。</p>,
  },
];

/** The questions, each opened and closed on its own. */
export function HelpFaq({ onContact }: { onContact: () => void }) {
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());
  const toggle = (i: number) =>
    setOpen((previous) => {
      const next = new Set(previous);
      if (!next.delete(i)) next.add(i);
      return next;
    });
  return (
    <section className="wl-glass-card wl-help-faq" aria-labelledby="wl-help-faq-title">
      <h2 id="wl-help-faq-title" className="wl-help-card-title">
        常见问题
      </h2>
      <p className="wl-help-card-line">大部分问题都能在这里找到答案</p>
      <div className="wl-help-faq-list">
        {QUESTIONS.map(({ question, answer }, i) => {
          const expanded = open.has(i);
          return (
            <div key={question} className={`wl-help-faq-item${expanded ? " is-open" : ""}`}>
              <button
                type="button"
                className="wl-help-faq-question"
                aria-expanded={expanded}
                aria-controls={`wl-help-faq-${i}`}
                onClick={() => toggle(i)}
              >
                <span>{question}</span>
                <ChevronDown size={16} aria-hidden="true" />
              </button>
              {expanded && (
                <div id={`wl-help-faq-${i}`} className="wl-help-faq-answer">
                  {answer}
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="wl-help-faq-footer">
        <span>没有找到答案？</span>
        <button type="button" className="wl-text-button" onClick={onContact}>
          联系客服
        </button>
      </div>
    </section>
  );
}
