import { CircleHelp, Gift, House, MessageCircle, PieChart, Receipt, Settings, ShoppingBag, type LucideIcon } from "lucide-react";

export type PageId = "home" | "purchase" | "quota" | "orders" | "referral" | "weixin" | "help" | "settings";

export interface PageEntry {
  id: PageId;
  label: string;
  group: string | null;
  icon: LucideIcon;
}

export const PAGES: readonly PageEntry[] = [
  { id: "home", label: "首页", group: null, icon: House },
  { id: "purchase", label: "额度包", group: "额度与奖励", icon: ShoppingBag },
  { id: "quota", label: "我的额度", group: "额度与奖励", icon: PieChart },
  { id: "orders", label: "我的订单", group: "额度与奖励", icon: Receipt },
  { id: "referral", label: "邀请有礼", group: "额度与奖励", icon: Gift },
  { id: "weixin", label: "微信连接", group: "连接与帮助", icon: MessageCircle },
  { id: "help", label: "帮助中心", group: "连接与帮助", icon: CircleHelp },
  { id: "settings", label: "设置", group: "连接与帮助", icon: Settings },
];

export interface HelpContext {
  topic: string;
  problem?: string;
  feedback?: boolean;
  requestId?: string;
}

export type Navigate = (page: PageId, help?: HelpContext) => void;
