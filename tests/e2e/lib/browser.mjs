// Debian's chromium, headless, driven by playwright-core, on a test page
// that this process serves from 127.0.0.1 (over HTTP, and on request over
// HTTPS with a self-signed pair of its own). Certificate errors are not
// ignored: each self-signed certificate is accepted on chromium's warning
// page, as a user does.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HTTPS_BASE } from './codes.mjs';
import { COMMAND_WAIT_MS } from './daemon.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE_DIR = path.join(here, '..', 'page');
const CHROMIUM = process.env.E2E_CHROMIUM || '/usr/bin/chromium';

function servePage(tlsPair) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
  const handler = (req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.replace(/^\/+/, '') || 'index.html';
    const file = path.join(PAGE_DIR, path.basename(name));
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  };
  const server = tlsPair ? https.createServer(tlsPair, handler) : http.createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A PEM pair for 127.0.0.1 (or the host name `name`) made by the openssl
// command line.
function makePemPair(dir, name) {
  const key = path.join(dir, 'page-key.pem');
  const cert = path.join(dir, 'page-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
    '-subj', `/CN=${name || '127.0.0.1'}`, '-addext', `subjectAltName=${name ? `DNS:${name}` : 'IP:127.0.0.1'}`,
    '-keyout', key, '-out', cert],
  { stdio: 'ignore', timeout: COMMAND_WAIT_MS });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

export class Browser {
  // publicSite: a host name under which the test page is served over HTTPS
  // as a public site: the name resolves to 127.0.0.1 in this browser, the
  // page's address counts as public, and its sites have the local-network
  // permission, as a user grants it (the page is at this.publicOrigin).
  constructor({ publicSite } = {}) {
    this.publicSite = publicSite;
  }

  async start() {
    const { chromium } = await import(path.join(here, '..', 'node_modules', 'playwright-core', 'index.mjs'));
    this.server = await servePage();
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    this.userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-chromium-'));
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    if (this.publicSite) {
      this.pairDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-page-tls-'));
      this.publicServer = await servePage(makePemPair(this.pairDir, this.publicSite));
      const port = this.publicServer.address().port;
      this.publicOrigin = `https://${this.publicSite}:${port}`;
      args.push(`--host-resolver-rules=MAP ${this.publicSite} 127.0.0.1`,
        `--ip-address-space-overrides=127.0.0.1:${port}=public`);
    }
    this.context = await chromium.launchPersistentContext(this.userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      timeout: 60000,
      permissions: this.publicSite ? ['local-network-access'] : [],
    });
    this.page = this.context.pages()[0] || await this.context.newPage();
    this.pageErrors = [];
    this.page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    // The guide's trust step: open the daemon's HTTPS port once and proceed.
    await this.acceptCertificate(`${HTTPS_BASE}/`, 'Parameter error!');
    await this.page.goto(`${this.origin}/index.html`, { timeout: 30000 });
  }

  // Opens `url`, whose certificate chromium does not trust, and proceeds on
  // the warning page ("Advanced", "Proceed to ... (unsafe)") until the page
  // shows `text`.
  async acceptCertificate(url, text) {
    const page = this.page;
    const loaded = await page.goto(url, { timeout: 30000 }).then(() => true, (e) => {
      if (!/ERR_CERT_AUTHORITY_INVALID|ERR_CERT_COMMON_NAME_INVALID/.test(String(e))) throw e;
      return false;
    });
    if (!loaded) {
      await page.click('#details-button', { timeout: 15000 });
      await page.click('#proceed-link', { timeout: 15000 });
    }
    await page.waitForFunction((t) => document.body?.innerText.includes(t), text, { timeout: 15000 });
  }

  // The same page over HTTPS from 127.0.0.1; resolves with its origin.
  async serveHttps() {
    if (!this.secureServer) {
      this.pairDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-page-tls-'));
      this.secureServer = await servePage(makePemPair(this.pairDir));
      this.secureOrigin = `https://127.0.0.1:${this.secureServer.address().port}`;
      await this.acceptCertificate(`${this.secureOrigin}/index.html`, 'Another page');
    }
    return this.secureOrigin;
  }

  // One operation from the page: resolves with the answer object.
  call(opt, authType, optValue, options = {}) {
    return this.page.evaluate(([o, a, v, opts]) => window.uafPage.call(o, a, v, opts),
      [opt, authType, optValue, options]);
  }

  raw(doc, options = {}) {
    return this.page.evaluate(([d, opts]) => window.uafPage.raw(d, opts), [doc, options]);
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  async stop() {
    await this.context?.close().catch(() => {});
    for (const server of [this.server, this.secureServer, this.publicServer]) {
      server?.closeAllConnections?.();
      await new Promise((r) => (server ? server.close(() => r()) : r()));
    }
    if (this.pairDir) fs.rmSync(this.pairDir, { recursive: true, force: true });
    if (this.userDataDir) fs.rmSync(this.userDataDir, { recursive: true, force: true });
  }
}
