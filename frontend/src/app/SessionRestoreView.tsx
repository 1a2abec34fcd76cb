import { BrandMark } from "./BrandMark";

export function SessionRestoreView({ error, onReconnect }: { error: string; onReconnect: () => void }) {
  return (
    <main className={`auth-shell auth-restore${error ? " has-error" : ""}`}>
      <div className="auth-backdrop" aria-hidden="true" />
      <section className="auth-restore-card ds-glass" aria-live="polite">
        {error ? (
          <>
            <div className="auth-restore-mark is-error" aria-hidden="true">
              !
            </div>
            <h1 className="auth-restore-title">暂时连接不上</h1>
            <p className="auth-restore-line" role="alert">
              {error}
            </p>
            <button type="button" className="ds-button ds-button--primary" onClick={onReconnect}>
              重新连接
            </button>
          </>
        ) : (
          <>
            <div className="auth-restore-mark">
              <BrandMark size={56} />
              <span className="auth-restore-spinner" aria-hidden="true" />
            </div>
            <h1 className="auth-restore-title">正在进入 Wrenlow</h1>
            <p className="auth-restore-line">正在恢复你的登录状态…</p>
          </>
        )}
      </section>
    </main>
  );
}
