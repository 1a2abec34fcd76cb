// The Codex configuration the program writes for the signed-in device: what it is asked with and
// the command input it becomes.
import type { WriteRealCodexConfigInput } from "../shell/commands";

export interface CodexConfigRequest {
  gatewayBaseUrl: string;
  model: string;
  provider: string;
  deviceToken: string;
  allowRealWrite: boolean;
}

export type CodexConfigWriter = (request: CodexConfigRequest) => Promise<unknown>;

export const CODEX_MODEL = "gpt-6-moss";
export const CODEX_PROVIDER = "Wrenlow";

export function configInput(request: CodexConfigRequest): WriteRealCodexConfigInput {
  return {
    gateway_base_url: request.gatewayBaseUrl,
    model: request.model,
    provider: request.provider,
    device_token: request.deviceToken,
    allow_real_write: request.allowRealWrite,
  };
}
