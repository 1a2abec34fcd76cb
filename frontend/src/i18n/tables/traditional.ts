import { HOME_TRADITIONAL } from "./home";

// Whole texts whose Taiwanese wording differs from a character-by-character conversion.
export const TRADITIONAL_PHRASES: ReadonlyMap<string, string> = new Map([
  ["ChatGPT 尚未打开，请重试", "ChatGPT 尚未開啟，請重試"],
  ["二维码已过期，请刷新后重新扫码", "二維碼已過期，請重新整理後重新掃碼"],
  ["删除失败，请检查网络后重试", "刪除失敗，請檢查網路後重試"],
  ["开始连接", "開始連線"],
  ["周一", "週一"],
  ["周二", "週二"],
  ["周三", "週三"],
  ["周四", "週四"],
  ["周五", "週五"],
  ["周六", "週六"],
  ["周日", "週日"],
  ...HOME_TRADITIONAL,
]);

// Pairs of a simplified character followed by its traditional form.
export const SIMPLIFIED_TO_TRADITIONAL =
  "换換账賬与與号號开開连連设設户戶请請输輸录錄码碼邮郵册冊验驗证證发發钮鈕额額购購订訂单單问問题題帮幫处處载載装裝页頁时時间間复復这這们們个個为為无無从從来來进進过過还還让讓说說话話导導览覽应應该該务務经經给給总總东東车車书書见見长長门門马馬鸟鳥鱼魚风風飞飛龙龍";
