#!/usr/bin/env bash
# What scripts/sign-release refuses: no key, a key or password kept inside the repository, and a
# key that is not the one the program's updater trusts. Each refusal leaves no signature behind.
# (Signing with the project's own key needs its secret, which never enters the repository.)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
script="$repo/scripts/sign-release"
outside="$(mktemp -d)"
mkdir -p "$repo/build"
inside="$(mktemp -d "$repo/build/.sign-release-test.XXXXXX")"
trap 'rm -rf "$outside" "$inside"' EXIT

printf 'package bytes\n' > "$outside/package.bin"
minisign -G -W -p "$outside/other.pub" -s "$outside/other.key" >/dev/null
cp "$outside/other.key" "$inside/other.key"
printf 'secret\n' > "$inside/password"

failures=0
expect_refusal() {
  local label="$1" text="$2"
  shift 2
  local out status=0
  out="$(env -u WRENLOW_RELEASE_KEY -u WRENLOW_RELEASE_KEY_PASSWORD_FILE "$@" 2>&1 </dev/null)" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL $label: signed"; failures=$((failures + 1))
  elif [[ "$out" != *"$text"* ]]; then
    echo "FAIL $label: said: $out"; failures=$((failures + 1))
  elif [ -e "$outside/package.bin.minisig" ]; then
    echo "FAIL $label: left a signature"; failures=$((failures + 1))
  else
    echo "ok   $label"
  fi
  rm -f "$outside/package.bin.minisig"
}

expect_refusal "no key" "no secret key given" "$script" "$outside/package.bin"
expect_refusal "key inside the repository" "must be kept outside the repository" \
  "$script" --key "$inside/other.key" "$outside/package.bin"
expect_refusal "key inside the repository, by environment" "must be kept outside the repository" \
  WRENLOW_RELEASE_KEY="$inside/other.key" "$script" "$outside/package.bin"
expect_refusal "password inside the repository" "password file must be kept outside the repository" \
  "$script" --key "$outside/other.key" --password-file "$inside/password" "$outside/package.bin"
expect_refusal "missing key file" "does not exist" "$script" --key "$outside/none.key" "$outside/package.bin"
expect_refusal "another key" "does not verify with the program's updater key" \
  "$script" --key "$outside/other.key" "$outside/package.bin"
exit "$failures"
