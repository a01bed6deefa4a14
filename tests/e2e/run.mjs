// End-to-end scenarios of uafhostd as a user meets it: a page in chromium
// calls the endpoint by JSONP, the daemon drives the simulated mouse through
// the real libraries, and the relying-party check verifies every UAF
// response. One group of scenarios per run, each on a fresh daemon:
//
//   node run.mjs GROUP      (groups: see `groups` below)
//
// Environment: E2E_UAFHOSTD, E2E_FPSIM_RUN (required); E2E_BARE_SERVER for
// the load group; E2E_DOC (default: docs/web-api.md) and E2E_FPSIM_CTL
// (the simulated mouse's control command) for the docs group;
// E2E_WORK_DIR (default: a fresh temporary folder);
// E2E_PRIVATE_HOME, the launcher that gives the daemon a /home of its own
// for its daily log (exit 77, skipped, where the machine allows none).
// Prints one "ok"/"FAIL" line per scenario, the figures of the load and
// fault groups, and "N passed, N failed" at the end; exits non-zero on any
// failure. Every wait is bounded; the daemon and the browser are ended.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { Browser } from './lib/browser.mjs';
import { COMMAND_WAIT_MS, Daemon, HTTP_PORT, HTTPS_PORT, NoPrivateHome, SKIPPED, sleep, waitFor } from './lib/daemon.mjs';
import { RelyingParty, sm3 } from './lib/rp.mjs';
import { compareThroughput, pollLoadDuringFingerWait, wrk, fmt, query } from './lib/load.mjs';
import { codeBlock, readSections, runSteps, sourceChecks } from './lib/docs.mjs';
import { stressDaemonEnv, stressGroup } from './stress.mjs';
import { stallArrivalRows, stallOrderRows } from './lib/stall_order.mjs';
import { checkSm2Recipe, featureServer, featureTimeout, featureWrongFinger, guideSm2Recipe, otpServer, sameFingerTwice,
  UafServer, uafBytes } from './lib/docs_servers.mjs';
import { stallCancelRows } from './lib/stall_cancel.mjs';
import { stallFeatureRows } from './lib/stall_feature.mjs';
import { stallGoneRows } from './lib/stall_gone.mjs';
import { stallLineRows } from './lib/stall_line.mjs';
import { SILENT_DAEMON_ENV, silentRows } from './lib/silent.mjs';
import { leftTemplateRows } from './lib/left_template.mjs';
import { interruptHotplugRows } from './lib/interrupt_hotplug.mjs';
import { stopRows } from './lib/stop.mjs';
import { StallWatch, explainedWithin } from './lib/stalls.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, RESULT } from './lib/codes.mjs';

const KIND = '00'; // the fingerprint mouse
const FINGER = 7; // the user's enrolled finger on the simulated mouse
const APP_ID = 'https://127.0.0.1/e2e/uaf/app.json';
const STEP_MS = 60000; // bound of one operation that waits for a finger

// ---- helpers ---------------------------------------------------------------

export function b64url(text) {
  return Buffer.from(text, 'utf8').toString('base64url');
}

// A plain GET outside the browser, to read what the daemon sends.
const rawRequest = (method, url, timeoutMs = 10000) => sentRequest(method, url, timeoutMs);

// The answer's promise, which also carries `sent`: resolved once the whole
// request was handed to the kernel (on loopback: received by this host),
// so that a request written after it reaches the daemon after it.
function sentRequest(method, url, timeoutMs) {
  let req;
  const answer = new Promise((resolve, reject) => {
    const mod = url.startsWith('https') ? https : http;
    req = mod.request(url, { method, rejectUnauthorized: false, timeout: timeoutMs, agent: false }, (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${url}`)));
    req.on('error', reject);
  });
  answer.sent = new Promise((resolve, reject) => {
    req.on('finish', resolve);
    req.on('error', reject);
  });
  answer.sent.catch(() => {});
  req.end();
  return answer;
}

function endpoint(base, doc, callback = 'cb') {
  return `${base}/fidoUaf?callback=${encodeURIComponent(callback)}&params=${b64url(JSON.stringify(doc))}`;
}

function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); }),
  ]);
}

class Context {
  constructor(env) {
    this.env = env;
    this.ownWork = !env.E2E_WORK_DIR;
    this.work = env.E2E_WORK_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-uafhostd-'));
    this.secrets = []; // texts that must never reach the daemon's log
    this.figures = [];
  }

  // `daemonEnv`: what the daemon gets besides this process's environment.
  async start({ browser = true, daemonEnv = {} } = {}) {
    this.daemon = new Daemon({
      uafhostd: this.env.E2E_UAFHOSTD, fpsimRun: this.env.E2E_FPSIM_RUN, privateHome: this.env.E2E_PRIVATE_HOME,
      workDir: path.join(this.work, 'daemon'), env: daemonEnv,
    });
    await this.daemon.start();
    this.rp = new RelyingParty({ appID: APP_ID, tmpDir: this.work });
    if (browser) {
      this.browser = new Browser();
      await this.browser.start();
    }
  }

  get b() { return this.browser; }
  get d() { return this.daemon; }

  // From the page; in a group without the browser, the same JSONP request
  // from node.
  call(opt, optValue, options = {}) {
    if (this.browser) return this.b.call(opt, KIND, optValue, options);
    const doc = { opt, authType: KIND };
    if (optValue !== undefined) doc.optValue = optValue;
    return rawRequest('GET', endpoint(options.base || HTTP_BASE, doc), options.timeoutMs ?? 120000).then((r) => {
      if (r.status !== 200 || !r.body.startsWith('cb(') || !r.body.endsWith(')')) {
        throw new Error(`not a JSONP answer: ${r.status} ${r.body.slice(0, 200)}`);
      }
      return JSON.parse(r.body.slice(3, -1));
    });
  }

  // Polls a status operation from the page until `pred` holds.
  async pollUntil(opt, pred, what, timeoutMs = 30000, options = {}) {
    const seen = [];
    await waitFor(what, async () => {
      const a = await this.call(opt, undefined, options);
      if (seen[seen.length - 1]?.statusCode !== a.statusCode) seen.push(a);
      return pred(a) ? a : null;
    }, timeoutMs, 50).catch((e) => { throw new Error(`${e.message}; seen ${JSON.stringify(seen.map((s) => s.statusCode))}`); });
    return seen;
  }

  // A protocolProcess from the page, left running.
  protocol(request, options = {}) {
    return this.call('protocolProcess', JSON.stringify({ uafRequest: request.text }), { timeoutMs: STEP_MS + 30000, ...options });
  }

  // Starts a UAF operation that needs the finger and returns its pending
  // answer once the page sees 5701 and the mouse is being polled for the
  // finger. (The library reports 5701 from the start of the operation, before
  // the verification runs.)
  async startVerifying(request, options = {}) {
    await this.d.ctl('clear-log');
    const answer = this.protocol(request, options);
    answer.catch(() => {});
    await this.pollUntil('fpGetVerifyStatus', (a) => a.statusCode === RESULT.VERIFYING, 'the verification to start', 30000, options);
    await waitFor('the mouse to be polled for a finger', async () => (await this.d.ctl('log')).includes(' f1/'), 30000, 20);
    return { answer }; // wrapped: an async function would wait for it
  }

  // A UAF operation that needs the user's finger: press once it is asked for.
  async withFinger(request, { finger = FINGER, options = {} } = {}) {
    const { answer } = await this.startVerifying(request, options);
    await this.d.ctl(`press ${finger}`);
    return within(answer, STEP_MS, 'protocolProcess');
  }

  async register(username, options) {
    const req = this.rp.regRequest(username);
    const a = await this.withFinger(req, { options });
    assert.equal(a.statusCode, RESULT.OK, `Reg answered ${JSON.stringify(a)}`);
    return this.rp.verifyReg(a.uafResponse, req.pending);
  }

  async authenticate(keyIDs, options) {
    const req = this.rp.authRequest(keyIDs);
    const a = await this.withFinger(req, { options });
    assert.equal(a.statusCode, RESULT.OK, `Auth answered ${JSON.stringify(a)}`);
    return this.rp.verifyAuth(a.uafResponse, req.pending);
  }

  async deregister(keyID, options) {
    const req = this.rp.deregRequest(keyID);
    const a = await within(this.protocol(req, options), STEP_MS, 'Dereg');
    assert.equal(a.statusCode, RESULT.OK, `Dereg answered ${JSON.stringify(a)}`);
    this.rp.verifyDereg(a.uafResponse, req.pending);
  }

  async registrations() {
    const a = await this.call('getDeviceRegister');
    if (a.statusCode === RESULT.NO_REGISTRATIONS) return [];
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    return a.uafResponse;
  }

  async uafLog() {
    return (await this.d.ctl('uaf log')).replace(/^ok ?/, '').split(' ').filter(Boolean);
  }

  // After every group: the daemon did not crash and logged no secret.
  finalChecks() {
    assert.ok(this.d.alive(), `uafhostd ended: ${JSON.stringify(this.d.exit)}\n${this.d.output().slice(-4000)}`);
    const out = this.d.output();
    for (const bad of ['ERROR: AddressSanitizer', 'runtime error:', 'ThreadSanitizer', 'LeakSanitizer']) {
      assert.ok(!out.includes(bad), `sanitizer report in the daemon's output:\n${out.slice(out.indexOf(bad) - 200, out.indexOf(bad) + 3000)}`);
    }
    const log = this.d.logSinceStart();
    assert.ok(log.length > 0, 'the daemon wrote nothing to its daily log');
    const forbidden = [
      ...this.secrets.flatMap((s) => [s, Buffer.from(s).toString('base64'), Buffer.from(s).toString('hex')]),
      // Templates of the simulated mouse begin "FSIM" 01.
      'FSIM\x01', '4653494d01', '4653494D01', Buffer.from('FSIM\x01').toString('base64').slice(0, 6),
    ];
    for (const s of forbidden) assert.ok(!log.includes(s), `the daemon's log holds a secret (${JSON.stringify(s)})`);
    return log.length;
  }

  async stop() {
    await this.browser?.stop();
    await this.daemon?.stop();
  }
}

// ---- scenarios ---------------------------------------------------------------

const groups = {};

// The endpoint itself, over both ports, and a refused callback.
groups.endpoint = [
  ['the same JSONP answer over HTTPS on 7997 as over HTTP', async (c) => {
    const plain = await c.b.call('checkConnect');
    const secure = await c.b.call('checkConnect', undefined, undefined, { base: HTTPS_BASE });
    assert.deepEqual(secure, plain);
    const raw = await rawRequest('GET', endpoint(HTTPS_BASE, { opt: 'checkConnect' }));
    assert.equal(raw.body, `cb(${JSON.stringify(plain)})`);
    assert.equal(raw.headers['access-control-allow-origin'], undefined);
    const rawHttp = await rawRequest('GET', endpoint(HTTP_BASE, { opt: 'checkConnect' }));
    assert.equal(rawHttp.body, raw.body);
    assert.equal(rawHttp.headers['access-control-allow-origin'], '*');
  }],
  ['a malformed callback is refused and never runs', async (c) => {
    // evil() records a call: a callback text that reached the script as code would run it.
    await c.b.evaluate(() => { window.__injected = 0; window.evil = () => { window.__injected++; }; });
    for (const cb of ['evil()//', 'a b', 'x</script><script>evil()//', 'cb);evil();(', 'ok\nevil()', 'evil`x`', 'a'.repeat(300)]) {
      const a = await c.b.call('checkConnect', undefined, undefined, { callback: cb });
      assert.ok(a.noCallback || a.loadError, `${cb}: ${JSON.stringify(a)}`);
      const raw = await rawRequest('GET', endpoint(HTTP_BASE, { opt: 'checkConnect' }, cb));
      assert.equal(raw.body, '{"description":"Parameter error!","statusCode":5099,"uafResponse":""}', cb);
    }
    assert.equal(await c.b.evaluate(() => window.__injected), 0);
  }],
  ['unknown operation, bad document and device kind answer 5099', async (c) => {
    assert.equal((await c.b.raw({ opt: 'noSuchOperation', authType: KIND })).statusCode, RESULT.PARAMS);
    assert.equal((await c.b.raw({ opt: 'fpQuery', authType: '99' })).statusCode, RESULT.PARAMS);
    assert.equal((await c.b.raw({})).statusCode, RESULT.PARAMS);
    const bare = await rawRequest('GET', `${HTTP_BASE}/fidoUaf`);
    assert.equal(bare.body, '{"description":"Parameter error!","statusCode":5099,"uafResponse":""}');
  }],
  ['routes: "/" redirects, OPTIONS on 7998 only, other paths 404', async () => {
    for (const base of [HTTP_BASE, HTTPS_BASE]) {
      const r = await rawRequest('GET', `${base}/`);
      assert.equal(r.status, 302);
      assert.equal(r.headers.location, '/fidoUaf');
      assert.equal((await rawRequest('GET', `${base}/nothing`)).status, 404);
    }
    assert.equal((await rawRequest('OPTIONS', `${HTTP_BASE}/fidoUaf`)).status, 200);
    assert.equal((await rawRequest('OPTIONS', `${HTTPS_BASE}/fidoUaf`)).status, 404);
  }],
];

// What a page asks first: is the service there, and which device.
groups.connect = [
  ['checkConnect from the page (button)', async (c) => {
    await c.b.page.click('#check');
    await c.b.page.waitForFunction(() => document.getElementById('service').textContent !== 'unknown', null, { timeout: 15000 });
    assert.equal(await c.b.page.textContent('#service'), 'running');
  }],
  ['device state and description', async (c) => {
    const state = await c.call('getDevicesState');
    assert.equal(state.statusCode, RESULT.OK, JSON.stringify(state));
    const info = await c.call('getDeviceInfo');
    assert.equal(info.statusCode, RESULT.OK, JSON.stringify(info));
    assert.equal(info.uafResponse.deviceName, 'TEV-OQ FIDO UAF Mouse');
    assert.ok(info.uafResponse.deviceID.length > 0);
  }],
];

// The page code of docs/web-api.md as it stands, in the browser: the first
// call from an HTTP and an HTTPS page on both ports, the pagehide cancel
// when a page goes away during a finger wait, the retry on 5015.
const GUIDE = () => fs.readFileSync(path.join(SOURCE_ROOT, 'docs/web-api.md'), 'utf8');

// The guide's first call, run in the page with `base` set to `base`.
function runFirstCall(page, base) {
  const code = codeBlock(GUIDE(), 'function uafCall(');
  const asGiven = `const base = '${HTTP_BASE}';`;
  assert.ok(code.includes(asGiven), 'the first call no longer sets its base as the test expects');
  const body = `${code.replace(asGiven, `const base = ${JSON.stringify(base)};`)}\nreturn answer;`;
  return page.evaluate((text) => new Function(`return (async () => {\n${text}\n})();`)(), body);
}

// The form the guide no longer gives: a script element (the first call's
// uafCall) sent from pagehide.
const SCRIPT_ELEMENT_CANCEL = () => `${codeBlock(GUIDE(), 'function uafCall(').split('const base =')[0]}
addEventListener('pagehide', () => {
  if (operationRunning) uafCall(base, { opt: 'fpCancel', authType: '00' }).catch(() => {});
});`;

// Installs the guide's pagehide handler (or `handler`) in the page, with an
// operation running, and starts the finger operation `kind` from the page.
// The operation goes to `base` (the page's port).
async function holdFromPage(c, page, kind, handler = codeBlock(GUIDE(), "addEventListener('pagehide'"), base = HTTP_BASE) {
  await page.evaluate(([code, base]) => {
    window.base = base;
    window.operationRunning = true;
    const script = document.createElement('script');
    script.textContent = code;
    document.head.appendChild(script);
  }, [handler, HTTP_BASE]);
  await c.d.ctl('clear-log');
  if (kind === 'a Reg') {
    const optValue = JSON.stringify({ uafRequest: c.rp.regRequest(`leaver${Date.now() % 100000}`).text });
    // Left unanswered: the page goes away before the finger comes.
    await page.evaluate(([v, b]) => { window.uafPage.call('protocolProcess', '00', v, { base: b }).catch(() => {}); },
      [optValue, base]);
    await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  } else {
    const a = await page.evaluate((b) => window.uafPage.call('fpEnroll', '00', { aliasName: 'left behind' }, { base: b }), base);
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    await waitFor('the enrolment to wait for a finger', async () =>
      JSON.parse((await rawRequest('GET', endpoint(HTTP_BASE, { opt: 'fpGetStatus', authType: KIND }))).body.slice(3, -1))
        .statusCode === 5104, 30000, 20);
  }
}

// getDeviceInfo from `page` until the device serves it: the time since t0
// and the answers on the way.
async function deviceServed(page, t0) {
  const seen = [];
  for (;;) {
    const a = await page.evaluate(() => window.uafPage.call('getDeviceInfo', '00', undefined, { timeoutMs: 20000 }));
    seen.push(a.statusCode);
    if (a.statusCode === RESULT.OK) return { ms: Date.now() - t0, seen };
    assert.equal(a.statusCode, RESULT.BUSY, JSON.stringify(a));
    assert.ok(Date.now() - t0 < 45000, `the device stayed held: ${seen.join(',')}`);
    await sleep(200);
  }
}

groups.pages = [
  ["the guide's first call from an HTTP and an HTTPS page of 127.0.0.1, on 7998 and 7997", async (c) => {
    const secure = await c.b.serveHttps();
    for (const origin of [c.b.origin, secure]) {
      await c.b.page.goto(`${origin}/index.html`, { timeout: 30000 });
      const where = await c.b.evaluate(() => [location.protocol, window.isSecureContext]);
      assert.deepEqual(where, [origin.startsWith('https') ? 'https:' : 'http:', true]);
      for (const base of [HTTP_BASE, HTTPS_BASE]) {
        const a = await runFirstCall(c.b.page, base);
        assert.deepEqual(a, { description: 'Success!', statusCode: RESULT.OK, uafResponse: '' }, `${origin} -> ${base}`);
      }
      c.figures.push(`first call from ${where[0]} page: 7998 and 7997 answered 5000`);
    }
    await c.b.page.goto(`${c.b.origin}/index.html`, { timeout: 30000 });
  }],
  ["leaving the page during a finger wait: the guide's pagehide cancel frees the device, from an HTTP page on 7998 " +
    'and from an HTTPS page (its certificate and the daemon\'s accepted on the warning page) on 7997', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const secure = await c.b.serveHttps();
    const cases = [];
    for (const [origin, base] of [[c.b.origin, HTTP_BASE], [secure, HTTPS_BASE]]) {
      for (const kind of ['a Reg', 'an enrolment']) {
        for (const how of ['a link to another page', 'a reload', 'closing the tab']) cases.push([origin, base, how, kind]);
      }
    }
    for (const [origin, base, how, kind] of cases) {
      const closing = how === 'closing the tab';
      await c.b.page.goto(`${origin}/index.html`, { timeout: 30000 });
      const page = closing ? await c.b.context.newPage() : c.b.page;
      if (closing) await page.goto(`${origin}/index.html`, { timeout: 30000 });
      await holdFromPage(c, page, kind, undefined, base);
      const t0 = Date.now();
      if (how === 'a link to another page') {
        await Promise.all([page.waitForURL('**/index.html?left', { timeout: 30000 }), page.click('#leave')]);
      } else if (how === 'a reload') {
        await page.reload({ timeout: 30000 });
      } else {
        const closed = new Promise((r) => page.once('close', r));
        await page.close({ runBeforeUnload: true });
        await within(closed, 30000, 'closing the tab');
      }
      // The next page: the one navigated to or reloaded, or the one left open.
      const r = await deviceServed(c.b.page, t0);
      c.figures.push(`${how} from an ${origin.split(':')[0].toUpperCase()} page during ${kind}'s finger wait on ` +
        `${base.split(':').pop()}: getDeviceInfo from the next page served ${r.ms} ms after leaving (answers ${r.seen.join(',')})`);
      // A cancel that never came would hold the device for the 30 s wait.
      assert.ok(r.ms < 5000, `${how} (${kind}, ${base}): the device was served only after ${r.ms} ms`);
    }
    await c.b.page.goto(`${c.b.origin}/index.html`, { timeout: 30000 });
    // For comparison, printed only: the script element on a reload. A cancel
    // that did not come is sent from here after 5 s.
    await holdFromPage(c, c.b.page, 'a Reg', SCRIPT_ELEMENT_CANCEL());
    const t0 = Date.now();
    await c.b.page.reload({ timeout: 30000 });
    const served = await Promise.race([deviceServed(c.b.page, t0), sleep(5000).then(() => null)]);
    c.figures.push(`a reload during a Reg's finger wait, the cancel by a script element: ${served
      ? `getDeviceInfo served ${served.ms} ms after leaving` : 'the device still held 5 s after leaving'}`);
    if (!served) {
      await c.call('fpCancel');
      await deviceServed(c.b.page, t0);
    }
    // The enrolments left behind were stopped, not completed.
    const fingers = await c.call('fpQuery');
    assert.ok(!(fingers.uafResponse || []).some((f) => f.aliasName === 'left behind'), JSON.stringify(fingers));
  }],
  ["closing the tab during a Reg's finger wait on a public-looking HTTPS site (a host name mapped to 127.0.0.1, its "
    + 'address marked public, its certificate accepted on the warning page, the local-network permission granted): the '
    + "closed connection frees the device for the site's next page, on 7998 and 7997, with the guide's pagehide cancel "
    + 'and without one (whether the cancel arrived is printed); the Reg ends 5002', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const site = new Browser({ publicSite: 'shop.example.com' });
    try {
      await site.start();
      await site.acceptCertificate(`${site.publicOrigin}/index.html`, 'Another page');
      const [protocol, secure, permission] = await site.evaluate(async () => [location.protocol, window.isSecureContext,
        (await navigator.permissions.query({ name: 'local-network-access' }).catch((e) => ({ state: String(e) }))).state]);
      assert.deepEqual([protocol, secure], ['https:', true]);
      // What reached the daemon: the page's cancels, and the Reg's 5002.
      const count = (text) => c.d.output().split(text).length - 1;
      const CANCEL = '"opt":"fpCancel"';
      const CANCELLED = '"description":"User cancel operation!","statusCode":5002';
      const guideCancel = codeBlock(GUIDE(), "addEventListener('pagehide'");
      for (const base of [HTTP_BASE, HTTPS_BASE]) {
        for (const [how, handler] of [["the guide's pagehide cancel", guideCancel], ['no cancel', '']]) {
          const tab = await site.context.newPage();
          await tab.goto(`${site.publicOrigin}/index.html`, { timeout: 30000 });
          await holdFromPage(c, tab, 'a Reg', handler, base);
          const [cancels, cancelled] = [count(CANCEL), count(CANCELLED)];
          const t0 = Date.now();
          const closed = new Promise((r) => tab.once('close', r));
          await tab.close({ runBeforeUnload: true });
          await within(closed, 30000, 'closing the tab');
          const r = await deviceServed(site.page, t0);
          await waitFor("the Reg's answer to be logged", async () => count(CANCELLED) > cancelled, 10000, 20);
          c.figures.push(`closing the tab of ${site.publicOrigin} (local-network permission ${permission}, ${how}) `
            + `during a Reg's finger wait on ${base.split(':').pop()}: the Reg answered 5002, the page's cancel `
            + `${count(CANCEL) > cancels ? 'arrived' : 'did not arrive'}, getDeviceInfo from the site's next page `
            + `served ${r.ms} ms after (answers ${r.seen.join(',')})`);
          // Held until the Reg's own time-out otherwise.
          assert.ok(r.ms < 5000, `${base}, ${how}: the device was served only after ${r.ms} ms`);
        }
      }
    } finally {
      await site.stop();
    }
  }],
  // What the daemon promises: every call answered, none refused while
  // fewer connections than its bound wait. How many the browser opens is
  // its own (Chromium's about six, beside those it is closing) and printed.
  ['300 calls at once from one page, then from 5 tabs of the site at once: every call is answered, over fewer ' +
    'connections than the 64 a port keeps waiting', async (c) => {
    const burst = (page, n) => page.evaluate((count) => Promise.all(Array.from({ length: count },
      () => window.uafPage.call('checkConnect', undefined, undefined, { timeoutMs: 60000 }).then((a) => a.statusCode,
        (e) => String(e)))), n);
    for (const tabs of [1, 5]) {
      const pages = [c.b.page];
      for (let i = 1; i < tabs; i++) {
        pages.push(await c.b.context.newPage());
        await pages[i].goto(`${c.b.origin}/index.html`, { timeout: 30000 });
      }
      // Connections of earlier rows (pages of another site have their own)
      // are closed by the daemon after 5 s without a request.
      await waitFor('earlier connections to close', () => !connectionsTo(HTTP_PORT)['01'], 15000, 100);
      let most = 0;
      let seen = {};
      let sampling = true;
      const sampler = (async () => {
        while (sampling) {
          const states = connectionsTo(HTTP_PORT);
          if ((states['01'] || 0) > most) [most, seen] = [states['01'], states];
          await sleep(5);
        }
      })();
      const t0 = Date.now();
      const answers = (await Promise.all(pages.map((p) => burst(p, 300 / tabs)))).flat();
      const ms = Date.now() - t0;
      sampling = false;
      await sampler;
      for (const p of pages.slice(1)) await p.close();
      const other = answers.filter((a) => a !== RESULT.OK);
      c.figures.push(`300 calls at once from ${tabs} tab${tabs > 1 ? 's' : ''}: ${answers.length - other.length} ` +
        `answered 5000 in ${ms} ms, at most ${most} connections to ${HTTP_PORT} established at a time ` +
        `(TCP states then: ${JSON.stringify(seen)})`);
      assert.deepEqual(other, []);
      assert.ok(most < 64, `${most} connections`);
    }
  }],
  ["the guide's retry on 5015 behind a Reg that waits for a finger until its time-out", async (c) => {
    await c.d.ctl('clear-log');
    const held = rawRequest('GET', endpoint(HTTP_BASE, { opt: 'protocolProcess', authType: KIND,
      optValue: JSON.stringify({ uafRequest: c.rp.regRequest('waiter').text }) }), STEP_MS + 30000);
    held.catch(() => {});
    const heldSince = Date.now();
    await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
    const code = `${codeBlock(GUIDE(), 'function uafCall(').split('const base =')[0]}\n${codeBlock(GUIDE(), 'uafCallWhenFree')}`;
    const r = await c.b.evaluate(([text, base]) => new Function(`return (async () => {
${text}
const tries = [];
const guideCall = uafCall;
uafCall = async (b, d) => {
  const t = performance.now();
  const a = await guideCall(b, d);
  tries.push({ at: t, ms: performance.now() - t, status: a.statusCode });
  return a;
};
const t0 = performance.now();
const answer = await uafCallWhenFree(${JSON.stringify(base)}, { opt: 'getDeviceInfo', authType: '00' });
return { answer, tries, total: performance.now() - t0 };
})();`)(), [code, HTTP_BASE]);
    const heldAnswer = await within(held, STEP_MS, 'the held Reg');
    const heldMs = Date.now() - heldSince;
    const busy = r.tries.filter((t) => t.status === RESULT.BUSY).map((t) => Math.round(t.ms));
    const pauses = r.tries.slice(1).map((t, i) => Math.round(t.at - (r.tries[i].at + r.tries[i].ms)));
    c.figures.push(`retry on 5015 (${process.env.E2E_BUILD_KIND || 'unknown'}): ${r.tries.length} tries over ` +
      `${(r.total / 1000).toFixed(1)} s, each 5015 in ${Math.min(...busy)}-${Math.max(...busy)} ms, pauses ` +
      `${Math.min(...pauses)}-${Math.max(...pauses)} ms; the held Reg answered ${JSON.parse(heldAnswer.body.slice(3, -1)).statusCode} ` +
      `after ${(heldMs / 1000).toFixed(1)} s`);
    assert.equal(r.answer.statusCode, RESULT.OK, JSON.stringify(r));
    assert.ok(r.tries.length >= 2 && r.tries.length <= 25, `${r.tries.length} tries`);
    assert.ok(busy.every((ms) => ms >= 300 && ms < 3000), `5015 answered in ${busy.join(',')} ms`);
    assert.equal(JSON.parse(heldAnswer.body.slice(3, -1)).statusCode, RESULT.TIMEOUT);
    assert.ok(heldMs > 25000 && heldMs < 45000, `the finger wait lasted ${heldMs} ms`);
  }],
];

// Fingers: enrolment followed by progress polls, the list, a deletion; the
// user UUID.
groups.fingers = [
  ['no finger at first', async (c) => {
    assert.equal((await c.call('fpQuery')).statusCode, RESULT.NO_FINGERS);
  }],
  ['enrolment with progress polls to completion', async (c) => {
    for (const [alias, finger] of [['right index', FINGER], ['left thumb', 8]]) {
      const started = await c.call('fpEnroll', { aliasName: alias });
      assert.equal(started.statusCode, RESULT.OK, JSON.stringify(started));
      // The user lays the finger on until the mouse has what it needs (it
      // first checks that the finger is not enrolled yet, then takes several
      // presses), while the page polls the progress.
      const seen = new Set();
      let last = 0;
      (await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to start'))
        .forEach((a) => seen.add(a.statusCode));
      for (let press = 0; press < 10; press++) {
        await c.d.ctl(`press ${finger}`);
        await waitFor('the press to be taken', async () => {
          last = (await c.call('fpGetStatus')).statusCode;
          seen.add(last);
          return !ENROLL_PROGRESS.has(last) || (await c.d.ctl('events')) === 'ok 0';
        }, 20000, 50).catch((e) => { throw new Error(`${e.message}; states ${[...seen]}`); });
        await sleep(100);
        last = (await c.call('fpGetStatus')).statusCode;
        seen.add(last);
        if (!ENROLL_PROGRESS.has(last)) break;
      }
      const seq = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to end', 30000);
      seq.forEach((a) => seen.add(a.statusCode));
      assert.equal(seq[seq.length - 1].statusCode, RESULT.OK, `enrolment ended with ${JSON.stringify(seq)}`);
      const progress = [...seen].filter((s) => ENROLL_PROGRESS.has(s));
      assert.ok(progress.length > 0, `no progress seen: ${[...seen]}`);
      c.figures.push(`enrolment of "${alias}": states seen ${[...seen].join(',')}`);
    }
  }],
  ['fingerprint list and delete', async (c) => {
    const list = await c.call('fpQuery');
    assert.equal(list.statusCode, RESULT.OK, JSON.stringify(list));
    assert.deepEqual(list.uafResponse.map((f) => f.aliasName).sort(), ['left thumb', 'right index']);
    const thumb = list.uafResponse.find((f) => f.aliasName === 'left thumb');
    assert.match(thumb.fpIndex, /^[0-9]+$/);
    const del = await c.call('fpDel', { fpIndex: Number(thumb.fpIndex), aliasName: 'left thumb' });
    assert.equal(del.statusCode, RESULT.OK, JSON.stringify(del));
    const after = await c.call('fpQuery');
    assert.deepEqual(after.uafResponse.map((f) => f.aliasName), ['right index']);
  }],
  ['user UUID stored and read back, never logged', async (c) => {
    // The stored text may carry a user name and a password after the UUID.
    const parts = [`e2e-${crypto.randomUUID()}`, `user-${crypto.randomBytes(6).toString('hex')}`,
      `pw-${crypto.randomBytes(9).toString('base64url')}`];
    const uuid = parts.join('*');
    c.secrets.push(uuid, ...parts);
    assert.equal((await c.call('userSetUUID', { uuid })).statusCode, RESULT.OK);
    const got = await c.call('userGetUUID');
    assert.equal(got.statusCode, RESULT.OK, JSON.stringify(got));
    // Only the UUID part comes back to the page.
    assert.equal(got.uafResponse.uuid, parts[0]);
  }],
  ['a second UUID replaces the first; one holding a NUL stores nothing', async (c) => {
    const read = async () => {
      const a = await c.call('userGetUUID');
      assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
      return a.uafResponse.uuid;
    };
    const [first, second] = [`e2e-a-${crypto.randomUUID()}`, `e2e-b-${crypto.randomUUID()}`];
    c.secrets.push(first, second);
    for (const uuid of [first, second]) {
      assert.equal((await c.call('userSetUUID', { uuid })).statusCode, RESULT.OK);
      assert.equal(await read(), uuid);
    }
    // Cut at its NUL it would store another text ("a", "", the second).
    for (const uuid of ['a\0b', '\0b', `${second}\0`]) {
      const a = await c.call('userSetUUID', { uuid });
      assert.equal(a.statusCode, RESULT.PARAMS, `${JSON.stringify(uuid)}: ${JSON.stringify(a)}`);
      assert.equal(await read(), second, JSON.stringify(uuid));
    }
  }],
  ['a document naming a UUID operation in any "opt" is never logged', async (c) => {
    // The reader keeps the last "opt": these run getDeviceInfo, and the
    // log would show the rest of the document with them.
    const docs = [
      (v) => `{"opt":"userSetUUID","authType":"00","optValue":{"uuid":"${v}"},"opt":"getDeviceInfo"}`,
      (v) => `{"opt":"\\u0075serSetUUID","authType":"00","optValue":{"uuid":"${v}"},"opt":"getDeviceInfo"}`,
      (v) => `{"opt":"fpQuery","opt":"userSetUUID","authType":"00","optValue":{"uuid":"${v}"},"opt":"getDeviceInfo"}`,
      (v) => `{"opt":"getDeviceInfo","authType":"00","optValue":{"opt":"userSetUUID","uuid":"${v}"}}`,
    ];
    const getDeviceInfos = () => c.d.output().split('factory.jsPraseOpt ret = 9 ').length - 1;
    const before = getDeviceInfos();
    for (const [i, doc] of docs.entries()) {
      const secret = `e2e-dup-${i}-${crypto.randomUUID()}`;
      c.secrets.push(secret);
      const text = doc(secret);
      const r = await rawRequest('GET', `${HTTP_BASE}/fidoUaf?callback=cb&params=${Buffer.from(text).toString('base64url')}`);
      const a = JSON.parse(r.body.slice(3, -1));
      assert.equal(a.statusCode, RESULT.OK, `${text}: ${r.body}`);
      assert.equal(a.uafResponse.deviceVersion, '1.0.5', r.body);
      // The console has come this far: the request's own lines are in.
      await waitFor('the request to reach the console', async () => getDeviceInfos() > before + i, 10000, 20);
      for (const form of [secret, Buffer.from(secret).toString('base64')]) {
        assert.ok(!c.d.output().includes(form), `${text}: the console shows it`);
        assert.ok(!c.d.logSinceStart().includes(form), `${text}: the daily log holds it`);
      }
    }
  }],
  ['an ordinary request holding a UUID operation\'s name in any string is not logged; one without is', async (c) => {
    const marker = `e2e-plain-${crypto.randomUUID()}`;
    const rows = [
      ['{"opt":"fpQuery","x":"userSetUUID"}', '"x":"userSetUUID"', false],
      [`{"opt":"fpQuery","authType":"00","x":["getDeviceInfo","userGetUUID"],"note":"${marker}-1"}`, `${marker}-1`, false],
      [`{"opt":"fpQuery","authType":"00","x":"userSetUUID","note":"${marker}-2"}`, `${marker}-2`, false],
      [`{"opt":"fpQuery","authType":"00","x":"other","note":"${marker}-3"}`, `${marker}-3`, true],
    ];
    const count = (text, where) => where.split(text).length - 1;
    // The answer's lines end with the second of its two rules.
    const RULE = '+'.repeat(56);
    const ANSWER = '"statusCode":';
    for (const [text, mark, logged] of rows) {
      if (!logged) c.secrets.push(mark);
      const [rules, onConsole, inLog] = [count(RULE, c.d.output()), count(ANSWER, c.d.output()),
        count(ANSWER, c.d.logSinceStart())];
      const r = await rawRequest('GET', `${HTTP_BASE}/fidoUaf?callback=cb&params=${Buffer.from(text).toString('base64url')}`);
      assert.match(r.body, /^cb\(\{"description":/, `${text}: ${r.body}`);
      await waitFor('the answer\'s lines to reach the console', async () => count(RULE, c.d.output()) >= rules + 2, 10000, 20);
      assert.equal(c.d.output().includes(mark), logged, `${text}: on the console`);
      assert.equal(c.d.logSinceStart().includes(mark), logged, `${text}: in the daily log`);
      // Its answer: logged once, or not at all.
      assert.equal(count(ANSWER, c.d.output()) - onConsole, logged ? 1 : 0, `${text}: its answer on the console`);
      assert.equal(count(ANSWER, c.d.logSinceStart()) - inLog, logged ? 1 : 0, `${text}: its answer in the daily log`);
    }
  }],
];

// The UAF protocol from the page, every response verified.
groups.uaf = [
  ['Reg with a wrong finger then the right one', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const req = c.rp.regRequest('alice');
    await c.d.ctl('uaf clear-log');
    const { answer } = await c.startVerifying(req);
    await c.d.ctl('wrong');
    await c.d.ctl('lift');
    const seen = await c.pollUntil('fpGetVerifyStatus', (a) => a.statusCode === RESULT.RETRY, 'the mismatch to show');
    const retry = seen[seen.length - 1];
    assert.equal(retry.fpMatchErrCount, 1, JSON.stringify(retry));
    await c.d.ctl(`press ${FINGER}`);
    const a = await within(answer, STEP_MS, 'Reg');
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    c.alice = c.rp.verifyReg(a.uafResponse, req.pending);
    const log = await c.uafLog();
    assert.ok(log.includes('3401/0000') && log.includes('3409/0000') && log.includes('3402/0000'), log.join(' '));
  }],
  ['Auth twice, counters rising, and Auth over HTTPS', async (c) => {
    const a1 = await c.authenticate([c.alice.keyID]);
    const a2 = await c.authenticate([c.alice.keyID]);
    assert.ok(a2.signCounter > a1.signCounter);
    const a3 = await c.authenticate([c.alice.keyID], { base: HTTPS_BASE });
    assert.ok(a3.signCounter > a2.signCounter);
  }],
  ['registrations listed, a second user, Reg over HTTPS', async (c) => {
    c.bob = await c.register('bob', { base: HTTPS_BASE });
    const regs = await c.registrations();
    const keys = regs.map((r) => `${r.appID}|${r.keyID}|${r.userName}`).sort();
    assert.deepEqual(keys, [`${APP_ID}|${c.alice.keyID}|alice`, `${APP_ID}|${c.bob.keyID}|bob`].sort());
  }],
  ['a UAF message whose user name, app ID or key ID holds a NUL is refused (5009) and changes nothing', async (c) => {
    const before = await c.registrations();
    const withNul = (request, change) => {
      const msg = JSON.parse(request.text);
      change(msg[0]);
      return { text: JSON.stringify(msg) };
    };
    const requests = {
      'user name bo\\0b': withNul(c.rp.regRequest('x'), (m) => { m.username = 'bo\0b'; }),
      'user name \\0x': withNul(c.rp.regRequest('x'), (m) => { m.username = '\0x'; }),
      'app ID': withNul(c.rp.regRequest('x'), (m) => { m.header.appID = `${APP_ID}\0`; }),
      'Auth key ID': withNul(c.rp.authRequest([c.bob.keyID]), (m) => { m.policy.accepted[0][0].keyIDs[0] += '\0'; }),
      'Dereg key ID': withNul(c.rp.deregRequest(c.bob.keyID), (m) => { m.authenticators[0].keyID += '\0'; }),
    };
    for (const [name, request] of Object.entries(requests)) {
      const a = await within(c.protocol(request), STEP_MS, name);
      assert.equal(a.statusCode, 5009, `${name}: ${JSON.stringify(a)}`);
    }
    assert.deepEqual(await c.registrations(), before);
  }],
  ['Dereg verified; delDeviceRegister removes the other', async (c) => {
    await c.deregister(c.bob.keyID);
    const regs = await c.registrations();
    assert.deepEqual(regs.map((r) => r.userName), ['alice']);
    const del = await c.call('delDeviceRegister', { appID: APP_ID, keyID: c.alice.keyID });
    assert.equal(del.statusCode, RESULT.OK, JSON.stringify(del));
    assert.deepEqual(await c.registrations(), []);
  }],
  ['every UAF response was verified', async (c) => {
    assert.equal(c.rp.verified, 6);
  }],
];

// A verification stopped by the user, one that times out, and unplug and
// plug between two operations.
groups.interrupt = [
  ['cancel during a verification', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const r = await c.register('carol');
    c.carol = r;
    const { answer } = await c.startVerifying(c.rp.authRequest([r.keyID]));
    // The user clicks cancel while the mouse waits for the finger.
    const cancel = await c.call('fpCancel');
    assert.equal(cancel.statusCode, RESULT.OK);
    const a = await within(answer, 20000, 'the cancelled Auth');
    assert.equal(a.statusCode, RESULT.CANCELLED, JSON.stringify(a));
    // The next operation runs normally.
    await c.authenticate([r.keyID]);
  }],
  ['a verification that times out', async (c) => {
    const { answer } = await c.startVerifying(c.rp.authRequest([c.carol.keyID]));
    await c.d.ctl('timeout');
    const a = await within(answer, 20000, 'the timed-out Auth');
    assert.equal(a.statusCode, RESULT.TIMEOUT, JSON.stringify(a));
    await c.authenticate([c.carol.keyID]);
  }],
  ['unplug and plug between two operations: the next Reg asks GetInfo again', async (c) => {
    await c.d.ctl('unplug');
    const gone = await c.call('getDevicesState');
    assert.notEqual(gone.statusCode, RESULT.OK, JSON.stringify(gone));
    await c.d.ctl('clear-log');
    await c.d.ctl('uaf clear-log');
    await c.d.ctl('plug');
    await waitFor('the device to be back', async () => (await c.call('getDevicesState')).statusCode === RESULT.OK, 20000, 200);
    await c.d.ctl('uaf clear-log');
    await c.register('dave');
    const log = await c.uafLog();
    assert.equal(log[0], '3401/0000', `after the replug the first command was ${log[0]} (${log.join(' ')})`);
    // The registrations made before are still there.
    assert.deepEqual((await c.registrations()).map((r) => r.userName).sort(), ['carol', 'dave']);
    await c.authenticate([c.carol.keyID]);
  }],
  ['hot-plug: getDeviceInfo answers 5011 while the mouse is unplugged and describes it once back', async (c) => {
    const { NO_DEVICE } = RESULT;
    const present = await c.call('getDeviceInfo');
    assert.equal(present.statusCode, RESULT.OK, JSON.stringify(present));
    const t0 = Date.now();
    await c.d.ctl('unplug');
    // The departure reaches the library through the hot-plug watcher.
    const gone = await waitFor('getDeviceInfo to answer 5011 after the unplug', async () => {
      const r = await c.call('getDeviceInfo');
      return r.statusCode === NO_DEVICE ? r : null;
    }, 20000, 100);
    const goneMs = Date.now() - t0;
    assert.ok(!gone.uafResponse, JSON.stringify(gone));
    // Asked again, still no description, and the other calls agree.
    assert.equal((await c.call('getDeviceInfo')).statusCode, NO_DEVICE);
    assert.equal((await c.call('getDevicesState')).statusCode, NO_DEVICE);
    const t1 = Date.now();
    await c.d.ctl('plug');
    const back = await waitFor('getDeviceInfo to describe the mouse again', async () => {
      const r = await c.call('getDeviceInfo');
      return r.statusCode === RESULT.OK ? r : null;
    }, 20000, 100);
    const backMs = Date.now() - t1;
    assert.equal(back.uafResponse.deviceID, present.uafResponse.deviceID, JSON.stringify(back));
    c.figures.push(`hot-plug (${process.env.E2E_BUILD_KIND || 'unknown'}): getDeviceInfo answered ${NO_DEVICE} ` +
      `${goneMs} ms after the unplug and ${RESULT.OK} ${backMs} ms after the plug`);
  }],
  ['unplug during an enrolment\'s finger wait: fpGetStatus reads a final state within seconds and keeps it, after the plug too', async (c) => {
    const { ENROLL_FAILED } = RESULT;
    await c.d.ctl('clear-log');
    const started = await c.call('fpEnroll', { aliasName: 'unplugged thumb' });
    assert.equal(started.statusCode, RESULT.OK, JSON.stringify(started));
    await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to start');
    await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
    const t0 = Date.now();
    await c.d.ctl('unplug');
    const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode),
      'a final state after the unplug', 5000);
    const finalMs = Date.now() - t0;
    const final = states[states.length - 1].statusCode;
    assert.equal(final, ENROLL_FAILED, JSON.stringify(states));
    // Device events (the departure's, then the arrival's) rebuild the
    // library's device object; the state the page reads stays final.
    const kept = async (ms, what) => {
      const end = Date.now() + ms;
      do {
        const now = (await c.call('fpGetStatus')).statusCode;
        assert.equal(now, final, `${what}: fpGetStatus went from ${final} to ${now}`);
        if (ms > 0) await sleep(50);
      } while (Date.now() < end);
    };
    await kept(2000, 'with the mouse away');
    const arrivals = () => (c.d.output().match(/device plugin arrive \.\./g) || []).length;
    const seen = arrivals();
    await c.d.ctl('plug');
    const t1 = Date.now();
    await waitFor('the arrival to reach the daemon', async () => {
      await kept(0, 'while the mouse arrives');
      return arrivals() > seen;
    }, 20000, 50);
    const arrivedMs = Date.now() - t1;
    await kept(3000, 'after the plug');
    // Nothing of the stopped enrolment was stored.
    const list = await c.call('fpQuery');
    assert.ok(!(list.uafResponse || []).some((f) => f.aliasName === 'unplugged thumb'), JSON.stringify(list));
    c.figures.push(`unplug during an enrolment (${process.env.E2E_BUILD_KIND || 'unknown'}): fpGetStatus read ` +
      `${final} ${finalMs} ms after the unplug (states ${states.map((a) => a.statusCode).join(',')}), kept for 2 s ` +
      `away, through the arrival (${arrivedMs} ms after the plug) and 3 s after it`);
  }],
  ...interruptHotplugRows,
];

// Load: wrk on checkConnect against the bare server; wrk on the progress
// polls while a protocolProcess waits for a finger.
groups.throughput = [
  ['checkConnect throughput against a bare cpp-httplib server', async (c) => {
    const r = await compareThroughput({ bareServer: c.env.E2E_BARE_SERVER, work: c.work, port: HTTP_PORT, pid: c.d.proc.pid });
    c.figures.push(...r.lines);
  }],
];

groups.polls = [
  ['polls keep answering while a finger wait runs', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const req = c.rp.regRequest('erin');
    const { answer } = await c.startVerifying(req);
    const r = await pollLoadDuringFingerWait({ bareServer: c.env.E2E_BARE_SERVER, work: c.work, port: HTTP_PORT,
      pid: c.d.proc.pid, kind: KIND });
    c.figures.push(...r.lines);
    assert.ok(r.requests > 0 && r.non2xx === 0 && r.errors === 0, r.lines.join('\n'));
    assert.ok(r.allVerifying, 'a poll during the wait did not answer 5701');
    await c.d.ctl(`press ${FINGER}`);
    const a = await within(answer, STEP_MS, 'Reg after the load');
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    c.rp.verifyReg(a.uafResponse, req.pending);
  }],
];

// The same without the browser, short, for the ThreadSanitizer build of
// the daemon: polls from several connections at once while a Reg and then
// an Auth wait for the finger; the Reg completes, the Auth is cancelled.
groups.concurrent_polls = [
  ['polls from many connections while a finger wait runs, then a cancel', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const load = async () => {
      const pollers = Array.from({ length: 3 }, async () => {
        const seen = new Set();
        for (let i = 0; i < 20; i++) seen.add((await c.call(i % 2 ? 'fpGetStatus' : 'fpGetVerifyStatus')).statusCode);
        return seen;
      });
      const verify = wrk(`${HTTP_BASE}${query({ opt: 'fpGetVerifyStatus', authType: KIND })}`,
        { seconds: 2, connections: 4, expect: '"statusCode":5701' });
      const [r, ...seen] = await Promise.all([verify, ...pollers]);
      assert.ok(r.requests > 0 && r.errors === 0 && r.non2xx === 0 && r.unexpected === 0, fmt(r));
      for (const s of seen) assert.ok(s.has(RESULT.VERIFYING), [...s].join(','));
      return r;
    };
    const req = c.rp.regRequest('ivan');
    const reg = await c.startVerifying(req);
    const during = await load();
    await c.d.ctl(`press ${FINGER}`);
    const a = await within(reg.answer, STEP_MS, 'Reg after the polls');
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    const ivan = c.rp.verifyReg(a.uafResponse, req.pending);

    const auth = await c.startVerifying(c.rp.authRequest([ivan.keyID]));
    const [cancel] = await Promise.all([c.call('fpCancel'), load()]);
    assert.equal(cancel.statusCode, RESULT.OK);
    const b = await within(auth.answer, 20000, 'the cancelled Auth');
    assert.equal(b.statusCode, RESULT.CANCELLED, JSON.stringify(b));
    c.figures.push(`fpGetVerifyStatus polls beside other pollers during a finger wait (${process.env.E2E_BUILD_KIND || 'unknown'}): ${fmt(during)}`);
  }],
];

// ---- pages that hold the daemon: a Reg with operations queued behind it,
// connections that send nothing, connections that send their headers a line
// at a time. Without the browser; each prints its figures.

// The promise's value with when it settled, in ms after t0.
async function timed(promise, t0) {
  const value = await promise;
  return { value, ms: Date.now() - t0 };
}

// A connection to a port that is opened and then left alone (tls: after the
// handshake). `closed` is set when the daemon ends it.
function openConnection(port, { secure = false } = {}) {
  return new Promise((resolve, reject) => {
    const opened = { closed: false, closedAt: 0 };
    const s = secure ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false })
      : net.connect({ port, host: '127.0.0.1' });
    opened.socket = s;
    const onClose = () => { if (!opened.closed) { opened.closed = true; opened.closedAt = Date.now(); } };
    s.on('error', onClose);
    s.on('close', onClose);
    s.on('end', onClose);
    s.on('data', () => {});
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no connection to ${port}`)); }, 10000);
    s.once(secure ? 'secureConnect' : 'connect', () => { clearTimeout(timer); resolve(opened); });
  });
}

// Sends the request line, then one header line every `everyMs`, never the
// end of the headers; stops when the daemon closes the connection.
async function trickle(port, { secure = false, everyMs = 4000 } = {}) {
  const t = await openConnection(port, { secure });
  const doc = { opt: 'fpGetVerifyStatus', authType: KIND };
  t.socket.write(`GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n`);
  t.openedAt = Date.now();
  let n = 0;
  t.timer = setInterval(() => {
    if (t.closed) { clearInterval(t.timer); return; }
    t.socket.write(`X-Trickle-${n++}: ${'a'.repeat(8)}\r\n`);
  }, everyMs);
  return t;
}

function closeAll(list) {
  for (const t of list) {
    if (t.timer) clearInterval(t.timer);
    t.socket.destroy();
  }
}

// TCP connections to 127.0.0.1:`port` of this machine's clients that are
// established (/proc/net/tcp state 01, the remote port `port`), and how
// many of them are in the kernel's other states.
// The kernel writes the table in pieces as it is read, and a socket that
// comes or goes meanwhile can show a row twice: each client socket (its
// own address and port) counts once.
function connectionsTo(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const byClient = new Map();
  for (const l of fs.readFileSync('/proc/net/tcp', 'latin1').split('\n').slice(1)) {
    const f = l.trim().split(/\s+/);
    if (f[2]?.endsWith(`:${hex}`)) byClient.set(f[1], f[3]);
  }
  const states = {};
  for (const state of byClient.values()) states[state] = (states[state] || 0) + 1;
  return states;
}

// The daemon's open file descriptors.
function openDescriptors(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return -1;
  }
}

// A poll over HTTP and over HTTPS, each on a connection of its own, timed.
async function timedPolls(c, what) {
  const t0 = Date.now();
  const [plain, secure] = await Promise.all([
    timed(within(c.call('fpGetVerifyStatus', undefined, { timeoutMs: 60000 }), 60000, `${what}: HTTP poll`), t0),
    timed(within(c.call('fpGetVerifyStatus', undefined, { base: HTTPS_BASE, timeoutMs: 60000 }), 60000,
      `${what}: HTTPS poll`), t0),
  ]);
  return { plain, secure, answeredAt: Date.now() };
}

// A page's kept-alive connection: its requests one after another on one
// socket, each answer parsed.
function keptAlive() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return {
    call(opt, optValue, authType = KIND) {
      const doc = { opt, authType };
      if (optValue !== undefined) doc.optValue = optValue;
      return new Promise((resolve, reject) => {
        const req = http.get(endpoint(HTTP_BASE, doc), { agent, timeout: 30000 }, (res) => {
          let body = '';
          res.setEncoding('latin1');
          res.on('data', (d) => { body += d; });
          res.on('end', () => {
            if (res.statusCode !== 200 || !body.startsWith('cb(') || !body.endsWith(')')) {
              reject(new Error(`${opt}: not a JSONP answer: ${res.statusCode} ${body.slice(0, 200)}`));
            } else {
              resolve(JSON.parse(body.slice(3, -1)));
            }
          });
        });
        req.on('timeout', () => req.destroy(new Error(`${opt}: no answer`)));
        req.on('error', reject);
      });
    },
    close() { agent.destroy(); },
  };
}

// Ends a running enrolment and returns its final state once the polls read one.
async function endEnrolment(c, what) {
  await c.call('fpCancel');
  const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode), what, 30000);
  return states[states.length - 1].statusCode;
}

// One JSONP request on an open connection, to be closed after the answer:
// the bytes, and the answer's document once the daemon has closed it.
function closingRequest(doc) {
  return `GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n`
    + 'Connection: close\r\n\r\n';
}
function answerOn(t, what, timeoutMs) {
  return within(new Promise((resolve, reject) => {
    let received = '';
    t.socket.removeAllListeners('data');
    t.socket.on('data', (d) => { received += d.toString('latin1'); });
    t.socket.once('close', () => {
      const body = received.slice(received.indexOf('\r\n\r\n') + 4);
      if (!body.startsWith('cb(') || !body.endsWith(')')) {
        reject(new Error(`${what}: not a JSONP answer: ${received.slice(0, 200)}`));
        return;
      }
      resolve(JSON.parse(body.slice(3, -1)));
    });
  }), timeoutMs, what);
}

groups.stall = [
  ['a Reg waits for the finger with seven operations queued: poll and cancel answer during the wait', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const req = c.rp.regRequest('kim');
    const { answer } = await c.startVerifying(req);
    let regEnded = 0;
    answer.finally(() => { regEnded = Date.now(); }).catch(() => {});
    // Seven more Regs from other pages, each on a connection of its own.
    const t0 = Date.now();
    const queued = Array.from({ length: 7 }, (_, i) => timed(c.protocol(c.rp.regRequest(`queued${i}`)), t0));
    let pending = queued.length;
    queued.forEach((q) => q.catch(() => {}).finally(() => { pending--; }));
    await sleep(100);
    const tPoll = Date.now();
    const poll = await timed(within(c.call('fpGetVerifyStatus'), 60000, 'the poll'), tPoll);
    const tCancel = Date.now();
    const cancel = await timed(within(c.call('fpCancel'), 60000, 'the cancel'), tCancel);
    const cancelAnsweredAt = Date.now();
    const reg = await within(answer, STEP_MS, 'the Reg');
    // One still within its lock wait when the Reg ended may take the lock
    // and wait for the finger in turn: the user cancels that too.
    await waitFor('the queued Regs to be answered', async () => {
      if (pending === 0) return true;
      await sleep(1000);
      if (pending > 0) await c.call('fpCancel');
      return pending === 0;
    }, STEP_MS, 0);
    const others = await Promise.all(queued.map((q) => within(q, STEP_MS, 'a queued Reg')));
    c.figures.push(`behind a Reg waiting for the finger with 7 operations queued (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `poll ${poll.ms} ms (${poll.value.statusCode}), cancel ${cancel.ms} ms (${cancel.value.statusCode}), `
      + `Reg ended ${reg.statusCode} ${regEnded - tCancel} ms after the cancel was sent; queued: `
      + others.map((o) => `${o.value.statusCode}/${o.ms}ms`).join(' '));
    assert.equal(poll.value.statusCode, RESULT.VERIFYING, JSON.stringify(poll.value));
    assert.equal(cancel.value.statusCode, RESULT.OK, JSON.stringify(cancel.value));
    assert.equal(reg.statusCode, RESULT.CANCELLED, `the Reg answered ${JSON.stringify(reg)}`);
    // Both were answered while the finger wait still ran (the cancel ended it).
    assert.ok(tCancel < regEnded && cancelAnsweredAt <= regEnded + 1000,
      `poll or cancel answered only after the Reg ended (cancel at ${cancelAnsweredAt}, Reg at ${regEnded})`);
    for (const o of others) {
      assert.ok([RESULT.BUSY, RESULT.CANCELLED].includes(o.value.statusCode), `a queued Reg answered ${JSON.stringify(o.value)}`);
      if (o.value.statusCode === RESULT.BUSY) assert.equal(o.value.description, 'Device busy!');
    }
    assert.ok(others.some((o) => o.value.statusCode === RESULT.BUSY), 'no queued Reg answered busy');
    // The device is free again: the next Reg runs.
    await c.register('kim');
  }],
  ['five device operations at once, ten rounds: they wait for each other, none answers busy', async (c) => {
    const ops = ['getDevicesState', 'getDevicesState', 'getDeviceInfo', 'fpQuery', 'userGetUUID'];
    let slowest = 0;
    const busy = [];
    for (let round = 0; round < 10; round++) {
      const t0 = Date.now();
      const answers = await Promise.all(ops.map((op) => timed(within(c.call(op), 30000, op), t0)));
      answers.forEach((a, i) => {
        slowest = Math.max(slowest, a.ms);
        if (a.value.statusCode === RESULT.BUSY) busy.push(`round ${round}: ${ops[i]} after ${a.ms} ms`);
      });
    }
    c.figures.push(`${ops.join(', ')} at once, 10 rounds (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `slowest answer ${slowest} ms, ${busy.length} answered busy`);
    assert.deepEqual(busy, []);
  }],
  ['behind a Reg waiting for the finger a device operation answers busy at once', async (c) => {
    const req = c.rp.regRequest('lee');
    const { answer } = await c.startVerifying(req);
    const t0 = Date.now();
    const [query, info] = await Promise.all([
      timed(within(c.call('fpQuery'), 30000, 'fpQuery'), t0), timed(within(c.call('getDeviceInfo'), 30000, 'getDeviceInfo'), t0)]);
    c.figures.push(`behind a Reg's finger wait (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `fpQuery ${query.value.statusCode} after ${query.ms} ms, getDeviceInfo ${info.value.statusCode} after ${info.ms} ms`);
    for (const a of [query, info]) {
      assert.equal(a.value.statusCode, RESULT.BUSY, JSON.stringify(a.value));
      assert.ok(a.ms < 3000, `busy only after ${a.ms} ms`);
    }
    await c.d.ctl(`press ${FINGER}`);
    const a = await within(answer, STEP_MS, 'the Reg');
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    c.rp.verifyReg(a.uafResponse, req.pending);
  }],
  ['during an enrolment waiting for a finger: device operations busy at once, a second enrolment refused; cancel ends it', async (c) => {
    const started = await c.call('fpEnroll', { aliasName: 'stall thumb' });
    assert.equal(started.statusCode, RESULT.OK, JSON.stringify(started));
    await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to start');
    await sleep(500); // the mouse waits for the finger
    const t0 = Date.now();
    const [query, reg, again] = await Promise.all([
      timed(within(c.call('fpQuery'), 30000, 'fpQuery'), t0),
      timed(within(c.protocol(c.rp.regRequest('mia')), 30000, 'the Reg'), t0),
      timed(within(c.call('fpEnroll', { aliasName: 'other' }), 30000, 'the second fpEnroll'), t0)]);
    const tCancel = Date.now();
    const cancel = await within(c.call('fpCancel'), 30000, 'the cancel');
    const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to end', 30000);
    const ended = states[states.length - 1];
    let list;
    await waitFor('the device to be free', async () => {
      list = await c.call('fpQuery');
      return list.statusCode !== RESULT.BUSY;
    }, 30000, 100);
    const freeAfter = Date.now() - tCancel;
    c.figures.push(`during an enrolment's finger wait (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `fpQuery ${query.value.statusCode} after ${query.ms} ms, Reg ${reg.value.statusCode} after ${reg.ms} ms, `
      + `second fpEnroll ${again.value.statusCode} after ${again.ms} ms; after fpCancel the enrolment ended `
      + `${ended.statusCode} and fpQuery answered ${list.statusCode} ${freeAfter} ms after the cancel was sent`);
    assert.equal(query.value.statusCode, RESULT.BUSY, JSON.stringify(query.value));
    assert.equal(reg.value.statusCode, RESULT.BUSY, JSON.stringify(reg.value));
    assert.equal(again.value.statusCode, RESULT.OK, JSON.stringify(again.value));
    for (const a of [query, reg, again]) assert.ok(a.ms < 3000, `answered only after ${a.ms} ms`);
    assert.equal(cancel.statusCode, RESULT.OK, JSON.stringify(cancel));
    assert.equal(ended.statusCode, RESULT.ENROLL_CANCELLED, JSON.stringify(states));
    assert.equal(list.statusCode, RESULT.OK, JSON.stringify(list));
    assert.ok(!list.uafResponse.some((f) => f.aliasName === 'stall thumb' || f.aliasName === 'other'), JSON.stringify(list));
  }],
  ['a cancel with nothing running changes no state a page reads', async (c) => {
    // An enrolment of a finger already enrolled ends with its own final
    // state, which the page keeps reading.
    assert.equal((await c.call('fpEnroll', { aliasName: 'again' })).statusCode, RESULT.OK);
    await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to start');
    await sleep(300);
    await c.d.ctl(`press ${FINGER}`);
    const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to end', 30000);
    const ended = states[states.length - 1].statusCode;
    // The enrolment thread lets go of the device just after the state is final.
    await sleep(300);
    const before = [(await c.call('fpGetStatus')).statusCode, (await c.call('fpGetVerifyStatus')).statusCode];
    const cancel = await c.call('fpCancel');
    await sleep(200);
    const after = [(await c.call('fpGetStatus')).statusCode, (await c.call('fpGetVerifyStatus')).statusCode];
    // For the record: a device operation opens the device, which the
    // library counts as a new start of the finger state.
    const query = await c.call('fpQuery');
    const afterQuery = (await c.call('fpGetStatus')).statusCode;
    c.figures.push(`a cancel with nothing running: enrolment ended ${ended}; fpGetStatus/fpGetVerifyStatus `
      + `${before.join('/')} before the cancel, ${after.join('/')} after it; fpGetStatus ${afterQuery} after an fpQuery (${query.statusCode})`);
    assert.equal(cancel.statusCode, RESULT.OK);
    assert.ok(![RESULT.OK, RESULT.ENROLL_CANCELLED].includes(ended), JSON.stringify(states));
    assert.equal(before[0], ended);
    assert.deepEqual(after, before);
    // The next Reg is not cancelled by it.
    await c.register('nia');
  }],
  ['a cancel sent while a Reg waits for the lock behind ordinary operations ends that Reg as cancelled', async (c) => {
    const t0 = Date.now();
    const ordinary = ['getDeviceInfo', 'fpQuery', 'getDevicesState'].map((op) => timed(within(c.call(op), 30000, op), t0));
    await sleep(30);
    const req = c.rp.regRequest('ona');
    const reg = timed(within(c.protocol(req), STEP_MS, 'the Reg'), t0);
    reg.catch(() => {});
    await sleep(30);
    const cancel = await timed(within(c.call('fpCancel'), 30000, 'the cancel'), t0);
    const others = await Promise.all(ordinary);
    const r = await reg;
    c.figures.push(`a cancel while a Reg waits for the lock (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `cancel answered at ${cancel.ms} ms, the operations ahead at ${others.map((o) => o.ms).join('/')} ms, `
      + `the Reg ended ${r.value.statusCode} at ${r.ms} ms`);
    assert.equal(cancel.value.statusCode, RESULT.OK);
    assert.ok(others.some((o) => o.ms > cancel.ms), 'the cancel came after the operations ahead were done');
    assert.equal(r.value.statusCode, RESULT.CANCELLED, JSON.stringify(r.value));
    // Nothing left marked: the next Reg runs.
    await c.register('ona');
  }],
  ['fpEnroll of every kind from six kept-alive connections, then with cancels beside: the daemon stays up and answers', async (c) => {
    // Kinds 24 and 15 and an alias the library refuses end at once, the
    // mouse enrolments wait for a finger until a cancel ends them.
    const refused = 'r'.repeat(99);
    const answered = new Map();
    const unexpected = [];
    const storm = async (senders, ms, cancels) => {
      const pages = senders.map(() => keptAlive());
      const canceller = keptAlive();
      const until = Date.now() + ms;
      try {
        await Promise.all([
          ...senders.map(async ([kind, alias], i) => {
            while (Date.now() < until) {
              const a = await pages[i].call('fpEnroll', { aliasName: alias }, kind);
              answered.set(a.statusCode, (answered.get(a.statusCode) || 0) + 1);
              // A mouse enrolment waiting in line behind another when a
              // cancel comes is stopped by it: its cancel code.
              const allowed = cancels && ['00', '04'].includes(kind)
                ? [RESULT.OK, RESULT.BUSY, RESULT.ENROLL_CANCELLED] : [RESULT.OK, RESULT.BUSY];
              if (!allowed.includes(a.statusCode)) unexpected.push(`${kind}: ${JSON.stringify(a)}`);
            }
          }),
          (async () => {
            while (cancels && Date.now() < until) {
              await canceller.call('fpCancel');
              await sleep(100);
            }
          })(),
        ]);
      } finally {
        pages.forEach((p) => p.close());
        canceller.close();
      }
      assert.ok(c.d.alive(), `uafhostd ended: ${JSON.stringify(c.d.exit)}`);
    };
    await storm([['24', 'storm'], ['15', 'storm'], ['00', refused], ['04', refused], ['24', 'storm'], ['15', 'storm']],
      4000, false);
    await storm([['24', 'storm'], ['15', 'storm'], ['00', refused], ['04', refused], ['00', 'storm'], ['04', 'storm']],
      2000, true);
    const ended = await endEnrolment(c, 'the last enrolment to end');
    let list;
    await waitFor('the device to be free', async () => {
      list = await c.call('fpQuery');
      return list.statusCode !== RESULT.BUSY;
    }, 30000, 100);
    c.figures.push(`fpEnroll of every kind from 6 kept-alive connections, 4 s, then 2 s with cancels `
      + `(${process.env.E2E_BUILD_KIND || 'unknown'}): ` + [...answered].map(([code, n]) => `${n} answered ${code}`).join(', ')
      + `; the last enrolment ended ${ended}, fpQuery then ${list.statusCode}`);
    assert.deepEqual(unexpected, []);
    assert.ok([RESULT.OK, RESULT.NO_FINGERS].includes(list.statusCode), JSON.stringify(list));
    if (list.statusCode === RESULT.OK) {
      assert.ok(!list.uafResponse.some((f) => f.aliasName === 'storm' || f.aliasName === refused), JSON.stringify(list));
    }
  }],
  ['enrol, cancel, enrol again as soon as a poll read the end, 40 rounds: the first poll reads the new enrolment', async (c) => {
    const firsts = new Map();
    for (let round = 0; round < 40; round++) {
      const started = await c.call('fpEnroll', { aliasName: `round ${round}` });
      assert.equal(started.statusCode, RESULT.OK, `round ${round}: ${JSON.stringify(started)}`);
      const first = (await c.call('fpGetStatus')).statusCode;
      firsts.set(first, (firsts.get(first) || 0) + 1);
      assert.ok(ENROLL_PROGRESS.has(first), `round ${round}: the first poll after fpEnroll read ${first}`);
      const ended = await endEnrolment(c, `round ${round}: the enrolment to end`);
      assert.equal(ended, RESULT.ENROLL_CANCELLED, `round ${round}`);
      // A final state stays: it never goes back to progress.
      assert.equal((await c.call('fpGetStatus')).statusCode, ended, `round ${round}`);
    }
    c.figures.push(`enrol/cancel/enrol, 40 rounds (${process.env.E2E_BUILD_KIND || 'unknown'}): first polls `
      + [...firsts].map(([code, n]) => `${n}x ${code}`).join(', '));
  }],
  ['fpPubReg after a cancelled enrolment, 20 rounds: a poll once the daemon took it reads the new enrolment', async (c) => {
    const firsts = new Map();
    const answers = new Map();
    for (let round = 0; round < 20; round++) {
      assert.equal((await c.call('fpEnroll', { aliasName: `before ${round}` })).statusCode, RESULT.OK);
      assert.equal(await endEnrolment(c, `round ${round}: the enrolment to end`), RESULT.ENROLL_CANCELLED);
      const pending = c.call('fpPubReg', { userName: 'pat', aliasName: `pub ${round}`, isFido: 0 }, { timeoutMs: STEP_MS + 30000 });
      pending.catch(() => {});
      // Taken once a further fpEnroll answers 5000 unread: with nothing
      // running its alias, a number, is refused (5099).
      await waitFor(`round ${round}: the daemon to take the fpPubReg`,
        async () => (await c.call('fpEnroll', { aliasName: 7 })).statusCode === RESULT.OK, 30000, 0);
      const first = (await c.call('fpGetStatus')).statusCode;
      firsts.set(first, (firsts.get(first) || 0) + 1);
      assert.ok(ENROLL_PROGRESS.has(first), `round ${round}: the first poll after fpPubReg was taken read ${first}`);
      const ended = await endEnrolment(c, `round ${round}: the registration to end`);
      const answer = await within(pending, STEP_MS, `round ${round}: fpPubReg`);
      answers.set(`${answer.statusCode}/${ended}`, (answers.get(`${answer.statusCode}/${ended}`) || 0) + 1);
      assert.notEqual(answer.statusCode, RESULT.OK, `round ${round}: ${JSON.stringify(answer)}`);
      assert.equal((await c.call('fpGetStatus')).statusCode, ended, `round ${round}`);
    }
    c.figures.push(`cancelled enrolment then fpPubReg, 20 rounds (${process.env.E2E_BUILD_KIND || 'unknown'}): first polls `
      + [...firsts].map(([code, n]) => `${n}x ${code}`).join(', ') + '; fpPubReg answer/final state '
      + [...answers].map(([k, n]) => `${n}x ${k}`).join(', '));
  }],
  ['a message of a Dereg and then a Reg waits for the finger: fpQuery behind it busy at once, fpCancel ends it', async (c) => {
    const dereg = JSON.parse(c.rp.deregRequest('AAAA').text)[0];
    const reg = JSON.parse(c.rp.regRequest('pia').text)[0];
    const { answer } = await c.startVerifying({ text: JSON.stringify([dereg, reg]) });
    const t0 = Date.now();
    const query = await timed(within(c.call('fpQuery'), 30000, 'fpQuery'), t0);
    const tCancel = Date.now();
    const cancel = await within(c.call('fpCancel'), 30000, 'the cancel');
    const ended = await timed(within(answer, 10000, 'the message after the cancel'), tCancel);
    c.figures.push(`behind a [Dereg, Reg] message waiting for the finger (${process.env.E2E_BUILD_KIND || 'unknown'}): `
      + `fpQuery ${query.value.statusCode} after ${query.ms} ms; the message ended ${ended.value.statusCode} `
      + `${ended.ms} ms after the cancel was sent`);
    assert.equal(query.value.statusCode, RESULT.BUSY, JSON.stringify(query.value));
    assert.ok(query.ms < 2000, `busy only after ${query.ms} ms`);
    assert.equal(cancel.statusCode, RESULT.OK, JSON.stringify(cancel));
    assert.equal(ended.value.statusCode, RESULT.CANCELLED, JSON.stringify(ended.value));
    // Nothing left marked: the next Reg runs.
    await c.register('pia');
  }],
  ['a cancel sent on another connection right after a Reg\'s bytes ends that Reg, 30 times', async (c) => {
    const trials = 30;
    const ends = [];
    for (let i = 0; i < trials; i++) {
      // Odd trials: the cancel comes on a connection opened only after the
      // Reg's bytes were written, which the daemon takes in while the Reg
      // may still be unread: the Reg must still count as the earlier one.
      const fresh = i % 2 === 1;
      const regConn = await openConnection(HTTP_PORT);
      let cancelConn = fresh ? null : await openConnection(HTTP_PORT);
      await sleep(100);  // both in the daemon's poll set
      try {
        const req = c.rp.regRequest(`race${i}`);
        const regAnswer = answerOn(regConn, `the Reg of trial ${i}`, STEP_MS);
        const t0 = Date.now();
        regConn.socket.write(closingRequest({
          opt: 'protocolProcess', authType: KIND, optValue: JSON.stringify({ uafRequest: req.text }) }));
        if (fresh) cancelConn = await openConnection(HTTP_PORT);
        const cancelAnswer = answerOn(cancelConn, `the cancel of trial ${i}`, 30000);
        cancelConn.socket.write(closingRequest({ opt: 'fpCancel', authType: KIND }));
        const [r, cancel] = await Promise.all([timed(regAnswer, t0), timed(cancelAnswer, t0)]);
        assert.equal(cancel.value.statusCode, RESULT.OK, `trial ${i}: ${JSON.stringify(cancel.value)}`);
        assert.equal(r.value.statusCode, RESULT.CANCELLED, `trial ${i}: the Reg answered ${JSON.stringify(r.value)}`);
        ends.push(r.ms);
      } finally {
        closeAll([regConn, cancelConn].filter(Boolean));
      }
    }
    ends.sort((a, b) => a - b);
    c.figures.push(`a cancel right behind a Reg on another connection, ${trials} trials `
      + `(${process.env.E2E_BUILD_KIND || 'unknown'}): every Reg ended 5002, median ${ends[trials >> 1]} ms, `
      + `slowest ${ends[trials - 1]} ms`);
    assert.ok(ends[trials - 1] < 10000, `a Reg ended only after ${ends[trials - 1]} ms`);
    // Nothing left marked: the next Reg runs.
    await c.register('race');
  }],
  ...stallOrderRows({ KIND, FINGER, RESULT, b64url, openConnection, answerOn, closingRequest, within }),
  ...stallCancelRows,
  ...stallFeatureRows,
  ...stallGoneRows,
  ...stallLineRows,
];

groups.idle = [
  ['beside 16 connections that send nothing (8 a port) a poll answers at once', async (c) => {
    const idle = await Promise.all(Array.from({ length: 16 }, (_, i) => openConnection(i % 2 ? HTTPS_PORT : HTTP_PORT)));
    try {
      await sleep(300);
      const polls = await timedPolls(c, 'beside 16 idle connections');
      const standing = idle.filter((t) => !t.closed).length;
      c.figures.push(`beside 16 idle connections (${process.env.E2E_BUILD_KIND || 'unknown'}): poll over HTTP `
        + `${polls.plain.ms} ms, over HTTPS ${polls.secure.ms} ms, ${standing} idle still open when answered`);
      assert.equal(standing, 16, 'the polls were answered only after the daemon dropped the idle connections');
      // The daemon does not keep them for ever.
      const t0 = Date.now();
      await waitFor('the idle connections to be closed', () => idle.every((t) => t.closed), 60000, 100);
      c.figures.push(`idle connections closed by the daemon after ${Math.max(...idle.map((t) => t.closedAt)) - t0 + 300} ms at most`);
    } finally {
      closeAll(idle);
    }
  }],
  ['256 idle connections: a poll still answers, the daemon holds a bounded number', async (c) => {
    const pid = c.d.proc.pid;
    const before = openDescriptors(pid);
    const idle = [];
    try {
      for (let i = 0; i < 256; i++) idle.push(await openConnection(i % 2 ? HTTPS_PORT : HTTP_PORT));
      await sleep(300);
      const during = openDescriptors(pid);
      const polls = await timedPolls(c, 'beside 256 idle connections');
      const closed = idle.filter((t) => t.closed).length;
      c.figures.push(`beside 256 idle connections (${process.env.E2E_BUILD_KIND || 'unknown'}): poll over HTTP `
        + `${polls.plain.ms} ms, over HTTPS ${polls.secure.ms} ms; the daemon closed ${closed} of them at once; `
        + `its descriptors ${before} before, ${during} with them open`);
      assert.ok(during - before < 200, `the daemon holds ${during - before} more descriptors`);
      assert.ok(closed < 256, 'every idle connection was closed before the poll was answered');
    } finally {
      closeAll(idle);
    }
  }],
];

groups.trickle = [
  ['beside 8 connections a port sending a header line every 4 s, a poll answers; they are cut at the deadline', async (c) => {
    const slow = await Promise.all(Array.from({ length: 16 }, (_, i) => trickle(i % 2 ? HTTPS_PORT : HTTP_PORT,
      { secure: i % 2 === 1 })));
    try {
      await sleep(500);
      const polls = await timedPolls(c, 'beside 16 trickling connections');
      const standing = slow.filter((t) => !t.closed).length;
      c.figures.push(`beside 16 trickling connections (${process.env.E2E_BUILD_KIND || 'unknown'}): poll over HTTP `
        + `${polls.plain.ms} ms, over HTTPS ${polls.secure.ms} ms, ${standing} still open when answered`);
      assert.equal(standing, 16, 'the polls were answered only after the daemon dropped the trickling connections');
      await waitFor('the trickling connections to be cut', () => slow.every((t) => t.closed), 60000, 100);
      const lived = slow.map((t) => t.closedAt - t.openedAt);
      c.figures.push(`trickling connections cut by the daemon after ${Math.min(...lived)}-${Math.max(...lived)} ms`);
    } finally {
      closeAll(slow);
    }
  }],
];

// ---- the connection front: requests that announce a body which never
// comes, heads over the limit, a steady crowd of pollers that reconnect every
// five requests, and a burst of HTTPS clients.

// The kernel's count of connections dropped from a full listen queue.
function listenOverflows() {
  const lines = fs.readFileSync('/proc/net/netstat', 'latin1').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const names = lines[0].split(/\s+/);
  const values = lines[1].split(/\s+/);
  return Number(values[names.indexOf('ListenOverflows')]);
}

// Opens a connection and sends `bytes`; collects what comes back.
async function sendShape(port, secure, bytes) {
  const t = await openConnection(port, { secure });
  t.received = '';
  t.socket.removeAllListeners('data');
  t.socket.on('data', (d) => { t.received += d.toString('latin1'); });
  t.socket.write(bytes);
  return t;
}

// One poll on a keep-alive agent, timed.
async function agentPoll(agent, base) {
  const t0 = Date.now();
  const url = endpoint(base, { opt: 'fpGetVerifyStatus', authType: KIND });
  const mod = base.startsWith('https') ? https : http;
  const status = await new Promise((resolve, reject) => {
    const req = mod.get(url, { agent, rejectUnauthorized: false, timeout: 30000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('no answer in 30 s')));
    req.on('error', reject);
  });
  return { status, ms: Date.now() - t0 };
}

// A ClientHello as node's TLS client sends it, recorded once: the flood
// replays it on raw sockets, with no crypto on its side.
function recordClientHello() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no ClientHello recorded')), 10000);
    const server = net.createServer((s) => {
      s.once('data', (d) => { clearTimeout(timer); resolve(d); s.destroy(); server.close(); });
    });
    server.listen(0, '127.0.0.1', () => {
      const client = tls.connect({ port: server.address().port, host: '127.0.0.1', rejectUnauthorized: false });
      client.on('error', () => {});
    });
  });
}

// A page's keep-alive agent (the daemon closes every fifth poll's connection).
function pageAgent(base) {
  return new (base.startsWith('https') ? https : http).Agent({ keepAlive: true, maxSockets: 1 });
}

// The front group's measure of the host's stalls, the group's lateness and
// the daemon's waits for a CPU (lib/stalls.mjs), from its first row that
// asks on. A time or a failure is the daemon's only as far as they do not
// explain it.
let frontStalls = null;
function frontWatch(c) {
  if (!frontStalls) {
    frontStalls = new StallWatch();
    process.once('exit', () => frontStalls.stop());
  }
  frontStalls.watchPid(c.d.proc.pid);
  return frontStalls;
}
// What the stalls explain of [from, to] (with the daemon's thread that
// waited most for other processes' CPU use: a connection not yet served
// has no serving thread of its own).
const explainedIn = (w, from, to) => explainedWithin(w.measured(), from, to).ms;
// The daemon closes a connection whose handshake and request are not whole
// within this of the accept (kRequestDeadlineSeconds); a reset after
// stalls of half of it may be that deadline's.
const FRONT_DEADLINE_MS = 5000;

// Polls on the agent until `until`; each poll timed, failures counted.
// With a watch, each time and failure is judged with what it measured in
// its window taken out: a failure it explains (half the daemon's deadline)
// is set aside.
async function pollUntil(base, until, agent = pageAgent(base), watch = null) {
  const polls = [];
  const failures = [];
  try {
    while (Date.now() < until) {
      const from = Date.now();
      try {
        const r = await agentPoll(agent, base);
        if (r.status === 200) polls.push({ from, ms: r.ms }); else failures.push({ from, to: Date.now(), what: `status ${r.status}` });
      } catch (e) {
        failures.push({ from, to: Date.now(), what: String(e.code || e.message) });
        await sleep(50);
      }
    }
  } finally {
    agent.destroy();
  }
  if (watch) await watch.settled();
  const explained = (from, to) => (watch ? explainedIn(watch, from, to) : 0);
  const times = polls.map(({ from, ms }) => Math.max(0, Math.round(ms - explained(from, from + ms)))).sort((a, b) => a - b);
  const aside = failures.filter(({ from, to }) => explained(from, to) >= FRONT_DEADLINE_MS / 2);
  return { times, failures: failures.filter((f) => !aside.includes(f)).map((f) => f.what), aside: aside.map((f) => f.what),
    p50: times[times.length >> 1], max: times[times.length - 1] };
}

// Raw connections to the HTTPS port, `perTick` every 10 ms until `until`,
// each sending the recorded ClientHello and then nothing; at most `keep`
// open on this side (the oldest are dropped), and `total` in all.
async function tlsFlood(hello, until, { perTick = 11, keep = 4000, total = 12000 } = {}) {
  const open = [];
  // closedUnanswered: closed by the daemon before any byte came back.
  const stats = { opened: 0, answered: 0, closedUnanswered: 0, errors: 0 };
  while (Date.now() < until && stats.opened < total) {
    for (let i = 0; i < perTick && stats.opened < total; i++) {
      const s = net.connect({ port: HTTPS_PORT, host: '127.0.0.1' });
      stats.opened++;
      let got = false;
      s.on('connect', () => s.write(hello));
      s.on('data', () => { if (!got) { got = true; stats.answered++; } });
      s.on('error', () => { stats.errors++; });
      s.on('close', () => { if (!got && !s.ours) stats.closedUnanswered++; });
      open.push(s);
    }
    while (open.length > keep) {
      const s = open.shift();
      s.ours = true;
      s.destroy();
    }
    await sleep(10);
  }
  for (const s of open) {
    s.ours = true;
    s.destroy();
  }
  return stats;
}

groups.front = [
  ['beside 8 connections a port holding a request without its body, or a head too long, a poll answers', async (c) => {
    const FRONT_POST = 'POST /fidoUaf HTTP/1.1\r\nHost: 127.0.0.1\r\n';
    const kind = process.env.E2E_BUILD_KIND || 'unknown';
    // [name, bytes sent, the answer the daemon gives at once (null: none, it waits)]
    const shapes = [
      ['Content-Length: 1000, no body', `${FRONT_POST}Content-Length: 1000\r\n\r\n`, null],
      ['Transfer-Encoding: chunked, no chunk', `${FRONT_POST}Transfer-Encoding: chunked\r\n\r\n`, null],
      ['16,400 head bytes', `${FRONT_POST}X-Pad: ${'a'.repeat(16400)}`, 400],
      ['Content-Length: 70000', `${FRONT_POST}Content-Length: 70000\r\n\r\n`, 413],
    ];
    for (const [name, bytes, answer] of shapes) {
      const held = await Promise.all(Array.from({ length: 16 }, (_, i) => sendShape(i % 2 ? HTTPS_PORT : HTTP_PORT,
        i % 2 === 1, bytes)));
      try {
        await sleep(300);
        const polls = await timedPolls(c, `beside 16 connections sending ${name}`);
        const answered = held.filter((t) => t.received.startsWith('HTTP/1.1 ')).map((t) => Number(t.received.slice(9, 12)));
        c.figures.push(`beside 16 connections (8 a port) sending ${name} (${kind}): poll over HTTP ${polls.plain.ms} ms, `
          + `over HTTPS ${polls.secure.ms} ms; they got ${answer === null ? 'no answer' : `${answered.length} answers ${[...new Set(answered)].join(',')}`}`);
        assert.ok(polls.plain.ms < 2500 && polls.secure.ms < 2500, `${name}: polls took ${polls.plain.ms} / ${polls.secure.ms} ms`);
        if (answer === null) {
          assert.equal(answered.length, 0, `${name}: answered ${answered}`);
        } else {
          await waitFor(`${name}: the answers`, () => held.every((t) => t.received.startsWith('HTTP/1.1 ')), 5000, 20);
          for (const t of held) assert.equal(Number(t.received.slice(9, 12)), answer, `${name}: ${t.received.slice(0, 200)}`);
        }
      } finally {
        closeAll(held);
      }
    }
  }],
  ['the ports listen with a backlog a burst of 64 connections does not overflow', async () => {
    const { execFileSync } = await import('node:child_process');
    const out = execFileSync('ss', ['-ltnH', `( sport = :${HTTP_PORT} or sport = :${HTTPS_PORT} )`], { encoding: 'latin1' });
    const backlogs = out.trim().split('\n').map((l) => Number(l.trim().split(/\s+/)[2]));
    assert.equal(backlogs.length, 2, out);
    for (const b of backlogs) assert.ok(b >= 64, `backlog ${b}: ${out}`);
  }],
  ['16 pollers reconnecting every 5 requests: no poll over 1 s, no listen overflow', async (c) => {
    const kind = process.env.E2E_BUILD_KIND || 'unknown';
    const seconds = Number(process.env.E2E_FRONT_POLL_SECONDS || 60);
    const overflowsBefore = listenOverflows();
    const until = Date.now() + seconds * 1000;
    const times = [];
    const pollers = Array.from({ length: 16 }, async () => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      try {
        while (Date.now() < until) {
          const r = await agentPoll(agent, HTTP_BASE);
          assert.equal(r.status, 200);
          times.push(r.ms);
        }
      } finally {
        agent.destroy();
      }
    });
    await Promise.all(pollers);
    const overflows = listenOverflows() - overflowsBefore;
    times.sort((a, b) => a - b);
    const slow = times.filter((t) => t > 1000).length;
    c.figures.push(`16 pollers for ${seconds} s (${kind}): ${times.length} polls, median ${times[times.length >> 1]} ms, `
      + `99th ${times[Math.floor(times.length * 0.99)]} ms, highest ${times[times.length - 1]} ms, ${slow} over 1 s; `
      + `listen overflows on the machine meanwhile: ${overflows}`);
    assert.ok(slow <= times.length / 100, `${slow} of ${times.length} polls took over 1 s`);
    assert.ok(overflows < 16, `${overflows} listen overflows`);
  }],
  // The daemon's promise: a client whose handshake and request it can take
  // within its deadline is served. A reset comes from the daemon closing a
  // handshake at that deadline with the ClientHello unread (under a stall
  // or a starved handshake thread it runs out for all at once): set aside
  // when what was measured in the client's window is half the deadline.
  ['200 concurrent HTTPS clients all complete', async (c) => {
    const kind = process.env.E2E_BUILD_KIND || 'unknown';
    const watch = frontWatch(c);
    const t0 = Date.now();
    const results = await Promise.all(Array.from({ length: 200 }, async () => {
      const from = Date.now();
      try {
        return { ...(await agentPoll(false, HTTPS_BASE)), from, to: Date.now() };
      } catch (e) {
        return { error: String(e.code || e.message), from, to: Date.now() };
      }
    }));
    await watch.settled();
    const done = results.filter((r) => r.status === 200);
    const failed = results.filter((r) => r.status !== 200);
    const stalled = (r) => explainedIn(watch, r.from, r.to);
    const aside = failed.filter((r) => r.error && stalled(r) >= FRONT_DEADLINE_MS / 2);
    const judged = failed.filter((r) => !aside.includes(r));
    const what = (list) => [...new Set(list.map((r) => r.error ?? `status ${r.status}`))].join(',') || 'none';
    c.figures.push(`200 concurrent HTTPS clients (${kind}): ${done.length} complete in ${Date.now() - t0} ms, `
      + `slowest ${done.length ? Math.max(...done.map((r) => r.ms)) : '-'} ms; failures: ${what(judged)}; set aside: ${aside.length} `
      + `(${what(aside)}) with ${aside.length ? Math.round(Math.min(...aside.map(stalled))) : 0} ms or more of their time stalled `
      + `(${watch.describeWithin(t0, Date.now())})`);
    assert.equal(judged.length, 0, `failures: ${judged.map((r) => `${r.error ?? r.status} after ${r.to - r.from} ms, `
      + `${Math.round(stalled(r))} ms of it stalled`).join(',')}`);
  }],
  ['a flood of ClientHellos for 8 s: the daemon stays bounded and a page\'s polls answer', async (c) => {
    const kind = process.env.E2E_BUILD_KIND || 'unknown';
    const pid = c.d.proc.pid;
    const hello = await recordClientHello();
    // The page's HTTPS connection is open before the flood begins: its next
    // four polls use it, a fifth opens a new one.
    const secureAgent = pageAgent(HTTPS_BASE);
    assert.equal((await agentPoll(secureAgent, HTTPS_BASE)).status, 200);
    const before = { fds: openDescriptors(pid), rss: residentKiB(pid) };
    const t0 = Date.now();
    const until = t0 + 8000;
    const samples = [];
    const sampler = setInterval(() => samples.push({ fds: openDescriptors(pid), rss: residentKiB(pid) }), 200);
    const watch = frontWatch(c);
    let flood;
    let polls;
    try {
      [flood, polls] = await Promise.all([
        tlsFlood(hello, until),
        Promise.all([pollUntil(HTTPS_BASE, until, secureAgent, watch), pollUntil(HTTP_BASE, until, undefined, watch)]),
      ]);
    } finally {
      clearInterval(sampler);
    }
    const [secure, plain] = polls;
    const fds = Math.max(...samples.map((x) => x.fds));
    const rss = Math.max(...samples.map((x) => x.rss));
    const seconds = (Date.now() - t0) / 1000;
    c.figures.push(`TLS flood (${kind}): ${flood.opened} connections in ${seconds.toFixed(1)} s sending a recorded `
      + `ClientHello, ${flood.answered} got a ServerHello, ${flood.closedUnanswered} closed unanswered; daemon `
      + `descriptors ${before.fds} before, at most ${fds} during; RSS ${(before.rss / 1024).toFixed(1)} MB before, `
      + `at most ${(rss / 1024).toFixed(1)} MB during`);
    c.figures.push(`beside the flood (${kind}): HTTPS polls ${secure.times.length}, p50 ${secure.p50} ms, highest `
      + `${secure.max} ms, failed ${secure.failures.length} (${[...new Set(secure.failures)].join(',') || 'none'}); `
      + `HTTP polls ${plain.times.length}, p50 ${plain.p50} ms, highest ${plain.max} ms, failed ${plain.failures.length}; `
      + `times without what was measured in their windows, failures set aside for it ${secure.aside.length + plain.aside.length} `
      + `(${watch.describeWithin(t0, Date.now())})`);
    // Two listeners' bounds (arriving 512, waiting 64, queued 64, workers)
    // and the daemon's own files, with a wide margin. How many the client
    // managed to open is its own rate, not the daemon's promise: printed.
    assert.ok(fds < 1500, `the daemon held ${fds} descriptors`);
    if (flood.opened <= 4000) c.figures.push(`TLS flood (${kind}): the client opened only ${flood.opened} connections; judged on those`);
    // The HTTP port is not slowed. On the HTTPS port the polls on the
    // connection already open answer; a poll on a new connection meets the
    // flood's handshakes and may be closed unanswered where the flood
    // outruns them (printed above).
    assert.equal(plain.failures.length, 0, `HTTP polls failed: ${plain.failures.join(',')}`);
    assert.ok(plain.times.length >= 5 && plain.p50 < 1000, `HTTP polls: ${plain.times.length}, p50 ${plain.p50} ms`);
    assert.ok(secure.times.length >= 4 && secure.times[3] < 1000,
      `HTTPS polls: ${secure.times.length}, the fourth fastest ${secure.times[3]} ms`);
    // Its handshakes end: the daemon is back to its descriptors.
    await waitFor('the flood\'s connections to be closed', () => openDescriptors(pid) < before.fds + 20, 15000, 200);
  }],
  ['a burst of 300 polls at once, each on a connection of its own: those beyond the queue close unanswered',
    (c) => burstOfPolls(c)],
  // What a program that is not a browser does for the cancel rule.
  ...stallArrivalRows({ KIND, FINGER, RESULT, b64url, openConnection, answerOn, closingRequest, within }),
];

// 300 polls written at once, each on a connection of its own: a program's
// burst. Those beyond the 64 whole requests waiting for a worker are closed
// unanswered; none gets a partial or other answer.
// The longest pauses of this process's event loop (beyond `slackMs`) from
// now to stop(): a stall of the host shows here as in the daemon.
function lagMonitor(stepMs = 20, slackMs = 100) {
  const stalls = [];
  let last = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    if (now - last > stepMs + slackMs) stalls.push({ from: last, to: now });
    last = now;
  }, stepMs);
  return {
    stop() { clearInterval(timer); return stalls; },
    // How long the host stalled within [from, to].
    within(from, to) {
      return stalls.reduce((sum, st) => sum + Math.max(0, Math.min(st.to, to) - Math.max(st.from, from)), 0);
    },
  };
}

// A kept-alive connection of a program: requests written one at a time,
// each answer read by its Content-Length; the moments each request was
// sent and its answer read, and when the daemon closed it.
function programConnection(port) {
  const secure = port === HTTPS_PORT;
  return new Promise((resolve, reject) => {
    const s = secure ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false })
      : net.connect({ port, host: '127.0.0.1' });
    s.setNoDelay(true);
    const conn = { received: '', answers: [], closedAt: 0, socket: s };
    let waiting = null;
    s.on('data', (d) => {
      conn.received += d.toString('latin1');
      const head = conn.received.indexOf('\r\n\r\n');
      if (head < 0) return;
      const length = Number(/content-length: *(\d+)/i.exec(conn.received.slice(0, head))?.[1] ?? 0);
      if (conn.received.length < head + 4 + length) return;
      const answer = { head: conn.received.slice(0, head), body: conn.received.slice(head + 4, head + 4 + length),
        readAt: Date.now() };
      conn.received = conn.received.slice(head + 4 + length);
      conn.answers.push(answer);
      waiting?.(answer);
      waiting = null;
    });
    const closed = () => { if (!conn.closedAt) conn.closedAt = Date.now(); };
    s.on('close', closed);
    s.on('end', closed);
    s.on('error', closed);
    // `sentAt`: just before the write, so no later than the daemon can have
    // received the request, whenever this process runs the write's callback.
    conn.send = (doc) => {
      const at = { sentAt: Date.now() };
      const answer = new Promise((ok) => { waiting = ok; });
      s.write(`GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
      return { at, answer };
    };
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no connection to ${port}`)); }, 10000);
    s.once(secure ? 'secureConnect' : 'connect', () => { clearTimeout(timer); resolve(conn); });
  });
}

// The limits a program's kept connection meets, on each port: 5 fpCancel
// answered on it, the fifth with "Connection: close", after which the
// daemon closes it and a sixth written at once is never answered; another
// connection, left idle after one answer, is closed by the daemon no
// sooner than 5 s after its request was sent, and within 2 s
// more of its answer unless the host stalled that long meanwhile (then the
// upper bound is set aside and printed as such).
const IDLE_SLACK_MS = 2000;
async function keptConnectionLimits(c) {
  const cancel = { opt: 'fpCancel', authType: KIND };
  const rows = [];
  for (const port of [HTTP_PORT, HTTPS_PORT]) {
    const kept = await programConnection(port);
    try {
      for (let n = 1; n <= 5; n++) {
        const { answer } = kept.send(cancel);
        const a = await within(answer, STEP_MS, `request ${n} on a kept connection to ${port}`);
        assert.equal(a.body, 'cb({"description":"Success!","statusCode":5000,"uafResponse":""})', `request ${n}`);
        assert.equal(/^connection: *close/im.test(a.head), n === 5, `request ${n}'s answer: ${a.head}`);
      }
      kept.socket.write(`GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(cancel))} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`,
        () => {});
      await waitFor(`the daemon to close the connection to ${port} after 5 requests`, () => kept.closedAt, STEP_MS, 20);
      assert.equal(kept.answers.length, 5, 'a sixth request was answered');
      assert.equal(kept.received, '', `bytes after the fifth answer: ${kept.received.slice(0, 200)}`);
    } finally {
      kept.socket.destroy();
    }
    const idle = await programConnection(port);
    const lag = lagMonitor();
    try {
      const { at, answer } = idle.send(cancel);
      const a = await within(answer, STEP_MS, `the request on the connection to ${port} left idle`);
      await waitFor(`the daemon to close the idle connection to ${port}`, () => idle.closedAt, 30000, 20);
      const sinceRequest = idle.closedAt - at.sentAt;
      const sinceAnswer = idle.closedAt - a.readAt;
      assert.ok(sinceRequest >= 4900, `closed ${sinceRequest} ms after its request`);
      const stalled = lag.within(a.readAt, idle.closedAt);
      let verdict = 'within the bound';
      if (sinceAnswer > 5000 + IDLE_SLACK_MS) {
        assert.ok(sinceAnswer <= 5000 + IDLE_SLACK_MS + stalled,
          `closed ${sinceAnswer} ms after its answer, with ${stalled} ms of stalls measured`);
        verdict = `set aside: the host stalled ${stalled} ms`;
      }
      rows.push(`${port}: idle connection closed ${sinceRequest} ms after its request (${verdict})`);
    } finally {
      lag.stop();
      idle.socket.destroy();
    }
  }
  c.figures.push(`kept connections: 5 requests each, the sixth unanswered; ${rows.join('; ')}`);
}

async function burstOfPolls(c) {
  const kind = process.env.E2E_BUILD_KIND || 'unknown';
  const doc = { opt: 'fpGetVerifyStatus', authType: KIND };
  const request = `GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
  const conns = await Promise.all(Array.from({ length: 300 }, () => openConnection(HTTP_PORT)));
  for (const t of conns) {
    t.received = '';
    t.socket.removeAllListeners('data');
    t.socket.on('data', (d) => { t.received += d.toString('latin1'); });
  }
  try {
    for (const t of conns) t.socket.write(request);
    await waitFor('each to be answered or closed', () => conns.every((t) => t.closed || t.received.includes('cb(')),
      30000, 20);
    const answered = conns.filter((t) => t.received.startsWith('HTTP/1.1 200')).length;
    const unanswered = conns.filter((t) => t.closed && t.received === '').length;
    c.figures.push(`a burst of 300 polls at once (${kind}): ${answered} answered, ${unanswered} closed unanswered `
      + '(beyond 64 whole requests waiting for a worker)');
    assert.equal(answered + unanswered, 300, 'a poll got a partial or other answer');
    assert.ok(answered >= 64, `only ${answered} answered`);
  } finally {
    closeAll(conns);
  }
}

// 700 TLS connections to the HTTPS port that send nothing: the newest 256
// wait for their handshake (its bound), the others are closed at once;
// those kept are closed at the request deadline, 5 s after their accept.
async function silentTls(c) {
  const kind = process.env.E2E_BUILD_KIND || 'unknown';
  const conns = [];
  for (let i = 0; i < 700; i++) conns.push(await openConnection(HTTPS_PORT));
  const opened = Date.now();
  try {
    await sleep(2000);
    const kept = conns.filter((t) => !t.closed).length;
    const keptNewest = conns.slice(-256).every((t) => !t.closed);
    await waitFor('the kept connections to be closed', () => conns.every((t) => t.closed), 20000, 50);
    const lasted = conns.filter((t) => t.closedAt - opened > 1000).map((t) => t.closedAt - opened);
    c.figures.push(`700 silent TLS connections (${kind}): ${kept} kept (the newest 256: ${keptNewest}), `
      + `${700 - kept} closed at once; the kept ones closed ${Math.min(...lasted)}-${Math.max(...lasted)} ms after `
      + 'the last was opened');
    assert.equal(kept, 256);
    assert.ok(keptNewest, 'an older connection was kept over a newer one');
    assert.ok(Math.max(...lasted) < 9000, `a kept connection lasted ${Math.max(...lasted)} ms`);
  } finally {
    closeAll(conns);
  }
}

// Faults: the mouse unplugged at each authenticator command of a Reg and
// an Auth (once the authenticator has answered k commands, k = 0, 1, ...),
// which includes the wait for the finger.
groups.faults = [
  ['unplug at each command of a Reg and an Auth', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const frank = await c.register('frank');
    const results = [];
    const uafCount = async () => (await c.uafLog()).length;
    for (const op of ['Reg', 'Auth']) {
      // The commands of one whole operation, as the authenticator saw them.
      await c.d.ctl('uaf clear-log');
      if (op === 'Reg') await c.register('grace'); else await c.authenticate([frank.keyID]);
      const commands = await uafCount();
      for (let k = 0; k < commands; k++) {
        const req = op === 'Reg' ? c.rp.regRequest(`user${k}`) : c.rp.authRequest([frank.keyID]);
        await c.d.ctl('uaf clear-log');
        await c.d.ctl(`press ${FINGER}`);
        const answer = c.protocol(req, { timeoutMs: STEP_MS });
        answer.catch(() => {});
        let settled = false;
        answer.finally(() => { settled = true; });
        await waitFor(`command ${k} of ${op}`, async () => settled || (await uafCount()) >= k, 20000, 2);
        await c.d.ctl('unplug');
        const t0 = Date.now();
        const a = await within(answer, STEP_MS, `${op} unplugged after command ${k}`);
        results.push(`${op}@${k}:${a.statusCode}/${Date.now() - t0}ms`);
        if (a.statusCode === RESULT.OK) {
          // It had finished before the unplug: still a valid response.
          if (op === 'Reg') c.rp.verifyReg(a.uafResponse, req.pending); else c.rp.verifyAuth(a.uafResponse, req.pending);
        } else {
          assert.equal(a.uafResponse, '', JSON.stringify(a));
        }
        assert.ok(c.d.alive(), 'uafhostd ended');
        await c.d.ctl('plug');
        await waitFor('the device to be back', async () => (await c.call('getDevicesState')).statusCode === RESULT.OK, 20000, 200);
        await c.d.ctl('lift');
      }
    }
    c.figures.push(`unplug faults (operation@commands answered before the unplug:status/answer time after it): ${results.join(' ')}`);
    assert.ok(results.some((r) => !r.includes(`:${RESULT.OK}/`)), 'no unplug led to an error answer');
    // The registrations made before the faults are still there, and work.
    const names = (await c.registrations()).map((r) => r.userName);
    assert.ok(names.includes('frank') && names.includes('grace'), names.join(','));
    await c.authenticate([frank.keyID]);
  }],
];

// The examples of the page writers' reference, each section on the same
// daemon in document order, without the browser: the exact bodies matter.
const SOURCE_ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

// Statements of the document that no single request shows, each run where
// the document names it (a line "claim NAME").
// Each row gets the context, the answered requests of its section with its
// arguments, and the document: its text and the guide's SM2 recipe.
const featureHelpers = (c, doc) => ({ rawGet: (url, ms) => rawRequest('GET', url, ms),
  endpoint: (d) => endpoint(HTTP_BASE, d), kind: KIND, stepMs: STEP_MS, recipe: doc.recipe(c) });
const DOC_CLAIMS = {
  burst: burstOfPolls,
  'silent-tls': silentTls,
  // A server written from the guide's words: the fpPubAuth of the answered
  // fpPubReg NAME with its sealed feature, the finger F pressed, and the
  // authData verified with the key that fpPubReg registered.
  'pubauth-server': (c, named, doc) => featureServer(c, named, featureHelpers(c, doc)),
  // During that server's fpPubAuth a finger that does not match leaves the
  // verification poll at 5701; the finger F then signs.
  'pubauth-wrong-finger': (c, named, doc) => featureWrongFinger(c, named, featureHelpers(c, doc)),
  // That server's fpPubAuth without a finger: 5110 after the device's 30 s.
  'pubauth-timeout': (c, named, doc) => featureTimeout(c, named, featureHelpers(c, doc)),
  // One finger F registered twice for one user by that server: each
  // fpPubAuth is signed by the key of a feature it carried.
  'same-finger-twice': (c, named, doc) => sameFingerTwice(c, named, featureHelpers(c, doc)),
  // The guide's SM2 recipe, as it stands, on the verified registration NAME.
  'sm2-recipe': (c, { answered, args }, doc) => {
    const named = answered.get(args[0]);
    assert.ok(named?.verified, `no verified registration "${args[0]}"`);
    checkSm2Recipe(c, named.body, doc.recipe(c));
  },
  // An OTP server written from the guide: the mouse holds the key it
  // derives (shown by the guide's own shell line), and the daemon kept the
  // server's clock as the guide says.
  'otp-server': (c, named, doc) => otpServer(c, { sourceRoot: SOURCE_ROOT, recipe: doc.recipe(c), guide: doc.text,
    typed: (command) => typedByReader(c, command), cfgFile: path.join(path.dirname(c.env.E2E_UAFHOSTD), 'FidoUafCfg.json') }),
  // A UAF registration or authentication NAME read byte by byte as "The
  // server side" lays it out, by one server across the sections.
  'uaf-bytes': (c, named, doc) => uafBytes(c, named, (doc.uafServer ??= new UafServer(doc.recipe(c))), async () => {
    const a = await c.call('getDeviceRegister');
    assert.equal(a.statusCode, RESULT.OK, JSON.stringify(a));
    return a.uafResponse;
  }),
  // A program's kept connection, as the cancel rule for programs uses it:
  // at most 5 requests, closed after 5 s without one.
  'kept-connection': keptConnectionLimits,
  // An fpPubAuth stopped by a cancel during its finger wait, with the
  // sealed feature that the simulated authenticator appended to the
  // answered fpPubReg NAME's assertion (a TLV 0x2864 at its end) as the
  // server's feature.
  'pubauth-cancel': async (c, { answered, args }) => {
    const named = answered.get(args[0]);
    assert.ok(named, `no answered request "${args[0]}"`);
    const assertion = Buffer.from(JSON.parse(named.body.slice(3, -1)).uafResponse, 'base64url');
    let at = assertion.length - 4;
    while (at >= 0 && !(assertion.readUInt16LE(at) === 0x2864 && at + 4 + assertion.readUInt16LE(at + 2) === assertion.length)) at--;
    assert.ok(at >= 0, 'no sealed feature at the end of the fpPubReg assertion');
    const doc = { opt: 'fpPubAuth', authType: KIND, optValue: { userName: named.doc.optValue.userName,
      uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 'server-data-7', fpData: [assertion.subarray(at + 4).toString('base64url')] } } };
    await c.d.ctl('clear-log');
    const pending = rawRequest('GET', endpoint(HTTP_BASE, doc), STEP_MS + 30000);
    await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
    assert.equal((await c.call('fpCancel')).statusCode, RESULT.OK);
    const answer = (await within(pending, STEP_MS, 'the cancelled fpPubAuth')).body;
    const status = await c.call('fpGetStatus');
    assert.equal(answer, 'cb({"description":"User cancel operation!","statusCode":5101})');
    assert.equal(status.statusCode, 5101, JSON.stringify(status));
  },
  // An enrolment's first press, of the new finger ARG, is the check: once
  // the enrolment that follows it has polled the mouse (it took the press's
  // lift, which the check's ending touch left queued), the polls still read
  // 5104. The enrolment is cancelled then.
  'first-press': async (c, { args }) => {
    assert.equal((await c.call('fpEnroll', { aliasName: 'first press' })).statusCode, RESULT.OK);
    await c.pollUntil('fpGetStatus', (a) => a.statusCode === 5104, 'the enrolment to wait for a finger');
    await c.d.ctl(`press ${args[0]}`);
    let queued = '';
    await waitFor('the enrolment to take the lift of the check press', async () => {
      if (!ENROLL_PROGRESS.has((await c.call('fpGetStatus')).statusCode)) return true;
      return (queued = await c.d.ctl('events')) === 'ok 0';
    }, 20000, 20).catch((e) => { throw new Error(`${e.message}; events queued: ${queued}`); });
    const after = await c.call('fpGetStatus');
    assert.equal((await c.call('fpCancel')).statusCode, RESULT.OK);
    await c.pollUntil('fpGetStatus', (a) => a.statusCode === 5101, 'the cancel to end the enrolment');
    assert.equal(after.statusCode, 5104, JSON.stringify(after));
  },
  // The final challenge hash of a registration the relying party verified:
  // SM3 over the fcParams text as sent, not over the JSON it decodes to.
  'fc-hash': (c, { answered, args }) => {
    const named = answered.get(args[0]);
    assert.ok(named?.verified?.finalChallengeHash, `no verified registration "${args[0]}"`);
    const { fcParams } = JSON.parse(JSON.parse(named.body.slice(3, -1)).uafResponse)[0];
    const hash = named.verified.finalChallengeHash;
    assert.ok(hash.equals(sm3(Buffer.from(fcParams, 'ascii'))), 'the hash is not SM3 of the fcParams text');
    assert.ok(!hash.equals(sm3(Buffer.from(fcParams, 'base64url'))), 'the hash is SM3 of the decoded JSON');
  },
};

// A command line of the document as a reader types it after
// scripts/try-daemon.sh (the socket and the build folder it names), here
// with this daemon's socket and the build's control command; try-daemon.sh
// prints the same line in its banner.
const TRY_CTL = 'FPSIM_CONTROL_SOCKET=/tmp/uafhostd-fpsim.sock build-try/tests/fpsim/fpsim_ctl';
async function typedByReader(c, command) {
  assert.ok(command.includes(TRY_CTL), `"${command}" does not use try-daemon.sh's control command`);
  assert.ok(c.env.E2E_FPSIM_CTL, 'E2E_FPSIM_CTL is not set');
  const banner = fs.readFileSync(path.join(SOURCE_ROOT, 'scripts/try-daemon.sh'), 'utf8');
  assert.ok(banner.includes(command.replaceAll(TRY_CTL, '$CTL')), `try-daemon.sh's banner does not print "${command}"`);
  const line = command.replaceAll(TRY_CTL, `FPSIM_CONTROL_SOCKET=${c.d.socket} ${c.env.E2E_FPSIM_CTL}`);
  const t0 = Date.now();
  const out = await new Promise((resolve, reject) => execFile('bash', ['-c', line], { timeout: COMMAND_WAIT_MS },
    (e, stdout, err) => (e ? reject(new Error(`${command}: ${e.message} ${err}`)) : resolve(stdout))));
  c.figures.push(`typed as the guide gives it: ${command} (${Date.now() - t0} ms)`);
  return out;
}

groups.docs = () => {
  const docPath = process.env.E2E_DOC || path.join(SOURCE_ROOT, 'docs/web-api.md');
  const text = fs.readFileSync(docPath, 'utf8');
  const captured = {};
  let rp = null; // the server of the document's UAF examples, kept across its sections
  let recipe = null;
  const doc = { text, recipe: (c) => (recipe ??= guideSm2Recipe(text, c.work)) };
  const scenarios = [['the document lists every operation and result text of the daemon', async () => {
    sourceChecks(text, fs.readFileSync(path.join(SOURCE_ROOT, 'daemon/FidoUafFactory.cpp'), 'utf8'),
      fs.readFileSync(path.join(SOURCE_ROOT, 'daemon/ResultText.cpp'), 'utf8'));
  }]];
  for (const section of readSections(text)) {
    scenarios.push([`examples of "${section.title}"`, async (c) => {
      rp ??= new RelyingParty({ appID: 'https://127.0.0.1/uaf/app.json', tmpDir: c.work });
      await runSteps(section, {
        base: HTTP_BASE,
        captured,
        rp,
        get: (url) => {
          const sent = sentRequest('GET', url, STEP_MS + 30000);
          const body = sent.then((r) => r.body);
          body.sent = sent.sent;
          return body;
        },
        // What a failed section left running, so the next one starts on a
        // free device.
        cancel: async () => {
          await c.call('fpCancel').catch(() => {});
        },
        ctl: (line) => c.d.ctl(line),
        poll: async (opt) => (await c.call(opt)).statusCode,
        shell: (command) => typedByReader(c, command),
        claim: (name, named) => {
          assert.ok(DOC_CLAIMS[name], `no claim row "${name}"`);
          return DOC_CLAIMS[name](c, named, doc);
        },
      });
    }]);
  }
  return scenarios;
};

// The daemon's memory while the library polls the mouse back to back for a
// finger that never comes, until the verification times out (30 s). The
// resident size is printed; it is asserted, with a wide margin, only in a
// build without a sanitizer (AddressSanitizer's quarantine grows by design).
function residentKiB(pid) {
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
  if (!m) throw new Error(`no VmRSS for ${pid}`);
  return Number(m[1]);
}

groups.memory = [
  ['resident size during a 30 s finger wait', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const kind = process.env.E2E_BUILD_KIND || 'unknown';
    const { answer } = await c.startVerifying(c.rp.regRequest('mallory'));
    let settled = null;
    answer.then((a) => { settled = a; }, (e) => { settled = e; });
    const pid = c.d.proc.pid;
    const t0 = Date.now();
    const samples = [residentKiB(pid)];
    while (settled === null && Date.now() - t0 < 45000) {
      await sleep(1000);
      samples.push(residentKiB(pid));
    }
    const a = await within(answer, STEP_MS, 'the Reg that waits for no finger');
    const seconds = (Date.now() - t0) / 1000;
    const mb = (kib) => (kib / 1024).toFixed(2);
    const start = samples[0];
    const high = Math.max(...samples);
    const growth = high - start;
    c.figures.push(`daemon RSS during a finger wait of ${seconds.toFixed(1)} s (${kind}): start ${mb(start)} MB, ` +
      `highest ${mb(high)} MB (+${mb(growth)} MB), end ${mb(samples[samples.length - 1])} MB, ${samples.length} samples`);
    c.figures.push(`goal (RSS within 1 MB of its start over the wait, release build): ${growth <= 1024 ? 'met' : 'not met'} (${kind})`);
    assert.equal(a.statusCode, RESULT.TIMEOUT, JSON.stringify(a));
    assert.ok(seconds >= 25, `the wait ended after ${seconds} s`);
    if (process.env.E2E_BUILD_KIND && !/Sanitizer/.test(kind)) {
      assert.ok(growth < 16 * 1024, `the daemon grew by ${mb(growth)} MB during the wait`);
    }
  }],
];

// Random mixes of every operation from several connections (stress.mjs).
groups.stress = stressGroup;
groups.stop = stopRows;
// A mouse that stops answering, on a daemon whose USB double lets the
// library's own limits govern (lib/silent.mjs).
groups.silent = silentRows;
// A template a stopped daemon left on the mouse, met by the next daemon
// (lib/left_template.mjs).
groups.restart = leftTemplateRows;
// The stress group's daemon notes who wrote each answer (stressDaemonEnv).
const DAEMON_ENV = { silent: SILENT_DAEMON_ENV, stress: stressDaemonEnv };

// ---- runner --------------------------------------------------------------------

async function main() {
  const name = process.argv[2];
  const group = typeof groups[name] === 'function' ? groups[name]() : groups[name];
  if (!group) {
    console.error(`usage: node run.mjs ${Object.keys(groups).join('|')}`);
    process.exit(2);
  }
  for (const v of ['E2E_UAFHOSTD', 'E2E_FPSIM_RUN']) {
    if (!process.env[v]) {
      console.error(`${v} is not set`);
      process.exit(2);
    }
  }
  const c = new Context(process.env);
  let passed = 0;
  let failed = 0;
  const hardStop = setTimeout(() => {
    console.error('the group ran out of time');
    c.stop().finally(() => process.exit(1));
  }, Number(process.env.E2E_GROUP_TIMEOUT_MS || 240000));
  try {
    await c.start({ browser: !['throughput', 'concurrent_polls', 'docs', 'memory', 'stall', 'idle', 'trickle', 'front',
      'stress', 'stop', 'silent', 'restart'].includes(name),
    daemonEnv: typeof DAEMON_ENV[name] === 'function' ? DAEMON_ENV[name](c) : DAEMON_ENV[name] });
    for (const [title, fn] of group) {
      // E2E_ROWS: a pattern of the titles to run (while working on a few).
      if (process.env.E2E_ROWS && !new RegExp(process.env.E2E_ROWS).test(title)) continue;
      const t0 = Date.now();
      try {
        await fn(c);
        passed++;
        console.log(`ok   ${title} (${Date.now() - t0} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${title} (${Date.now() - t0} ms)\n     ${String(e.stack || e).split('\n').join('\n     ')}`);
      }
    }
    try {
      const bytes = c.finalChecks();
      passed++;
      console.log(`ok   no crash, no sanitizer report, no secret in the ${bytes} bytes logged`);
    } catch (e) {
      failed++;
      console.log(`FAIL final checks\n     ${String(e.message)}`);
    }
    if (c.browser?.pageErrors.length) console.log(`page errors: ${c.browser.pageErrors.join(' | ')}`);
  } catch (e) {
    if (e instanceof NoPrivateHome) {
      console.log(`skipped: ${e.message}`);
      await c.stop();
      process.exit(SKIPPED);
    }
    failed++;
    console.log(`FAIL start: ${e.stack || e}`);
  } finally {
    for (const line of c.figures) console.log(`figure: ${line}`);
    if (failed) console.log(`daemon output (last lines):\n${c.daemon?.output().slice(-3000)}`);
    await c.stop();
    clearTimeout(hardStop);
    // A failed run keeps its folder (the daemon's whole output) for a look.
    if (failed) console.log(`kept for inspection: ${c.work}`);
    else if (c.ownWork) fs.rmSync(c.work, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
