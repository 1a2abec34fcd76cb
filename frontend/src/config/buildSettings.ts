export interface BuildSettings {
  productName: string;
  version: string;
  appIdentifier: string;
  gatewayOrigin: string;
  gatewayBaseUrl: string;
  modelName: string;
  websiteUrl: string;
  supportEmail: string;
  /** The support contact's WeChat code image; empty until the deployment provides one. */
  supportWechatQr: string;
  /** The support contact's display name under its code. */
  supportWechatName: string;
  testBuild: boolean;
}

declare const __WRENLOW_BUILD_SETTINGS__: BuildSettings;

export const BUILD_SETTINGS: BuildSettings = __WRENLOW_BUILD_SETTINGS__;
export const PRODUCT_NAME = BUILD_SETTINGS.productName;
export const APP_VERSION = BUILD_SETTINGS.version;
export const GATEWAY_BASE_URL = BUILD_SETTINGS.gatewayBaseUrl;
export const WEBSITE_URL = BUILD_SETTINGS.websiteUrl;
export const SUPPORT_EMAIL = BUILD_SETTINGS.supportEmail;
export const SUPPORT_WECHAT_QR = BUILD_SETTINGS.supportWechatQr;
export const SUPPORT_WECHAT_NAME = BUILD_SETTINGS.supportWechatName;
