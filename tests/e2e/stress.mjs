// The randomized stress group: several clients send random mixes of every
// operation and device kind over HTTP and HTTPS, on kept-alive and fresh
// connections, while a simulated user presses and lifts fingers and
// unplugs and plugs the mouse; refused framings and connections dropped
// mid-request come in between. Everything seen is recorded and, after each
// seed's run has drained, checked against the daemon's rules (one checker
// per rule, below). A seed fixes each actor's choices, not the machine's
// timing: a failing seed is a good start for a replay, not a guarantee.
//
//   E2E_STRESS_SEED     the seed of the main run (default: random, printed)
//   E2E_STRESS_SECONDS  length of the main run (default 24)
//   E2E_STRESS_ROW_SECONDS  length of each fixed seed's run (default 5)
//   E2E_STRESS_SKIP     comma-separated names of generators or checkers
//                       left out (local exploration past a known fault only)
//   E2E_STRESS_LOG      events printed with a failure (default 150)
import net from 'node:net';
import tls from 'node:tls';
import crypto from 'node:crypto';
import { HTTP_PORT, HTTPS_PORT, sleep } from './lib/daemon.mjs';
import { RelyingParty } from './lib/rp.mjs';

// Seeds that once failed: each runs first, every time (for
// E2E_STRESS_ROW_SECONDS). Their choices hold only with this table of
// generators.
const FIXED_SEEDS = [
  105, // a request line over 8192 bytes answered 414 on a connection left open
  106, // Transfer-Encoding: gzip answered 404
  101, // fpGetStatus read the previous final state after fpEnroll answered
];

const MAIN_SECONDS = Number(process.env.E2E_STRESS_SECONDS || 24);
const ROW_SECONDS = Number(process.env.E2E_STRESS_ROW_SECONDS || 5);
const SKIP = new Set((process.env.E2E_STRESS_SKIP || '').split(',').filter(Boolean));
const LOG_SHOWN = Number(process.env.E2E_STRESS_LOG || 150);
// A long run needs a longer hard stop of the runner (read after the imports).
if (!process.env.E2E_GROUP_TIMEOUT_MS && process.argv[2] === 'stress') {
  const seconds = MAIN_SECONDS + FIXED_SEEDS.length * ROW_SECONDS;
  // Each run drains for up to a finger wait and a minute more.
  process.env.E2E_GROUP_TIMEOUT_MS = String(Math.max(240000, (seconds + 60 * (FIXED_SEEDS.length + 1) + 30) * 1000));
}

// ThreadSanitizer's daemon is several times slower: margins grow with it.
const SLOW = /Thread/.test(process.env.E2E_BUILD_KIND || '') ? 3 : 1;
const LIBRARY_FINGER_WAIT = 30000;
const QUEUE_WAIT = 5000; // the dispatch lock's line
const BOUND = {
  free: 5000 * SLOW, // polls, cancel, checkConnect: never wait for the lock
  locked: QUEUE_WAIT * 2 + 3000 * SLOW, // a worker, then the line
  finger: LIBRARY_FINGER_WAIT + QUEUE_WAIT + 10000 * SLOW,
};
const CANCEL_WRITTEN_BEFORE = 30 * SLOW; // ms the operation was written before the cancel
const CANCEL_TAKES = 1500 * SLOW; // a cancel has taken effect this long after its answer
const FINGER_GUARD = 1500 * SLOW; // a user event this close before a cancel makes the pair ambiguous
const WORKER_SLOTS = 6; // of a listener's 8 workers, 2 are kept for polls and cancel
const QUEUED_REQUESTS = 64;

const BUSY = 5015;
const CANCELLED = 5002;
const ENROLL_CANCELLED = 5101;
const PROGRESS = new Set([5103, 5104, 5105, 5106, 5111, 5112, 5113, 5114, 5115, 5122]);
const MOUSE = new Set(['00', '04']);
const LOCKED = new Set(['fpEnroll', 'fpQuery', 'fpDel', 'userSetUUID', 'userGetUUID', 'getDevicesState',
  'getDeviceInfo', 'protocolProcess', 'getDeviceRegister', 'delDeviceRegister', 'fpPubReg', 'fpPubAuth']);
const ENROLLS = new Set(['fpEnroll', 'fpPubReg']);
const APP_ID = 'https://127.0.0.1/e2e/stress/app.json';

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = (r, list) => list[Math.floor(r() * list.length)];
const between = (r, lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
const KINDS = ['00', '04', '24', '15', '10'];
const kindOf = (r) => (r() < 0.5 ? '00' : pick(r, KINDS));
const end = (x) => x.answered ?? x.failedAt ?? Infinity;
const overlaps = (x, from, to) => x.sent < to && end(x) > from;

function pathOf(doc) {
  return `/fidoUaf?callback=cb&params=${Buffer.from(JSON.stringify(doc), 'utf8').toString('base64url')}`;
}

// ---- connections: our own HTTP/1.1 reading, so that the moment a request
// was written and what came back are exactly known.

class Conn {
  constructor(port, socket) {
    this.port = port;
    this.socket = socket;
    this.buf = '';
    this.closed = false;
    this.closedAt = 0;
    this.uses = 0;
    this.lastUse = Date.now();
    this.waiter = null;
    socket.on('data', (d) => { this.buf += d.toString('latin1'); this.poke(); });
    const onClose = () => { if (!this.closed) { this.closed = true; this.closedAt = Date.now(); } this.poke(); };
    socket.on('close', onClose);
    socket.on('end', onClose);
    socket.on('error', onClose);
  }

  static open(port) {
    return new Promise((resolve, reject) => {
      const secure = port === HTTPS_PORT;
      const s = secure ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false }) : net.connect({ port, host: '127.0.0.1' });
      const timer = setTimeout(() => { s.destroy(); reject(new Error('no connection within 10 s')); }, 10000);
      s.once('error', (e) => { clearTimeout(timer); reject(e); });
      s.once(secure ? 'secureConnect' : 'connect', () => { clearTimeout(timer); s.setNoDelay(true); resolve(new Conn(port, s)); });
    });
  }

  poke() { if (this.waiter) this.waiter(); }

  // One answer off the buffer, or null while incomplete.
  take() {
    const headEnd = this.buf.indexOf('\r\n\r\n');
    if (headEnd < 0) return null;
    const head = this.buf.slice(0, headEnd);
    const m = /^HTTP\/1\.1 (\d{3})/.exec(head);
    const len = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] || 0);
    if (this.buf.length < headEnd + 4 + len) return null;
    const body = this.buf.slice(headEnd + 4, headEnd + 4 + len);
    this.buf = this.buf.slice(headEnd + 4 + len);
    return { http: m ? Number(m[1]) : 0, close: /\r\nconnection:\s*close/i.test(head), body };
  }

  // Writes bytes and waits for the answer, the close, or the bound.
  exchange(rec, bytes, bound, t0) {
    return new Promise((resolve) => {
      let timer = null;
      const finish = (what) => {
        clearTimeout(timer);
        this.waiter = null;
        resolve(what);
      };
      this.waiter = () => {
        const a = this.take();
        if (a) return finish(a);
        if (this.closed) return finish({ closed: true });
        return undefined;
      };
      rec.sent = Date.now() - t0;
      this.socket.write(bytes, () => { rec.written = Date.now() - t0; });
      timer = setTimeout(() => finish({ timeout: true }), bound);
    });
  }

  destroy() {
    this.closed = true;
    this.socket.destroy();
  }
}

// ---- one seed's run -------------------------------------------------------------

class Run {
  constructor(c, state, seed, seconds) {
    Object.assign(this, { c, state, seed, seconds });
    this.t0 = Date.now();
    this.records = [];
    this.sim = []; // [t, line] of the simulated user's events
    this.events = [];
    this.stopping = false;
    this.judged = { busy: 0, progress: 0, cancelled: 0, uncancelled: 0 }; // cases each rule judged
  }

  now() { return Date.now() - this.t0; }

  log(text) {
    this.events.push([this.now(), text]);
  }

  // One request of the endpoint; the record of what was sent and seen.
  async send(client, doc, { port, fresh, meta = {} } = {}) {
    const r = client.r;
    port ??= r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    fresh ??= r() < 0.5;
    const rec = { id: this.records.length, client: client.n, port, fresh, op: doc.opt, kind: doc.authType, action: 'req', ...meta };
    this.records.push(rec);
    const bound = rec.finger ? BOUND.finger : LOCKED.has(rec.op) ? BOUND.locked : BOUND.free;
    let conn = fresh ? null : client.kept[port];
    // A kept connection is reused only well within the daemon's idle time
    // and request count; it says when it closes.
    if (conn && (conn.closed || conn.uses >= 5 || Date.now() - conn.lastUse > 3000)) {
      conn.destroy();
      conn = null;
    }
    rec.reused = Boolean(conn);
    try {
      conn ??= await Conn.open(port);
    } catch (e) {
      rec.sent = this.now();
      rec.failedAt = this.now();
      rec.outcome = 'error';
      rec.note = String(e.message);
      this.log(`#${rec.id} c${client.n} ${port} ${rec.op}/${rec.kind ?? ''}: no connection: ${e.message}`);
      return rec;
    }
    if (!fresh) client.kept[port] = conn;
    conn.uses++;
    const bytes = `GET ${pathOf(doc)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: ${fresh ? 'close' : 'keep-alive'}\r\n\r\n`;
    this.log(`#${rec.id} c${client.n} ${port === HTTPS_PORT ? 'https' : 'http'}${rec.reused ? ' kept' : fresh ? ' fresh' : ' new'} ${rec.op}/${rec.kind ?? ''}${rec.msgOps ? ` [${rec.msgOps}]` : ''} sent`);
    const a = await conn.exchange(rec, bytes, bound, this.t0);
    conn.lastUse = Date.now();
    if (a.timeout) {
      rec.failedAt = this.now();
      rec.outcome = 'timeout';
      conn.destroy();
    } else if (a.closed) {
      rec.failedAt = this.now();
      rec.outcome = 'closed';
    } else {
      rec.answered = this.now();
      rec.outcome = 'answer';
      rec.http = a.http;
      rec.body = a.body;
      const m = /^cb\((.*)\)$/s.exec(a.body);
      if (m && m[1]) {
        try {
          rec.answer = JSON.parse(m[1]);
          rec.code = rec.answer.statusCode;
        } catch { /* left without a code: checkAnswered reports it */ }
      } else if (m) {
        rec.code = null; // the names that answer an empty call
      }
      if (a.close) conn.destroy();
    }
    if (fresh || conn.closed) {
      if (client.kept[port] === conn) client.kept[port] = null;
      conn.destroy();
    }
    this.log(`#${rec.id} ${rec.op}/${rec.kind ?? ''} -> ${rec.outcome === 'answer' ? `${rec.http} ${rec.code}` : rec.outcome} `
      + `(${end(rec) - rec.sent} ms)`);
    return rec;
  }

  // A protocolProcess of a UAF message made of the given elements.
  async uaf(client, kind, elements) {
    const text = JSON.stringify(elements.map((e) => e.pending.msg));
    const msgOps = elements.map((e) => e.pending.op);
    const finger = MOUSE.has(kind) && msgOps.some((o) => o !== 'Dereg');
    const rec = await this.send(client, { opt: 'protocolProcess', authType: kind, optValue: JSON.stringify({ uafRequest: text }) },
      { meta: { msgOps: msgOps.join(','), finger } });
    if (rec.code === 5000 && elements.length === 1 && MOUSE.has(kind)) {
      const [e] = elements;
      try {
        if (e.pending.op === 'Reg') this.state.keys.push(this.state.rp.verifyReg(rec.answer.uafResponse, e.pending).keyID);
        else if (e.pending.op === 'Auth') this.state.rp.verifyAuth(rec.answer.uafResponse, e.pending);
        else this.state.rp.verifyDereg(rec.answer.uafResponse, e.pending);
      } catch (err) {
        rec.rpError = String(err.message);
      }
    }
    return rec;
  }

  keyID(r) {
    const keys = this.state.keys;
    return keys.length && r() < 0.8 ? pick(r, keys) : crypto.randomBytes(32).toString('base64url');
  }

  // Bytes on a fresh connection that the daemon must refuse (or never
  // take for a whole request), with what came back.
  async raw(client, name, bytes, { drop = false } = {}) {
    const r = client.r;
    const port = r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const rec = { id: this.records.length, client: client.n, port, action: drop ? 'drop' : 'refused', shape: name, op: name };
    this.records.push(rec);
    let conn;
    try {
      conn = await Conn.open(port);
    } catch (e) {
      rec.sent = this.now();
      rec.failedAt = this.now();
      rec.outcome = 'error';
      rec.note = String(e.message);
      return rec;
    }
    this.log(`#${rec.id} c${client.n} ${port} ${drop ? 'drop after' : 'refused framing'}: ${name}`);
    if (drop) {
      rec.sent = this.now();
      conn.socket.write(bytes);
      await sleep(between(r, 0, 300));
      rec.received = conn.buf;
      rec.failedAt = this.now();
      conn.destroy();
      return rec;
    }
    const a = await conn.exchange(rec, bytes, BOUND.free, this.t0);
    if (a.timeout || a.closed) {
      rec.failedAt = this.now();
      rec.outcome = a.timeout ? 'timeout' : 'closed';
    } else {
      rec.answered = this.now();
      rec.outcome = 'answer';
      rec.http = a.http;
      rec.body = a.body;
      const t = Date.now();
      while (!conn.closed && Date.now() - t < 3000 * SLOW) await sleep(20);
      rec.closedAfter = conn.closed ? conn.closedAt - t : null;
    }
    conn.destroy();
    this.log(`#${rec.id} ${name} -> ${rec.outcome === 'answer' ? `${rec.http}, closed ${rec.closedAfter === null ? 'not' : `after ${rec.closedAfter} ms`}` : rec.outcome}`);
    return rec;
  }

  async simLine(line) {
    this.sim.push([this.now(), line]);
    this.log(`sim ${line}`);
    return this.c.d.ctl(line).catch((e) => this.log(`sim ${line}: ${e.message}`));
  }
}

// ---- the operations: [name, weight, action(run, client)] ---------------------------

const ALIASES = ['a0', 'a1', 'a2', 'a3'];
const USERS = ['u0', 'u1', 'u2'];
const BURST_OPS = ['fpQuery', 'getDeviceInfo', 'getDevicesState', 'userGetUUID', 'getDeviceRegister', 'fpEnroll'];

const REFUSED = [
  ['two Content-Length', (p) => `GET ${p} HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 3\r\n\r\nabc`],
  ['bad chunk line', (p) => `POST ${p} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n`],
  ['Transfer-Encoding gzip', (p) => `POST ${p} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n`],
  ['space before colon', (p) => `GET ${p} HTTP/1.1\r\nHost: h\r\nContent-Length : 3\r\n\r\nabc`],
  ['request line over 8192', (p) => `GET ${p}&x=${'a'.repeat(8300)} HTTP/1.1\r\nHost: h\r\n\r\n`],
  ['head over 16384', (p) => `GET ${p} HTTP/1.1\r\nHost: h\r\nX-Pad: ${'a'.repeat(16400)}\r\n\r\n`],
  ['body over 65535', (p) => `POST ${p} HTTP/1.1\r\nHost: h\r\nContent-Length: 70000\r\n\r\n`],
];

const simple = (opt, optValue, kind) => (run, cl) => {
  const doc = { opt, authType: kind ? kind(cl.r) : kindOf(cl.r) };
  if (optValue) doc.optValue = optValue(run, cl.r);
  return run.send(cl, doc, { meta: { finger: ENROLLS.has(opt) || opt === 'fpPubAuth' ? MOUSE.has(doc.authType) : false } });
};

const GENERATORS = [
  ['fpGetStatus', 10, simple('fpGetStatus')],
  ['fpGetVerifyStatus', 6, simple('fpGetVerifyStatus')],
  ['checkConnect', 2, (run, cl) => run.send(cl, { opt: 'checkConnect' })],
  ['fpCancel', 4, simple('fpCancel', null, (r) => (r() < 0.85 ? '00' : kindOf(r)))],
  ['fpEnroll', 3, simple('fpEnroll', (run, r) => ({ aliasName: pick(r, ALIASES) }))],
  // A page's enrolment: the polls follow its start at once.
  ['enrolFollow', 2, async (run, cl) => {
    const kind = cl.r() < 0.8 ? '00' : pick(cl.r, KINDS);
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    await run.send(cl, { opt: 'fpEnroll', authType: kind, optValue: { aliasName: pick(cl.r, ALIASES) } },
      { port, fresh: false, meta: { finger: MOUSE.has(kind) } });
    for (let i = between(cl.r, 3, 15); i > 0 && !run.stopping; i--) {
      await run.send(cl, { opt: 'fpGetStatus', authType: kind }, { port, fresh: false });
      await sleep(between(cl.r, 0, 200));
    }
  }],
  ['fpPubReg', 1, simple('fpPubReg', (run, r) => ({ userName: pick(r, USERS), aliasName: `p${pick(r, ALIASES)}`, isFido: 0 }))],
  ['fpPubAuth', 1, simple('fpPubAuth', (run, r) => ({ userName: pick(r, USERS),
    uafRequest: { challenge: 'c', serverData: 's', fpData: ['AAAA'] } }))],
  ['reg', 4, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.regRequest(pick(cl.r, USERS))])],
  ['auth', 3, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.authRequest([run.keyID(cl.r)])])],
  ['dereg', 2, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.deregRequest(run.keyID(cl.r))])],
  ['multi', 2, (run, cl) => run.uaf(cl, kindOf(cl.r), cl.r() < 0.6
    ? [run.state.rp.deregRequest(run.keyID(cl.r)), run.state.rp.regRequest(pick(cl.r, USERS))]
    : [run.state.rp.regRequest(pick(cl.r, USERS)), run.state.rp.authRequest([run.keyID(cl.r)])])],
  // A cancel right behind a Reg's bytes, from another connection.
  ['regThenCancel', 1, async (run, cl) => {
    const reg = run.uaf(cl, '00', [run.state.rp.regRequest(pick(cl.r, USERS))]);
    await sleep(between(cl.r, 0, 80));
    await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
    await reg;
  }],
  ['fpQuery', 3, simple('fpQuery')],
  ['fpDel', 1, simple('fpDel', (run, r) => (r() < 0.05 ? { isAll: 1 } : { fpIndex: between(r, 1, 40), aliasName: '' }))],
  ['getDeviceInfo', 2, simple('getDeviceInfo')],
  ['getDevicesState', 2, simple('getDevicesState')],
  ['getDeviceRegister', 1, simple('getDeviceRegister')],
  ['delDeviceRegister', 1, simple('delDeviceRegister', (run, r) => ({ appID: APP_ID, keyID: run.keyID(r) }))],
  ['userSetUUID', 1, simple('userSetUUID', (run, r) => ({ uuid: pick(r, run.state.uuids) }))],
  ['userGetUUID', 1, simple('userGetUUID')],
  // Device operations at once on fresh connections of one port, mixed or
  // all the same: the listener's kept workers, twin requests.
  ['burst', 1.5, async (run, cl) => {
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const same = cl.r() < 0.5 ? [pick(cl.r, [...BURST_OPS, 'fpEnroll', 'fpPubReg']), pick(cl.r, KINDS)] : null;
    const docs = Array.from({ length: between(cl.r, 6, 10) }, () => {
      const [opt, authType] = same ?? [pick(cl.r, BURST_OPS), kindOf(cl.r)];
      if (opt === 'fpEnroll') return { opt, authType, optValue: { aliasName: pick(cl.r, ALIASES) } };
      if (opt === 'fpPubReg') return { opt, authType, optValue: { userName: pick(cl.r, USERS), aliasName: 'pb', isFido: 0 } };
      return { opt, authType };
    });
    await Promise.all(docs.map((d) => run.send(cl, d, { port, fresh: true, meta: { finger: ENROLLS.has(d.opt) && MOUSE.has(d.authType) } })));
  }],
  ['refused', 1, (run, cl) => {
    const [name, make] = pick(cl.r, REFUSED);
    return run.raw(cl, name, make(pathOf({ opt: 'fpGetVerifyStatus', authType: '00' })));
  }],
  ['drop', 1, (run, cl) => {
    const full = `GET ${pathOf({ opt: 'fpQuery', authType: '00' })} HTTP/1.1\r\nHost: h\r\n\r\n`;
    const cut = cl.r() < 0.5 ? full.slice(0, between(cl.r, 1, full.length - 1))
      : `POST ${pathOf({ opt: 'fpCancel', authType: '00' })} HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789`;
    return run.raw(cl, 'a request cut short', cut, { drop: true });
  }],
].filter(([name]) => !SKIP.has(name));

// The simulated user: presses (the enrolled finger 7, or the finger being
// enrolled), lifts, wrong fingers, poor images, time-outs, unplug and plug.
const USER_EVENTS = [
  [5, (r, u) => `press ${r() < 0.6 ? 7 : u.newFinger}`],
  [1, () => 'wrong'],
  [1, () => 'lift'],
  [0.5, () => 'bad-image'],
  [0.2, () => 'timeout'],
  [0.6, () => 'unplug'],
  [0.4, () => 'store 12 7'], // finger 7 back after a deletion of every finger
];

function weighted(r, table, weightOf) {
  const total = table.reduce((s, e) => s + weightOf(e), 0);
  let x = r() * total;
  for (const e of table) {
    x -= weightOf(e);
    if (x < 0) return e;
  }
  return table[table.length - 1];
}

async function user(run, r) {
  const u = { newFinger: 20 };
  while (!run.stopping) {
    // Now and then a pause, in which cancels can be judged.
    await sleep(r() < 0.3 ? between(r, 3000, 6000) : between(r, 200, 2500));
    if (run.stopping) break;
    if (!run.c.d.alive()) return;
    if (r() < 0.1) u.newFinger = between(r, 20, 60);
    const line = weighted(r, USER_EVENTS, (e) => e[0])[1](r, u);
    if (line === 'unplug') {
      await run.simLine('unplug');
      await sleep(between(r, 300, 3000));
      await run.simLine('plug');
      continue;
    }
    // Events queue until an operation polls the mouse: keep the queue short.
    if (line !== 'store 12 7' && Number((await run.c.d.ctl('events').catch(() => 'ok 0')).slice(3)) >= 2) continue;
    await run.simLine(line);
  }
}

async function client(run, n, r) {
  const cl = { n, r, kept: {} };
  while (!run.stopping && run.c.d.alive()) {
    await sleep(between(r, 0, 400));
    const [name, , action] = weighted(r, GENERATORS, (g) => g[1]);
    run.log(`c${n}: ${name}`);
    await action(run, cl);
  }
  for (const conn of Object.values(cl.kept)) conn?.destroy();
}

// ---- the checkers: one per rule; each returns its violations ------------------------

const port = (x) => (x.port === HTTPS_PORT ? 'https' : 'http');
const at = (x) => `#${x.id} ${x.op}/${x.kind ?? ''} ${port(x)} sent ${x.sent} ms`;

// Most requests of the run in flight on the port at once during [from, to].
// Times are whole milliseconds seen by the client: requests that meet at
// one millisecond count as in flight together (starts before ends), or a
// window of no length, a 5015 answered within the millisecond, would
// count none.
function mostInFlight(recs, p, from, to, except, filter = () => true) {
  const edges = [];
  for (const x of recs) {
    if (x === except || x.port !== p || !filter(x) || !overlaps(x, from, to)) continue;
    edges.push([Math.max(x.sent, from), 1], [Math.min(end(x), to), -1]);
  }
  edges.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  let n = 0;
  let most = 0;
  for (const [, d] of edges) most = Math.max(most, (n += d));
  return most;
}

// Every request is answered within its bound; refused framings answer
// 400/413/414 and close; a request cut short is never answered.
function checkAnswered(recs) {
  const out = [];
  for (const x of recs) {
    if (x.action === 'drop') {
      if (x.received) out.push(`${at(x)}: a request cut short was answered: ${x.received.slice(0, 120)}`);
    } else if (x.outcome === 'closed' && x.action === 'req') {
      if (mostInFlight(recs, x.port, x.sent, end(x), null) < QUEUED_REQUESTS) out.push(`${at(x)}: closed unanswered at ${x.failedAt} ms`);
    } else if (x.outcome !== 'answer') {
      out.push(`${at(x)}: ${x.outcome === 'timeout' ? `no answer within its bound (${x.failedAt - x.sent} ms)` : `${x.outcome} ${x.note || ''}`}`);
    } else if (x.action === 'refused') {
      if (![400, 413, 414].includes(x.http)) out.push(`${at(x)}: refused framing answered HTTP ${x.http}: ${x.body.slice(0, 120)}`);
      else if (x.closedAfter === null) out.push(`${at(x)}: refused framing answered ${x.http} but the connection stayed open`);
    } else if (x.http !== 200 || !/^cb\(.*\)$/s.test(x.body) || x.code === undefined) {
      out.push(`${at(x)}: not a JSONP answer: ${x.http} ${x.body.slice(0, 120)}`);
    } else if (x.rpError) {
      out.push(`${at(x)}: the UAF response fails the relying party's check: ${x.rpError}`);
    }
  }
  return out;
}

// Windows in which a user-waiting holder may have the device: the finger
// operations while they run, an enrolment until a device operation sent
// after its start ran (or the library's time-out).
function userWaitWindows(recs) {
  const ran = recs.filter((x) => x.action === 'req' && LOCKED.has(x.op) && !ENROLLS.has(x.op) && x.code !== undefined
    && x.code !== BUSY);
  const windows = [];
  for (const x of recs) {
    if (!x.finger || x.code === BUSY) continue;
    if (x.op === 'fpEnroll') {
      if (x.code !== 5000) continue;
      const proof = ran.find((y) => y.sent > x.answered);
      windows.push({ x, from: x.sent, to: Math.min(proof ? proof.answered : Infinity, x.answered + BOUND.finger) });
    } else {
      windows.push({ x, from: x.sent, to: end(x) });
    }
  }
  return windows;
}

// 5015 only behind a user-waiting holder, after the 5 s line, or with the
// listener's lock-waiting workers all taken.
function checkBusy(run, recs) {
  const { judged } = run;
  const windows = userWaitWindows(recs);
  const out = [];
  for (const x of recs) {
    if (x.code !== BUSY) continue;
    judged.busy++;
    if (windows.some((w) => w.x !== x && w.from < x.answered && w.to > x.sent)) continue;
    if (x.answered - x.sent >= QUEUE_WAIT - 500) continue;
    if (mostInFlight(recs, x.port, x.sent, x.answered, x, (y) => y.action === 'req' && LOCKED.has(y.op)) >= WORKER_SLOTS) continue;
    out.push(`${at(x)}: 5015 after ${x.answered - x.sent} ms with no user-waiting holder, no full line, `
      + `${mostInFlight(recs, x.port, x.sent, x.answered, x, (y) => y.action === 'req' && LOCKED.has(y.op))} device operations in flight on the port`);
  }
  return out;
}

// Operations that may set fpGetStatus: a device operation that ran on the
// mouse, any enrolment or feature operation. (Plugging the mouse in opens
// no device for a page.)
function stateSetters(run, recs) {
  return recs.filter((x) => x.action === 'req' && x.code !== BUSY
    && ((LOCKED.has(x.op) && MOUSE.has(x.kind)) || ENROLLS.has(x.op) || x.op === 'fpPubAuth'));
}

const statusReads = (recs) => recs.filter((x) => x.op === 'fpGetStatus' && x.kind !== '10' && typeof x.code === 'number')
  .sort((a, b) => a.answered - b.answered);

// fpGetStatus never goes back from a final state to a progress state
// unless a device operation could have set it since. A final state is
// known from a read, or from an enrolment whose end another device kind's
// operation proved (it ran, so the enrolment had let go) with nothing that
// sets the state between.
function checkStatus(run, recs) {
  const setters = stateSetters(run, recs);
  const reads = statusReads(recs);
  const points = reads.filter((x) => !PROGRESS.has(x.code)).map((f) => ({ at: f.answered, since: f.sent, what: `final ${f.code} read by #${f.id}` }));
  const starts = recs.filter((x) => x.op === 'fpEnroll' && MOUSE.has(x.kind) && x.code === 5000).sort((a, b) => a.answered - b.answered);
  for (const y of recs) {
    if (y.action !== 'req' || !LOCKED.has(y.op) || MOUSE.has(y.kind) || ENROLLS.has(y.op) || y.op === 'fpPubAuth'
      || y.code === undefined || y.code === BUSY) continue;
    const s = starts.filter((e) => e.answered < y.sent).pop();
    if (!s || setters.some((d) => d !== s && overlaps(d, s.answered, y.answered))) continue;
    points.push({ at: y.answered, since: s.answered, what: `the end of enrolment #${s.id}, proved by #${y.id}` });
  }
  const out = [];
  for (const p of reads) {
    if (!PROGRESS.has(p.code)) continue;
    let strictest = null;
    for (const pt of points) if (pt.at < p.sent && (!strictest || pt.since > strictest.since)) strictest = pt;
    if (strictest) run.judged.progress++;
    if (strictest && !setters.some((d) => overlaps(d, strictest.since, p.answered))) {
      out.push(`${at(p)}: fpGetStatus read progress ${p.code} after ${strictest.what} (at ${strictest.at} ms), `
        + 'no device operation since');
    }
  }
  return out;
}

// A cancel ends the finger operations sent before it and none sent after
// it; only unambiguous pairs are judged.
function checkCancel(run, recs) {
  const cancels = recs.filter((x) => x.op === 'fpCancel');
  const real = cancels.filter((x) => MOUSE.has(x.kind) && x.code === 5000);
  const userNear = (from, to) => run.sim.some(([t, line]) => t >= from && t <= to && !line.startsWith('store'));
  // An operation that met an unplugged mouse may end on that first.
  const unplugged = [];
  for (const [t, line] of run.sim) {
    if (line === 'unplug') unplugged.push({ sent: t, answered: Infinity });
    else if (line === 'plug' && unplugged.length) unplugged[unplugged.length - 1].answered = Math.min(unplugged[unplugged.length - 1].answered, t);
  }
  const metUnplug = (from, to) => unplugged.some((u) => overlaps(u, from, to));
  const fingerOps = recs.filter((x) => x.finger && x.op !== 'fpEnroll' && x.outcome === 'answer');
  // Codes of a finger wait that ran its course; a cancelled operation may
  // still end with a refusal it meets before any finger wait (5018, ...).
  const ranItsCourse = (code) => [5000, 5012, 5013, 5014, 5017].includes(code);
  const locked = recs.filter((x) => x.action === 'req' && LOCKED.has(x.op));
  const windows = userWaitWindows(recs);
  const out = [];
  for (const o of fingerOps) {
    // Before: written well before the cancel and unanswered when it was
    // sent; no user event from shortly before the cancel until it must
    // have taken effect, no unplugged mouse, a worker free for it.
    const c = real.find((k) => o.written !== undefined && o.written <= k.sent - CANCEL_WRITTEN_BEFORE && o.answered > k.sent
      && !userNear(k.sent - FINGER_GUARD, k.answered + CANCEL_TAKES) && !metUnplug(o.sent, o.answered)
      && mostInFlight(recs, o.port, k.sent, k.sent + 1, o) <= WORKER_SLOTS - 1);
    // A message the daemon may take for a deregistration may have waited
    // in line past the cancel and then run: its success counts only when
    // it found the device free, so it ran at the cancel; a finger wait's
    // own ends (a time-out, ...) count always.
    const ranAtOnce = !o.msgOps?.startsWith('Dereg') || (!locked.some((y) => y !== o && y.sent < o.written && end(y) > o.written)
      && !windows.some((w) => w.x !== o && w.from < o.written && w.to > o.written));
    if (c) run.judged.cancelled++;
    if (c && ranItsCourse(o.code) && (ranAtOnce || o.code !== 5000)) {
      out.push(`${at(o)}${o.msgOps ? ` [${o.msgOps}]` : ''}: written at ${o.written} ms, before the cancel #${c.id} (sent ${c.sent} ms, `
        + `answered ${c.answered} ms), yet answered ${o.code} at ${o.answered} ms`);
    }
    // After: no cancel in flight from its sending to its answer.
    if (cancels.every((k) => end(k) < o.sent || k.sent > o.answered)) {
      run.judged.uncancelled++;
      if (o.code === CANCELLED || (o.op === 'fpPubReg' && o.code === ENROLL_CANCELLED)) {
        out.push(`${at(o)}${o.msgOps ? ` [${o.msgOps}]` : ''}: answered ${o.code} at ${o.answered} ms with no cancel sent since its sending `
          + `(last cancel answered at ${Math.max(...cancels.filter((k) => end(k) < o.sent).map(end), -1)} ms)`);
      }
    }
  }
  // Enrolments: judged by the first final state read after the cancel, or
  // after the start when no cancel came.
  const reads = statusReads(recs);
  const setters = stateSetters(run, recs);
  for (const s of recs.filter((x) => x.op === 'fpEnroll' && MOUSE.has(x.kind) && x.code === 5000)) {
    const firstFinal = (after) => reads.find((f) => f.sent > after && !PROGRESS.has(f.code));
    const quiet = (from, to) => !setters.some((d) => d !== s && overlaps(d, from, to));
    for (const c of real) {
      if (s.answered > c.sent - CANCEL_WRITTEN_BEFORE) continue;
      // Waiting for a finger at the cancel: a progress read just before it,
      // past the enrolment's first checks, well within its time-out.
      if (c.sent - s.answered > 20000) continue;
      const p = reads.filter((x) => x.sent > s.answered + 300 * SLOW && x.answered <= c.sent && x.answered >= c.sent - 500 * SLOW).pop();
      if (!p || !PROGRESS.has(p.code) || reads.some((x) => x.sent > s.answered && x.answered < c.sent && !PROGRESS.has(x.code))) continue;
      const f = firstFinal(c.answered);
      if (!f || userNear(p.sent - FINGER_GUARD, c.answered) || metUnplug(s.sent, f.answered) || !quiet(s.answered, f.answered)) continue;
      run.judged.cancelled++;
      if (f.code !== ENROLL_CANCELLED) {
        out.push(`enrolment ${at(s)}: running at the cancel #${c.id} (progress ${p.code} read by #${p.id}), yet the next final state `
          + `was ${f.code} (#${f.id} at ${f.answered} ms)`);
      }
      break;
    }
    // An fpEnroll sent while another runs answers 5000 and joins it: a
    // cancel since the running one's start counts.
    const start = Math.min(s.sent, ...windows.filter((w) => w.x !== s && w.x.op === 'fpEnroll' && w.from < s.sent
      && w.to > s.sent).map((w) => w.from));
    const f = firstFinal(s.answered);
    if (!f || !cancels.every((k) => end(k) < start || k.sent > f.answered)
      || !reads.some((x) => x.sent > s.answered && x.answered < f.sent && PROGRESS.has(x.code)) || !quiet(s.answered, f.answered)) continue;
    run.judged.uncancelled++;
    if (f.code === ENROLL_CANCELLED) {
      out.push(`enrolment ${at(s)}: ended ${ENROLL_CANCELLED} (#${f.id} at ${f.answered} ms) with no cancel sent since its start`);
    }
  }
  return out;
}

// [name for E2E_STRESS_SKIP, rule, checker]
const CHECKERS = [
  ['answers', 'every request answered within its bound, refusals as documented', (run, recs) => checkAnswered(recs)],
  ['busy', '5015 only with a reason', checkBusy],
  ['status', 'fpGetStatus never back from final to progress on its own', checkStatus],
  ['cancel', 'a cancel ends what came before it and nothing after', checkCancel],
].filter(([name]) => !SKIP.has(name));

// ---- a seed's run ------------------------------------------------------------------

async function runSeed(c, state, seed, seconds) {
  const run = new Run(c, state, seed, seconds);
  const master = mulberry32(seed);
  const clients = 5;
  run.log(`seed ${seed}: ${clients} clients for ${seconds} s`);
  const actors = [user(run, mulberry32(Math.floor(master() * 2 ** 32)))];
  for (let n = 0; n < clients; n++) actors.push(client(run, n, mulberry32(Math.floor(master() * 2 ** 32))));
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline && c.d.alive()) await sleep(200);
  // Drain: no new requests; a cancel ends what waits for a finger; the
  // mouse is plugged in; a device operation shows the device is free.
  run.stopping = true;
  const drain = { n: 'drain', r: mulberry32(seed ^ 0x5eed), kept: {} };
  let settled = false;
  const all = Promise.all(actors).finally(() => { settled = true; });
  await run.simLine('plug');
  while (!settled && c.d.alive()) {
    await run.send(drain, { opt: 'fpCancel', authType: '00' }, { port: HTTP_PORT, fresh: true });
    await Promise.race([all, sleep(3000)]);
  }
  let free = null;
  for (let i = 0; c.d.alive() && i < 40; i++) {
    free = await run.send(drain, { opt: 'getDevicesState', authType: '00' }, { port: HTTP_PORT, fresh: true });
    if (free.code === 5000) break;
    await sleep(500); // busy, or the plugged mouse not yet found
  }
  await run.send(drain, { opt: 'fpGetStatus', authType: '00' }, { port: HTTP_PORT, fresh: true });
  const recs = run.records;
  const violations = [];
  if (!c.d.alive()) violations.push(`the daemon ended: ${JSON.stringify(c.d.exit)}`);
  else if (free?.code !== 5000) violations.push(`after the run getDevicesState answered ${free?.code ?? free?.outcome}`);
  for (const [, rule, check] of CHECKERS) for (const v of check(run, recs)) violations.push(`${rule}: ${v}`);
  const counts = {};
  for (const x of recs) counts[x.code ?? x.outcome ?? x.action] = (counts[x.code ?? x.outcome ?? x.action] || 0) + 1;
  const summary = `seed ${seed} (${process.env.E2E_BUILD_KIND || 'unknown'}): ${recs.length} requests in ${Math.round(run.now() / 1000)} s, `
    + `${run.sim.length} user events; answers ${Object.entries(counts).map(([k, v]) => `${k}:${v}`).join(' ')}; `
    + `judged: ${Object.entries(run.judged).map(([k, v]) => `${k} ${v}`).join(', ')}`;
  c.figures.push(summary);
  if (violations.length) {
    // The events around the first violations (by the time of the request
    // named), then the last ones.
    const show = (list) => list.map(([t, text]) => `${String(t).padStart(7)} ms ${text}`).join('\n');
    const around = [...new Set(violations.slice(0, 3).map((v) => Number(/sent (\d+) ms/.exec(v)?.[1] ?? run.now())))]
      .map((t) => `events around ${t} ms:\n${show(run.events.filter(([e]) => e >= t - 2500 && e <= t + 1500).slice(-100))}`);
    throw new Error(`seed ${seed} (replay: E2E_STRESS_SEED=${seed}): ${violations.length} violations\n`
      + `${violations.slice(0, 20).join('\n')}\n${summary}\n${around.join('\n')}\nlast events:\n${show(run.events.slice(-LOG_SHOWN))}`);
  }
}

export function stressGroup() {
  const seed = Number(process.env.E2E_STRESS_SEED || crypto.randomInt(1, 2 ** 31));
  console.log(`stress: seed ${seed} (replay with E2E_STRESS_SEED=${seed})${SKIP.size ? `; skipped: ${[...SKIP]}` : ''}`);
  let state = null;
  const setup = async (c) => {
    if (state) return state;
    await c.d.ctl('store 12 7');
    const uuids = Array.from({ length: 3 }, () => `stress-${crypto.randomUUID()}`);
    c.secrets.push(...uuids);
    state = { rp: new RelyingParty({ appID: APP_ID, tmpDir: c.work }), keys: [], uuids };
    return state;
  };
  const rows = process.env.E2E_STRESS_SEED ? [] : FIXED_SEEDS;
  return [...rows.map((s) => [s, ROW_SECONDS]), [seed, MAIN_SECONDS]].map(([s, seconds]) => [
    `random operations, seed ${s}, ${seconds} s`, async (c) => runSeed(c, await setup(c), s, seconds)]);
}
