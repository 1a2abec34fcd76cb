// Refuses a Node.js older than the npm trees need: every package a lock file installs on every
// machine (optional, platform-specific ones left out) may name the Node versions it runs on.
// Usage: node scripts/check-node-engines.mjs <package-lock.json>...
import { readFileSync } from "node:fs";

function parseVersion(text) {
  const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:[-+].*)?$/.exec(text.trim());
  if (!m) return null;
  const part = (s) => (s === undefined || /^[xX*]$/.test(s) ? null : Number(s));
  return [part(m[1]), part(m[2]), part(m[3])];
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The lowest version a partial one stands for, and the first version above it ("1.2" → 1.2.0, 1.3.0).
function bounds(v) {
  const low = v.map((n) => n ?? 0);
  const given = v.findIndex((n) => n === null);
  if (given === -1) return [low, null];
  if (given === 0) return [low, [Infinity, 0, 0]];
  const high = [...low];
  high[given - 1] += 1;
  return [low, high];
}

// One comparator ("^20.19.0", ">=22.12.0", "18.x", "*") as a test on a full version, or null when
// its form is not one of these.
function comparator(text) {
  const m = /^(\^|~|>=|<=|>|<|=)?\s*(.+)$/.exec(text);
  const v = m && parseVersion(m[2]);
  if (!v) return null;
  const [low, high] = bounds(v);
  switch (m[1]) {
    case "^": {
      if (v[0] === null) return () => true;
      let top;
      if (low[0] > 0 || v[1] === null) top = [low[0] + 1, 0, 0];
      else if (low[1] > 0 || v[2] === null) top = [0, low[1] + 1, 0];
      else top = [0, 0, low[2] + 1];
      return (x) => compare(x, low) >= 0 && compare(x, top) < 0;
    }
    case "~": {
      const top = v[1] === null ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0];
      return (x) => compare(x, low) >= 0 && compare(x, top) < 0;
    }
    case ">=": return (x) => compare(x, low) >= 0;
    case ">": return high ? (x) => compare(x, high) >= 0 : (x) => compare(x, low) > 0;
    case "<": return (x) => compare(x, low) < 0;
    case "<=": return high ? (x) => compare(x, high) < 0 : (x) => compare(x, low) <= 0;
    default: return high ? (x) => compare(x, low) >= 0 && compare(x, high) < 0 : (x) => compare(x, low) === 0;
  }
}

// Whether `version` satisfies `range`; null when the range has a form this check cannot read.
function satisfies(version, range) {
  for (const alternative of range.replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1").split("||")) {
    const hyphen = /^\s*(\S+)\s+-\s+(\S+)\s*$/.exec(alternative);
    const parts = hyphen ? [`>=${hyphen[1]}`, `<=${hyphen[2]}`] : alternative.trim().split(/\s+/).filter(Boolean);
    const tests = parts.length ? parts.map(comparator) : [() => true];
    if (tests.includes(null)) return null;
    if (tests.every((t) => t(version))) return true;
  }
  return false;
}

const current = parseVersion(process.versions.node);
const refused = [];
for (const lockFile of process.argv.slice(2)) {
  const lock = JSON.parse(readFileSync(lockFile, "utf8"));
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    const range = entry.engines?.node;
    if (path === "" || entry.optional || typeof range !== "string") continue;
    const ok = satisfies(current, range);
    if (ok === null) console.warn(`${lockFile}: cannot read the Node range "${range}" of ${path}; not checked`);
    else if (!ok) refused.push({ lockFile, name: path.replace(/^.*node_modules\//, ""), range });
  }
}
if (refused.length) {
  console.error(`Node.js ${process.version} is not a version this project's npm packages run on:`);
  for (const r of refused) console.error(`  ${r.name} needs node ${r.range} (${r.lockFile})`);
  console.error("Install a Node.js that satisfies these (Debian 12's own nodejs is 18; 20.19 or newer is needed),");
  console.error("put it first on PATH, and run scripts/bootstrap again.");
  process.exit(1);
}
