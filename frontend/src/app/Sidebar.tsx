import { LogOut, MessageCircle, Settings } from "lucide-react";
import { useState } from "react";
import { BrandMark } from "./BrandMark";
import { LogoutConfirmDialog } from "./LogoutConfirmDialog";
import { PAGES, type Navigate, type PageId } from "./pages";
import type { SelfUpdateState } from "../chatgpt/selfUpdate";
import { SelfUpdateCard, selfUpdateCardShown, VersionButton, type SelfUpdateActions } from "./SelfUpdateCard";

export interface SidebarProps {
  unreadCount: number;
  onOpenMessages: () => void;
  page: PageId;
  navigate: Navigate;
  homeMode: "compact" | "ready";
  accountEmail: string;
  onLogout: () => void;
  loggingOut: boolean;
  logoutError: string;
  selfUpdate?: SelfUpdateState;
  selfUpdateActions?: SelfUpdateActions;
}

function UnreadBadge({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <span className="wl-account-badge" aria-label={`${count} 条未读消息`}>
      {count}
    </span>
  );
}

export function Sidebar(props: SidebarProps) {
  const { unreadCount, page, navigate, accountEmail, loggingOut, logoutError } = props;
  const [panelOpen, setPanelOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const email = accountEmail.trim();
  const avatar = email ? email[0].toUpperCase() : "?";
  const groups: { heading: string | null; entries: typeof PAGES[number][] }[] = [];
  for (const entry of PAGES) {
    const last = groups[groups.length - 1];
    if (last && last.heading === entry.group) last.entries.push(entry);
    else groups.push({ heading: entry.group, entries: [entry] });
  }

  return (
    <aside className="wl-sidebar ds-panel" aria-label="Wrenlow 导航">
      <div className="wl-window-drag" data-wrenlow-drag-region="" aria-hidden="true" />
      <div className="wl-brand">
        <BrandMark size={30} className="wl-brand-mark" />
        <span className="wl-brand-name">Wrenlow</span>
      </div>
      <nav className="wl-nav ds-nav">
        {groups.map((group) => (
          <div className="wl-nav-group" key={group.heading ?? "top"}>
            {group.heading && <div className="wl-nav-group-label ds-nav-group-label">{group.heading}</div>}
            {group.entries.map((entry) => {
              const Icon = entry.icon;
              const current = entry.id === page;
              return (
                <button
                  key={entry.id}
                  type="button"
                  className={`wl-nav-item ds-nav-item${current ? " is-active" : ""}`}
                  aria-current={current ? "page" : undefined}
                  onClick={() => navigate(entry.id)}
                >
                  <Icon className="wl-nav-icon" size={17} strokeWidth={current ? 2.2 : 1.8} aria-hidden="true" />
                  <span>{entry.label}</span>
                </button>
              );
            })}
          </div>
        ))}
      </nav>
      {logoutError && (
        <p className="wl-nav-error" role="alert">
          {logoutError}
        </p>
      )}
      <div className="wl-sidebar-footer">
        {props.selfUpdate && props.selfUpdateActions && (
          <SelfUpdateCard state={props.selfUpdate} actions={props.selfUpdateActions} />
        )}
        {panelOpen && (
          <div className="wl-account-panel ds-glass" role="group" aria-label="我的账号">
            <div className="wl-account-panel-email">{email || "账号信息暂不可用"}</div>
            {!email && <div className="wl-account-panel-hint">老用户重新登录后即可正常显示账号</div>}
            <button
              type="button"
              className="wl-account-panel-item"
              onClick={() => {
                setPanelOpen(false);
                navigate("settings");
              }}
            >
              <Settings size={16} aria-hidden="true" />
              <span>设置</span>
            </button>
            <button
              type="button"
              className="wl-account-panel-item"
              onClick={() => {
                setPanelOpen(false);
                props.onOpenMessages();
              }}
            >
              <MessageCircle size={16} aria-hidden="true" />
              <span>我的消息</span>
              <UnreadBadge count={unreadCount} />
            </button>
            <button
              type="button"
              className="wl-account-panel-item is-danger"
              disabled={loggingOut}
              onClick={() => setConfirming(true)}
            >
              <LogOut size={16} aria-hidden="true" />
              <span>{loggingOut ? "正在退出登录…" : "退出登录"}</span>
            </button>
          </div>
        )}
        <button
          type="button"
          className={`wl-account-button${panelOpen ? " is-open" : ""}`}
          aria-label="我的账号"
          aria-expanded={panelOpen}
          onClick={() => setPanelOpen((open) => !open)}
        >
          <span className="wl-account-avatar" aria-hidden="true">
            {avatar}
          </span>
          <span className="wl-account-text">
            <span className="wl-account-title">
              我的账号
              <UnreadBadge count={unreadCount} />
            </span>
            <span className="wl-account-email">{email || "账号信息暂不可用"}</span>
          </span>
        </button>
        {props.selfUpdate && props.selfUpdateActions && props.homeMode !== "compact" && !selfUpdateCardShown(props.selfUpdate) && (
          <VersionButton state={props.selfUpdate} check={props.selfUpdateActions.check} />
        )}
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
    </aside>
  );
}
