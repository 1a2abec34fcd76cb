// Makes a certificate authority that lives only for one test run, and a loopback server
// certificate signed by it, with the system openssl.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function makeThrowawayCa(dir = mkdtempSync(join(tmpdir(), "wrenlow-ca-"))) {
  const run = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const p = (name) => join(dir, name);
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Wrenlow Test CA",
    "-keyout", p("ca.key"), "-out", p("ca.crt"),
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"), "-out", p("server.csr"));
  writeFileSync(p("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"), "-CAcreateserial",
    "-days", "2", "-out", p("server.crt"), "-extfile", p("server.ext"));
  return {
    dir,
    caPath: p("ca.crt"),
    ca: readFileSync(p("ca.crt")),
    cert: readFileSync(p("server.crt")),
    key: readFileSync(p("server.key")),
  };
}
