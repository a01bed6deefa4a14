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
//   E2E_STRESS_SECONDS  length of the main run (default 20)
//   E2E_STRESS_ROW_SECONDS  length of each fixed seed's run (default 5)
//   E2E_STRESS_SKIP     comma-separated names of generators or checkers
//                       left out (local exploration past a known fault only)
//   E2E_STRESS_LOG      events printed with a failure (default 150)
//   E2E_STRESS_DUMP     a folder for each run's records, user events and log (JSON)
import net from 'node:net';
import tls from 'node:tls';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HTTP_PORT, HTTPS_PORT, sleep } from './lib/daemon.mjs';
import { RelyingParty } from './lib/rp.mjs';
import { RelyingPartyChecks } from './lib/rp_worker.mjs';
import { stopWithRegWaiting } from './lib/stop.mjs';
import { ENROLL_PROGRESS as PROGRESS, RESULT } from './lib/codes.mjs';
import { DAEMON_WAIT, OWN, OWN_WAIT, StallWatch, WAITS, clockWithout, daemonThreads, describeStalls, explainedWithin, isHost, othersPart,
  ranWithin, stalledWithin, union }
  from './lib/stalls.mjs';

// Seeds that once failed: each runs first, every time (for
// E2E_STRESS_ROW_SECONDS). Their choices hold only with this table of
// generators.
const FIXED_SEEDS = [
  105, // a request line over 8192 bytes answered 414 on a connection left open
  106, // Transfer-Encoding: gzip answered 404
  101, // fpGetStatus read the previous final state after fpEnroll answered
];

const MAIN_SECONDS = Number(process.env.E2E_STRESS_SECONDS || 20);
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
  quick: 2500 * SLOW, // ... and answer at once, whatever the mouse does
  cancel: 1000 * SLOW, // fpCancel marks what it stops and answers at once (docs/web-api.md)
  locked: QUEUE_WAIT * 2 + 3000 * SLOW, // a worker, then the line
  // ... when the mouse left one of its commands unanswered meanwhile: the
  // library waits 30 s for a slow module (an opening is asked twice)
  // before it answers 5011.
  lockedSilent: QUEUE_WAIT * 2 + 3000 * SLOW + 2 * 30000,
  finger: LIBRARY_FINGER_WAIT + QUEUE_WAIT + 10000 * SLOW,
};
const BUSY_AFTER = 500 + 1500 * SLOW; // 5015 behind a user-waiting holder, after it took the device
// The daemon's own wait before that 5015, measured beside a request answered
// at once that was sent with it: the half second the README promises, and
// how far the two may drift apart on a loaded machine (a timed wake-up, the
// second of two answers read).
const BUSY_WAIT = 500;
const BUSY_WAIT_DRIFT = 300;
const CANCEL_TAKES = 1500 * SLOW; // a cancel has taken effect this long after its answer
// ... when the mouse did not answer: an opening under way first ends its
// call (at most 2 s).
const CANCEL_STALLED_TAKES = 2000 + CANCEL_TAKES;
const LEAVE_TAKES = 1000 + 1500 * SLOW; // a finger request whose client left has let the device go
const STOPPED_AFTER_LEAVE = 20; // ms: a half-closed holder's stop answer this late was its leave's, not before it
// ... when the mouse did not answer meanwhile: the library lets go of a
// silent mouse within 3 s of the cancel a leave makes.
const LEAVE_STALLED_TAKES = 3000 + 1500 * SLOW;
const IDLE_CLOSE = 5000; // the daemon closes a kept-alive connection idle this long
const REUSE_WITHIN = 3000; // a kept connection is reused only idle shorter than this
const HANDSHAKE_DEADLINE = 5000; // the daemon closes a TLS handshake not done by then
const REFUSAL_CLOSES = 3000 * SLOW; // a refused request's connection is closed within this
const FINGER_GUARD = 1500 * SLOW; // a user event this close before a cancel makes the pair ambiguous
const WORKER_SLOTS = 6; // of a listener's 8 workers, 2 are kept for polls and cancel
const QUEUED_REQUESTS = 64;

// Simulator lines that end no finger wait.
const QUIET_LINES = /^(store|plug|clear-faults|clear-events)/;
// Simulator lines queued as finger events, taken one per poll of the mouse.
const FINGER_EVENT = /^(touch|press|lift|wrong|bad-image|no-touch|timeout|status)\b/;
const { BUSY, CANCELLED, ENROLL_CANCELLED } = RESULT;
const MOUSE = new Set(['00', '04']);
const LOCKED = new Set(['fpEnroll', 'fpQuery', 'fpDel', 'userSetUUID', 'userGetUUID', 'getDevicesState',
  'getDeviceInfo', 'protocolProcess', 'getDeviceRegister', 'delDeviceRegister', 'fpPubReg', 'fpPubAuth', 'otpRegisterPre', 'otpRegister']);
const ENROLLS = new Set(['fpEnroll', 'fpPubReg']);
const FREE = new Set(['fpGetStatus', 'fpGetVerifyStatus', 'fpCancel', 'checkConnect']);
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
// Kinds no device has, and an "authType" that is missing, not a text or long.
const ODD_KINDS = ['', '0', '99', '00 ', '4', 'x'.repeat(120), 0, null, undefined];
const kindOf = (r) => (r() < 0.5 ? '00' : r() < 0.8 ? pick(r, KINDS) : pick(r, ODD_KINDS));
const end = (x) => x.answered ?? x.failedAt ?? Infinity;
// Inclusive: the client's clock has whole milliseconds, and what met in one
// millisecond may have met on the daemon.
const overlaps = (x, from, to) => x.sent <= to && end(x) >= from;
// The order in which this process did things: a number taken before a
// request's first byte is handed to its socket (sentSeq), when its last byte
// was (writtenSeq: the write's callback), when its answer or failure was
// seen (endSeq), and at each user event. On loopback from one process the
// kernel receives bytes in the order they were handed over, on any
// connection, so a request whose writtenSeq is below another's sentSeq
// reached the daemon first.
let order = 0;
const stamp = () => ++order;
const endSeq = (x) => x.answeredSeq ?? x.failedSeq ?? Infinity;
const before = (x, y) => x.writtenSeq !== undefined && y.sentSeq !== undefined && x.writtenSeq < y.sentSeq;

function pathOf(doc) {
  return `/fidoUaf?callback=cb&params=${Buffer.from(JSON.stringify(doc), 'utf8').toString('base64url')}`;
}

// The group's measure of the host's stalls (lib/stalls.mjs), started with
// the group.
let watch = null;
const stalledSince = (wall) => (watch ? watch.stalledWithin(wall, Date.now()) : 0);

// A timer for ms of time that was not stalled: when it fires, the stalls
// measured since it was set put it off by as much (by two minutes at most,
// within the group's own hard stop).
const MOST_PUT_OFF = 120000;
function stallFreeTimer(ms, fire) {
  const from = Date.now();
  let timer = null;
  const check = () => {
    const left = from + ms + Math.min(stalledSince(from), MOST_PUT_OFF) - Date.now();
    if (left > 0) timer = setTimeout(check, left);
    else fire();
  };
  timer = setTimeout(check, ms);
  return { clear: () => clearTimeout(timer) };
}

const sleepStallFree = (ms) => new Promise((resolve) => { stallFreeTimer(ms, resolve); });

// Waits for ms of stall-free time, or until done() holds (tried each step).
async function waitStallFree(ms, done, step = 250) {
  const from = Date.now();
  while (!done() && Date.now() - from < ms + Math.min(stalledSince(from), MOST_PUT_OFF)) await sleep(step);
}

// When the daemon's idle clock of a kept connection can have started: when
// it wrote the last answer, which is when that was read here (lastUse), or
// earlier by the stalls between the request's sending and that reading,
// never before the sending (lastSentAt).
function daemonIdleFrom(lastSentAt, lastUse, stalledBetween) {
  return Math.max(lastSentAt, lastUse - stalledBetween);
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
    this.lastSentAt = this.lastUse;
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
      const timer = stallFreeTimer(10000, () => { s.destroy(); reject(new Error('no connection within 10 s')); });
      // TLS 1.3: the daemon sends its session tickets once it has read our
      // Finished, that is once its side of the handshake is over.
      if (secure) s.once('session', () => { s.tlsReadyAt = Date.now(); });
      s.once('error', (e) => { timer.clear(); reject(e); });
      s.once(secure ? 'secureConnect' : 'connect', () => { timer.clear(); s.setNoDelay(true); resolve(new Conn(port, s)); });
    });
  }

  poke() { if (this.waiter) this.waiter(); }

  // Whether the daemon's idle clock (IDLE_CLOSE) is surely short of
  // REUSE_WITHIN (daemonIdleFrom).
  idleShort() {
    const stalled = watch ? watch.stalledWithin(this.lastSentAt, this.lastUse) : 0;
    return Date.now() - daemonIdleFrom(this.lastSentAt, this.lastUse, stalled) < REUSE_WITHIN;
  }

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
    return this.exchangeMany([rec], bytes, bound, t0).then(([a]) => a);
  }

  // Writes the bytes of one or more requests at once (pipelined) and waits
  // for as many answers, in order; each record gets its times and stamps.
  exchangeMany(recs, bytes, bound, t0) {
    return new Promise((resolve) => {
      const got = [];
      let timer = null;
      const finish = (rest) => {
        timer?.clear();
        this.waiter = null;
        while (got.length < recs.length) got.push(rest);
        resolve(got);
      };
      // A fresh TLS connection's request can be read only once the daemon
      // ended the handshake: seen by its session ticket, before the answer.
      const tlsReady = () => (this.socket.tlsReadyAt === undefined ? undefined : this.socket.tlsReadyAt - t0);
      const seen = (a) => {
        const rec = recs[got.length];
        if (this.uses <= 1 && tlsReady() !== undefined && tlsReady() > rec.sent) rec.tlsReady = tlsReady();
        rec.seenAt = Date.now() - t0;
        rec.seenSeq = stamp();
        got.push(a);
      };
      this.waiter = () => {
        for (let a = this.take(); a; a = got.length < recs.length ? this.take() : null) seen(a);
        if (got.length === recs.length) return finish(null);
        if (this.closed) return finish({ closed: true });
        return undefined;
      };
      const sent = Date.now() - t0;
      const sentSeq = stamp();
      this.lastSentAt = sent + t0;
      // The client's own port: the daemon's answers name it (answer_tap.c).
      for (const rec of recs) Object.assign(rec, { sent, sentSeq, bound, localPort: this.socket.localPort });
      this.socket.write(bytes, () => {
        const written = Date.now() - t0;
        const writtenSeq = stamp();
        for (const rec of recs) Object.assign(rec, { written, writtenSeq });
      });
      // The bound counts time the host did not stall.
      timer = stallFreeTimer(bound, () => finish({ timeout: true }));
    });
  }

  destroy() {
    this.closed = true;
    this.socket.destroy();
  }
}

// ---- one seed's run -------------------------------------------------------------

export class Run {
  constructor(c, state, seed, seconds) {
    Object.assign(this, { c, state, seed, seconds });
    this.t0 = Date.now();
    this.records = [];
    this.sim = []; // [t, line] of the simulated user's events
    this.events = [];
    this.stopping = false;
    this.hushUntil = 0;
    this.openedAgain = []; // the opening's rules whose case was lost after its scenario
    this.soloClashes = []; // a client made alone while another was
    this.judged = {}; // cases each rule judged, by rule
  }

  now() { return Date.now() - this.t0; }

  count(rule, n = 1) { this.judged[rule] = (this.judged[rule] || 0) + n; }

  // What was measured since the run began, on its clock: the host's
  // stalls, this process's lateness and the waits for a CPU (StallWatch.measured).
  stalls() {
    return (watch ? watch.measured() : []).filter(([, b]) => b >= this.t0).map(([a, b, what, ...rest]) => [Math.max(0, a - this.t0), b - this.t0, what, ...rest]);
  }

  // Milliseconds of the run so far in which nothing stalled.
  stallFree() {
    return this.now() - union(this.stalls()).reduce((ms, [a, b]) => ms + b - a, 0);
  }

  judge(recs, only = null) {
    return judgeRecords(recs, { sim: this.sim, state: this.state, stalls: this.stalls() }, only);
  }

  // The simulated user makes no move until then.
  hush(ms) { this.hushUntil = Math.max(this.hushUntil, this.now() + ms); }

  // Holds the user still for ms and waits until its last event is a
  // finger guard old (a cancel beside a user event is not judged).
  async still(ms) {
    this.hush(ms + FINGER_GUARD);
    const moves = this.sim.filter(([, line]) => !QUIET_LINES.test(line));
    const last = moves.length ? moves[moves.length - 1][0] : -Infinity;
    const wait = last + FINGER_GUARD + 50 - this.now();
    if (wait > 0) await sleep(wait);
  }

  // Alone: waits until the other clients' device operations ended (a
  // cancel ends finger waits and an enrolment another client started since
  // the last cancel), so that nothing else holds the device or sets the state.
  async settled(cl) {
    const busy = () => this.othersRunning(cl);
    for (let t = 0; busy() && t < 1500 * SLOW; t += 50) await sleep(50);
    if (!busy() && !this.othersEnrolling(cl)) return;
    await this.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
    for (let t = 0; busy() && t < 1500 * SLOW; t += 50) await sleep(50);
    await sleep(CANCEL_TAKES);
  }

  // Another client's device operation still runs (or waits in line).
  othersRunning(cl) {
    return this.records.some((x) => x.client !== cl.n && x.action === 'req' && LOCKED.has(x.op) && pending(x));
  }

  // Another client started an enrolment since the last cancel.
  othersEnrolling(cl) {
    const lastCancel = this.records.filter((x) => x.op === 'fpCancel' && x.code === 5000).reduce((m, x) => Math.max(m, x.sentSeq), 0);
    return this.records.some((x) => x.client !== cl.n && ENROLLS.has(x.op) && MOUSE.has(x.kind) && x.code === 5000
      && x.sentSeq > lastCancel);
  }

  // The other clients send nothing new until then (0: at once again).
  // Taken only through alone(); the owner renews it here.
  solo(cl, ms) {
    if (ms === 0) { if (this.soloOwner === cl.n) this.soloUntil = 0; return; }
    if (this.held(cl)) {
      // Two scenarios alone at once each spoil the other's device.
      this.soloClashes.push(`c${cl.n} at ${this.now()} ms while c${this.soloOwner} was alone until ${this.soloUntil} ms`);
      this.log(`c${cl.n}: alone while c${this.soloOwner} is`);
    }
    if (this.soloOwner !== cl.n || this.now() >= (this.soloUntil ?? 0)) this.count('alone');
    this.soloOwner = cl.n;
    this.soloUntil = this.now() + ms;
    this.hush(ms);
  }

  log(text) {
    this.events.push([this.now(), text]);
  }

  // While another client is alone, a client of the run sends nothing new
  // (also within a generator's sequence, and also once the run drains: the
  // scenario alone still runs then). Without a wait the record is made at
  // once (sendNow relies on it).
  held(client) {
    return typeof client.n === 'number' && this.soloOwner !== client.n && this.now() < (this.soloUntil ?? 0);
  }

  async waitSolo(client) {
    while (this.held(client)) await sleep(20);
  }

  // The client alone for ms, once no other client is; the caller goes on
  // in the same turn, so no other scenario can take it in between.
  async alone(cl, ms) {
    await this.waitSolo(cl);
    this.solo(cl, ms);
  }

  // One request of the endpoint; the record of what was sent and seen.
  async send(client, doc, { port, fresh, meta = {} } = {}) {
    if (this.held(client)) await this.waitSolo(client);
    const r = client.r;
    port ??= r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    fresh ??= r() < 0.5;
    const rec = { id: this.records.length, client: client.n, port, fresh, op: doc.opt, kind: doc.authType, action: 'req', ...meta };
    this.records.push(rec);
    // A device operation is waited for as long as a silent mouse may hold
    // it; checkAnswered judges it by the line's bound when the mouse answered.
    const bound = rec.finger ? BOUND.finger : LOCKED.has(rec.op) ? BOUND.lockedSilent : BOUND.free;
    let conn = fresh ? null : client.kept[port];
    // A kept connection is reused only well within the daemon's idle time
    // (counted from what the daemon can have done, Conn.idleShort) and
    // request count; it says when it closes.
    if (conn && conn.waiter) {
      conn = null; // in use by another request of this client: a fresh one
      fresh = true;
    } else if (conn && (conn.closed || conn.uses >= 5 || !conn.idleShort())) {
      conn.destroy();
      conn = null;
    }
    rec.reused = Boolean(conn);
    // The earliest the daemon's idle clock can have started (a reused
    // connection closed unanswered is judged by it).
    if (conn) Object.assign(rec, { idleFrom: conn.lastUse - this.t0, idleFromEarliest: conn.lastSentAt - this.t0 });
    if (!conn) rec.connectAt = this.now();
    try {
      conn ??= await Conn.open(port);
    } catch (e) {
      rec.sent = this.now();
      rec.sentSeq = stamp();
      rec.failedAt = this.now();
      rec.failedSeq = stamp();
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
    this.settle(rec, a, conn);
    if (fresh || conn.closed) {
      if (client.kept[port] === conn) client.kept[port] = null;
      conn.destroy();
    }
    return rec;
  }

  // What came back for a request: an answer, a close or the bound.
  settle(rec, a, conn) {
    if (a.timeout) {
      rec.failedAt = this.now();
      rec.failedSeq = stamp();
      rec.outcome = 'timeout';
      conn.destroy();
    } else if (a.closed) {
      rec.failedAt = this.now();
      rec.failedSeq = stamp();
      rec.outcome = 'closed';
    } else {
      rec.answered = rec.seenAt;
      rec.answeredSeq = rec.seenSeq;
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
    this.log(`#${rec.id} ${rec.op}/${rec.kind ?? ''} -> ${rec.outcome === 'answer' ? `${rec.http} ${rec.code}` : rec.outcome} `
      + `(${end(rec) - rec.sent} ms)`);
  }

  // Requests written in one piece on one connection (pipelined); answered
  // in order.
  async pipelined(client, docs, { port } = {}) {
    await this.waitSolo(client);
    const r = client.r;
    port ??= r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    let conn;
    const connectAt = this.now();
    try {
      conn = await Conn.open(port);
    } catch (e) {
      this.log(`c${client.n} ${port} pipelined: no connection: ${e.message}`);
      return [];
    }
    const recs = docs.map((doc, i) => {
      const rec = { id: this.records.length, client: client.n, port, fresh: true, op: doc.opt, kind: doc.authType, action: 'req',
        pipelined: docs.length, finger: false, connectAt, ...(doc.marker ? { marker: doc.marker } : {}) };
      this.records.push(rec);
      rec.place = i;
      // Served one after another: its clock starts at the answer before it.
      if (i > 0) rec.afterId = rec.id - 1;
      return rec;
    });
    const bytes = docs.map((doc, i) => `GET ${pathOf(doc)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`
      + `Connection: ${i === docs.length - 1 ? 'close' : 'keep-alive'}\r\n\r\n`).join('');
    this.log(`#${recs[0].id}.. c${client.n} ${port === HTTPS_PORT ? 'https' : 'http'} pipelined ${docs.map((d) => d.opt).join(',')} sent`);
    const bound = docs.some((d) => LOCKED.has(d.opt)) ? BOUND.locked * docs.length : BOUND.free;
    const answers = await conn.exchangeMany(recs, bytes, bound, this.t0);
    answers.forEach((a, i) => this.settle(recs[i], a, conn));
    conn.destroy();
    return recs;
  }

  // A finger request whose client goes away while it waits: its
  // connection closed, or half-closed, after a pause. Unanswered by then,
  // the record ends its leaveHold after the close: the daemon stops it as a
  // cancel would, and no longer holds the device after that.
  async leave(client, doc) {
    const r = client.r;
    const port = r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const half = r() < 0.3;
    const pause = between(r, 100, 800);
    const rec = { id: this.records.length, client: client.n, port, fresh: true, op: doc.opt, kind: doc.authType, action: 'req', finger: true };
    this.records.push(rec);
    rec.connectAt = this.now();
    let conn;
    try {
      conn = await Conn.open(port);
    } catch (e) {
      Object.assign(rec, { sent: this.now(), sentSeq: stamp(), failedAt: this.now(), failedSeq: stamp(), outcome: 'error', note: String(e.message) });
      return rec;
    }
    this.log(`#${rec.id} c${client.n} ${port === HTTPS_PORT ? 'https' : 'http'} ${rec.op}/${rec.kind}, ${half ? 'half-closed' : 'closed'} after ${pause} ms unanswered`);
    const bytes = `GET ${pathOf(doc)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
    const a = await conn.exchange(rec, bytes, pause, this.t0);
    if (!a.timeout) {
      this.settle(rec, a, conn);
      conn.destroy();
      return rec;
    }
    if (half) conn.socket.end();
    else conn.destroy();
    rec.leftAt = this.now();
    rec.outcome = 'left';
    this.count('clients that left');
    this.log(`#${rec.id} ${rec.op}/${rec.kind} left at ${rec.leftAt} ms`);
    // Pending for the other clients until the daemon must have let go
    // (longer when the mouse did not answer meanwhile).
    await sleepStallFree(LEAVE_TAKES);
    const hold = leaveHold(rec, this.sim);
    if (hold > LEAVE_TAKES) {
      this.count('clients that left while the mouse did not answer');
      await sleepStallFree(hold - LEAVE_TAKES);
    }
    conn.destroy();
    Object.assign(rec, { failedAt: rec.leftAt + hold, failedSeq: stamp() });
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
        const checks = this.state.checks;
        if (e.pending.op === 'Reg') this.state.keys.push((await checks.verifyReg(rec.answer.uafResponse, e.pending)).keyID);
        else if (e.pending.op === 'Auth') await checks.verifyAuth(rec.answer.uafResponse, e.pending);
        else await checks.verifyDereg(rec.answer.uafResponse, e.pending);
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
  async raw(client, name, bytes, { drop = false, carried = false, expect } = {}) {
    await this.waitSolo(client);
    const r = client.r;
    const port = r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const rec = { id: this.records.length, client: client.n, port, action: drop ? 'drop' : carried ? 'carried' : 'refused', shape: name, op: name,
      ...(expect ? { expect } : {}) };
    this.records.push(rec);
    rec.connectAt = this.now();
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
      rec.sentSeq = stamp();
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
      rec.answered = rec.seenAt;
      rec.answeredSeq = rec.seenSeq;
      rec.outcome = 'answer';
      rec.http = a.http;
      rec.body = a.body;
      const t = Date.now();
      if (carried) { conn.destroy(); return rec; }
      await waitStallFree(REFUSAL_CLOSES, () => conn.closed, 20);
      rec.closedAfter = conn.closed ? conn.closedAt - t : null;
      Object.assign(rec, { closeWaitFrom: t - this.t0, closeWaitTo: this.now() });
    }
    conn.destroy();
    this.log(`#${rec.id} ${name} -> ${rec.outcome === 'answer' ? `${rec.http}, closed ${rec.closedAfter === null ? 'not' : `after ${rec.closedAfter} ms`}` : rec.outcome}`);
    return rec;
  }

  // note: what the user saw just before (press).
  async simLine(line, note = undefined) {
    this.sim.push([this.now(), line, stamp(), ...(note ? [note] : [])]);
    this.log(`sim ${line}${note ? ` (${JSON.stringify(note)})` : ''}`);
    return this.c.d.ctl(line).catch((e) => this.log(`sim ${line}: ${e.message}`));
  }

  // A press of finger f, noting whether the mouse's last command was a
  // poll that read "waiting" (an operation waits for a finger, the finger
  // is up) with no event queued: then the next poll takes this press.
  // lookedBefore: how long before the press that was seen (checkPressAnswer).
  async press(f) {
    const looked = this.now();
    const [events, log] = await Promise.all([this.c.d.ctl('events'), this.c.d.ctl('log')]).catch(() => ['', '']);
    const last = log.slice(log.lastIndexOf(' ') + 1);
    const waiting = events === 'ok 0' && /^f1\/[pe]\/\d+\/e0$/i.test(last);
    return this.simLine(`press ${f}`, waiting ? { waiting, lookedBefore: this.now() - looked } : undefined);
  }
}

// ---- the operations: [name, weight, action(run, client)] ---------------------------

const ALIASES = ['a0', 'a1', 'a2', 'a3'];
const USERS = ['u0', 'u1', 'u2'];
const PIPELINED_OPS = ['fpGetStatus', 'fpGetVerifyStatus', 'checkConnect', 'getDevicesState', 'fpQuery', 'userGetUUID', 'userSetUUID'];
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
    uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's', fpData: ['AAAA'] } }))],
  ['reg', 4, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.regRequest(pick(cl.r, USERS))])],
  ['auth', 3, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.authRequest([run.keyID(cl.r)])])],
  ['dereg', 2, (run, cl) => run.uaf(cl, kindOf(cl.r), [run.state.rp.deregRequest(run.keyID(cl.r))])],
  ['multi', 2, (run, cl) => run.uaf(cl, kindOf(cl.r), cl.r() < 0.6
    ? [run.state.rp.deregRequest(run.keyID(cl.r)), run.state.rp.regRequest(pick(cl.r, USERS))]
    : [run.state.rp.regRequest(pick(cl.r, USERS)), run.state.rp.authRequest([run.keyID(cl.r)])])],
  // A cancel right behind a Reg's bytes, on another connection of either
  // port, fresh or kept; a cancel and at once a Reg; an fpPubReg cancelled
  // 0-150 ms after it was sent; an enrolment polled and cancelled, then at
  // once another; a burst behind a Reg; cancels beside a stalled mouse.
  ['regThenCancel', 1.5, (run, cl) => scenario(run, cl, 'regThenCancel')],
  ['cancelThenReg', 0.7, (run, cl) => scenario(run, cl, 'cancelThenReg')],
  ['pubRegCancel', 0.7, (run, cl) => scenario(run, cl, 'pubRegCancel')],
  ['enrolPollCancel', 1, (run, cl) => scenario(run, cl, 'enrolPollCancel')],
  ['busyBehindReg', 0.7, (run, cl) => scenario(run, cl, 'busyBehindReg')],
  ['stalledCancels', 0.3, (run, cl) => scenario(run, cl, 'stalledCancels')],
  // A page that goes away during its Reg's or fpPubReg's finger wait.
  ['leaveReg', 1.5, (run, cl) => run.leave(cl, cl.r() < 0.7 ? regDoc(run, cl.r)
    : { opt: 'fpPubReg', authType: '00', optValue: { userName: pick(cl.r, USERS), aliasName: 'pl', isFido: 0 } })],
  // Pages whose requests wait in line behind a Reg's finger wait, and
  // which then go away with the Reg's page.
  ['lineLeave', 0.4, (run, cl) => scenario(run, cl, 'lineLeave')],
  ['silentStep', 0.3, (run, cl) => scenario(run, cl, 'silentStep')],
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
  // Enrolments that end at once, back to back on one connection: kinds
  // without a finger wait and aliases of 100 bytes and more.
  ['instantEnrols', 1, async (run, cl) => {
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    for (let i = between(cl.r, 5, 20); i > 0 && !run.stopping; i--) {
      const long = cl.r() < 0.3;
      const kind = long ? pick(cl.r, ['00', '24', '15']) : pick(cl.r, ['24', '15']);
      const alias = long ? 'L'.repeat(between(cl.r, 99, 300)) : pick(cl.r, ALIASES);
      await run.send(cl, { opt: 'fpEnroll', authType: kind, optValue: { aliasName: alias } }, { port, fresh: false });
    }
  }],
  ['otp', 1, async (run, cl) => {
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const name = cl.r() < 0.9 ? pick(cl.r, USERS) : 'n'.repeat(between(cl.r, 120, 140));
    await run.send(cl, { opt: 'otpRegisterPre', authType: kindOf(cl.r), optValue: { userName: name } }, { port, fresh: false });
    const time = pick(cl.r, [1765000000, 1765000000.25, 1.7650000005e9, 0, undefined, '1765000000', -1]);
    const tokenA = cl.r() < 0.8 ? String(between(cl.r, 1, 2 ** 30)).repeat(between(cl.r, 1, 4)) : pick(cl.r, ['', 'x1', '-5']);
    await run.send(cl, { opt: 'otpRegister', authType: kindOf(cl.r), optValue: { tokenA, currentTime: time } }, { port, fresh: false });
  }],
  // Several requests in one write on one connection.
  ['pipelined', 1, (run, cl) => {
    const docs = Array.from({ length: between(cl.r, 2, 4) }, () => {
      const opt = pick(cl.r, PIPELINED_OPS);
      return opt === 'userSetUUID' ? { opt, authType: '00', optValue: { uuid: pick(cl.r, run.state.uuids) } } : { opt, authType: kindOf(cl.r) };
    });
    return run.pipelined(cl, docs);
  }],
  // Bodies: a GET whose body is itself a whole request, chunked or not, and
  // POSTs to the endpoint; what a body carried never runs.
  ['bodies', 1, (run, cl) => {
    const marker = pick(cl.r, run.state.markers);
    const inner = `GET ${pathOf({ opt: 'userSetUUID', authType: '00', optValue: { uuid: marker } })} HTTP/1.1\r\nHost: h\r\n\r\n`;
    const outer = pathOf({ opt: 'fpGetVerifyStatus', authType: '00' });
    const own = pathOf({ opt: 'userSetUUID', authType: '00', optValue: { uuid: marker } });
    const [name, bytes] = pick(cl.r, [
      ['a GET carrying a request', `GET ${outer} HTTP/1.1\r\nHost: h\r\nContent-Length: ${inner.length}\r\n\r\n${inner}`],
      ['a chunked GET carrying a request',
        `GET ${outer} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n${inner.length.toString(16)}\r\n${inner}\r\n0\r\n\r\n`],
      ['a POST with a form body', `POST ${own} HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n`
        + `Content-Length: 9\r\n\r\nopt=x&y=1`],
      ['a POST with a JSON body', `POST /fidoUaf HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n`
        + `Content-Length: ${JSON.stringify({ opt: 'userSetUUID', authType: '00', optValue: { uuid: marker } }).length}\r\n\r\n`
        + JSON.stringify({ opt: 'userSetUUID', authType: '00', optValue: { uuid: marker } })],
    ]);
    // No route reads a body: the GETs answer their own request, a POST 404
    // (no route), or 400 for a form body (the framer refuses a body the
    // library would parse as a form).
    const expect = !bytes.startsWith('POST') ? [200] : /x-www-form-urlencoded/.test(bytes) ? [400, 404] : [404];
    return run.raw(cl, name, bytes, { carried: true, expect });
  }],
  ['refused', 1, (run, cl) => {
    const [name, make] = pick(cl.r, REFUSED);
    return run.raw(cl, name, make(pathOf({ opt: 'userSetUUID', authType: '00', optValue: { uuid: pick(cl.r, run.state.markers) } })));
  }],
  ['drop', 1, (run, cl) => {
    const full = `GET ${pathOf({ opt: 'userSetUUID', authType: '00', optValue: { uuid: pick(cl.r, run.state.markers) } })} HTTP/1.1\r\nHost: h\r\n\r\n`;
    const cut = cl.r() < 0.5 ? full.slice(0, between(cl.r, 1, full.length - 1))
      : `POST ${pathOf({ opt: 'fpCancel', authType: '00' })} HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789`;
    return run.raw(cl, 'a request cut short', cut, { drop: true });
  }],
].filter(([name]) => !SKIP.has(name));

// ---- the scenarios that pair cancels with finger operations: each asks the
// simulated user to hold still meanwhile (a user event beside a cancel
// leaves the pair unjudged), and says whether its case came about (the
// operation was still waiting when the cancel was written).

const regDoc = (run, r) => ({ opt: 'protocolProcess', authType: '00',
  optValue: JSON.stringify({ uafRequest: JSON.stringify([run.state.rp.regRequest(pick(r, USERS)).pending.msg]) }) });
const pending = (rec) => rec.answeredSeq === undefined && rec.failedSeq === undefined;
// Waits, then yields a cancel sent on a random connection form.
async function cancelNow(run, cl, { delay = true, at } = {}) {
  const r = cl.r;
  if (delay) {
    const wait = at ?? pick(r, [-1, 0, between(r, 1, 5), between(r, 5, 150)]);
    if (wait < 0) await new Promise((res) => setImmediate(res));
    else await sleep(wait);
  }
  return run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: r() < 0.4 });
}
// Sends (once no other client is alone) and hands back the record with the answer's promise: the
// record's stamps fill in as the request goes.
async function sendNow(run, cl, doc, options) {
  await run.waitSolo(cl);
  const done = run.send(cl, doc, options);
  return [run.records[run.records.length - 1], done];
}
// Until the request's last byte was handed to its socket.
async function written(rec) {
  for (let i = 0; rec.writtenSeq === undefined && rec.failedSeq === undefined && i < 2000; i++) {
    await new Promise((res) => setImmediate(res));
    if (i > 50) await sleep(5);
  }
}

// The client alone for ms, the others settled and the user still, no
// press left waiting (it would be taken at once) and the finger stored:
// a Reg sent now waits for a finger.
async function aloneBeforeReg(run, cl, ms) {
  // The others held while this is set up (it can take longer than ms),
  // then for ms.
  await run.alone(cl, ms);
  const hold = setInterval(() => run.solo(cl, ms), 200);
  try {
    await run.settled(cl);
    await run.still(500);
    await run.simLine('clear-events');
    await run.simLine('store 12 7');
  } finally {
    clearInterval(hold);
  }
  await run.alone(cl, ms);
}

// Until the mouse was asked for a finger since the simulator's log was
// cleared (the Reg then holds the device), or the Reg ended; whether it was.
async function askedForFinger(run, rec) {
  for (let t = Date.now(); pending(rec) && Date.now() - t < 10000 * SLOW; await sleep(20)) {
    if ((await run.c.d.ctl('log').catch(() => '')).includes(' f1/')) return pending(rec);
  }
  return false;
}

// A request on a fresh connection whose client will leave (lineLeave): its
// record, connection and exchange; null without a connection.
async function sendToLeave(run, cl, doc, meta) {
  const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
  const rec = { id: run.records.length, client: cl.n, port, fresh: true, op: doc.opt, kind: doc.authType, action: 'req', ...meta };
  run.records.push(rec);
  rec.connectAt = run.now();
  let conn;
  try {
    conn = await Conn.open(port);
  } catch (e) {
    Object.assign(rec, { sent: run.now(), sentSeq: stamp(), failedAt: run.now(), failedSeq: stamp(), outcome: 'error', note: String(e.message) });
    return null;
  }
  run.log(`#${rec.id} c${cl.n} ${port === HTTPS_PORT ? 'https' : 'http'} ${rec.op}/${rec.kind} sent, its client to leave (${meta.role})`);
  const bytes = `GET ${pathOf(doc)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  return { rec, conn, exchange: conn.exchange(rec, bytes, BOUND.finger, run.t0) };
}

// Its client closes the connection, or half-closes it (it still reads:
// an answer then is kept apart, as leaveAnswer, and the record stays one
// whose client left). One answered before is an answered request.
async function leaveNow(run, x, half) {
  if (x.rec.seenAt !== undefined) {
    run.settle(x.rec, await x.exchange, x.conn);
    x.conn.destroy();
    return;
  }
  if (half) {
    // Its FIN is out once the socket's writing side has finished (a TLS
    // socket first writes its close_notify).
    const socket = x.conn.socket;
    const out = new Promise((resolve) => {
      const timer = stallFreeTimer(1000, resolve);
      const done = () => { timer.clear(); resolve(); };
      socket.once('finish', done);
      socket.once('close', done);
      socket.once('error', done);
    });
    socket.end();
    await out;
  } else x.conn.destroy();
  Object.assign(x.rec, { leftAt: run.now(), outcome: 'left', half });
  run.log(`#${x.rec.id} ${x.rec.op}/${x.rec.kind} ${half ? 'half-closed' : 'closed'} at ${x.rec.leftAt} ms unanswered`);
  x.exchange.then((a) => {
    if (!half || !a || a.closed || a.timeout) return;
    const m = /^cb\((.*)\)$/s.exec(a.body);
    let code = null;
    try { code = m ? JSON.parse(m[1]).statusCode : null; } catch { /* no code */ }
    x.rec.leaveAnswer = { code, at: x.rec.seenAt };
    run.log(`#${x.rec.id} ${x.rec.op}/${x.rec.kind} read ${code} after it half-closed (${x.rec.seenAt} ms)`);
  });
}

async function pollUntilFinal(run, cl, port, most = 40) {
  let last = null;
  for (let i = 0; i < most; i++) {
    last = await run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port, fresh: false });
    if (typeof last.code === 'number' && !PROGRESS.has(last.code)) return last;
    await sleep(between(cl.r, 20, 150));
  }
  return last;
}

const SCENARIOS = {
  // What a page does at load, with nothing else on the device: five device
  // operations at once on one port wait for each other, none busy.
  async fiveAtOnce(run, cl) {
    await run.alone(cl, 3000 * SLOW);
    await run.settled(cl);
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const ops = ['getDevicesState', 'getDevicesState', 'getDeviceInfo', 'fpQuery', 'userGetUUID'];
    await Promise.all(ops.map((opt) => run.send(cl, { opt, authType: '00' }, { port, fresh: true })));
    run.solo(cl, 0);
    return true;
  },
  // Alone, after a final state: the mouse unplugged and plugged in again;
  // every poll reads that final state.
  async eventsAfterFinal(run, cl) {
    await run.alone(cl, 4000 * SLOW);
    await run.settled(cl);
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const f = await pollUntilFinal(run, cl, port, 10);
    if (!f || PROGRESS.has(f.code)) return false;
    // Not beside a cancel (its pair would go unjudged).
    const lastCancel = Math.max(0, ...run.records.filter((x) => x.op === 'fpCancel').map((x) => x.answered ?? x.failedAt ?? 0));
    await sleep(lastCancel + CANCEL_TAKES + 100 - run.now());
    await run.simLine('unplug');
    for (const line of ['', 'plug', '']) {
      if (line) await run.simLine(line);
      for (let i = 0; i < 3; i++) {
        await sleep(between(cl.r, 20, 150));
        await run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port, fresh: false });
      }
    }
    run.solo(cl, 0);
    return true;
  },
  // Refused framings and bodies, each carrying a marker.
  async refusals(run, cl) {
    for (const [name] of GENERATORS.filter(([n]) => n === 'refused' || n === 'bodies')) {
      await GENERATORS.find(([n]) => n === name)[2](run, cl);
    }
    await GENERATORS.find(([n]) => n === 'refused')[2](run, cl);
    return true;
  },
  async regThenCancel(run, cl, { at } = {}) {
    // In the opening alone: another client's move would spoil the pair.
    if (cl.opening) {
      await run.alone(cl, 3000 * SLOW);
      await run.settled(cl);
    }
    await run.still(300);
    // A finger event left queued would end the Reg at its first poll.
    await run.simLine('clear-events');
    const [rec, reg] = await sendNow(run, cl, regDoc(run, cl.r), { meta: { msgOps: 'Reg', finger: true } });
    await written(rec);
    const c = await cancelNow(run, cl, { at });
    const o = await reg;
    run.solo(cl, 0);
    return o.answeredSeq > c.sentSeq;
  },
  async cancelThenReg(run, cl) {
    // Alone for a moment: a cancel on one kept connection and at once a
    // Reg on the other port's (or a fresh one), which the user's finger
    // then ends; a cancel only if it still waits.
    await run.alone(cl, 3000 * SLOW);
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const [cancel, first] = await sendNow(run, cl, { opt: 'fpCancel', authType: '00' }, { port, fresh: false });
    // The Reg's first byte after the cancel's last: an ordered pair.
    await written(cancel);
    const reg = run.send(cl, regDoc(run, cl.r), { port: port === HTTP_PORT ? HTTPS_PORT : HTTP_PORT, fresh: cl.r() < 0.3,
      meta: { msgOps: 'Reg', finger: true } });
    let ended = false;
    reg.then(() => { ended = true; });
    await first;
    await sleep(between(cl.r, 300, 800));
    await run.press(7);
    await Promise.race([reg, sleep(3000 * SLOW)]);
    run.solo(cl, 0);
    if (!ended) await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
    return (await reg).code !== BUSY;
  },
  async pubRegCancel(run, cl) {
    await run.still(300);
    await run.simLine('clear-events');
    const [rec, pub] = await sendNow(run, cl, { opt: 'fpPubReg', authType: '00', optValue: { userName: pick(cl.r, USERS), aliasName: 'pc', isFido: 0 } },
      { meta: { finger: true } });
    await written(rec);
    await sleep(between(cl.r, 0, 150));
    const c = await cancelNow(run, cl, { delay: false });
    const o = await pub;
    return o.answeredSeq > c.sentSeq;
  },
  async enrolPollCancel(run, cl, { again } = {}) {
    await run.alone(cl, 5000 * SLOW);
    await run.settled(cl);
    await run.alone(cl, 3000 * SLOW);
    await run.still(3000 * SLOW);
    await run.simLine('clear-events');
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const s = await run.send(cl, { opt: 'fpEnroll', authType: '00', optValue: { aliasName: pick(cl.r, ALIASES) } },
      { port, fresh: false, meta: { finger: true } });
    if (s.code !== 5000) {
      // Something holds the device: a cancel, and a moment before a retry.
      await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
      await sleep(300);
      run.solo(cl, 0);
      return false;
    }
    let p = null;
    for (let i = between(cl.r, 2, 6); i > 0; i--) {
      p = await run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port, fresh: false });
      await sleep(between(cl.r, 30, 200));
    }
    // The poll right before the cancel, then the cancel.
    p = await run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port, fresh: false });
    const c = await cancelNow(run, cl, { delay: false });
    // Then, alone for a moment, at once a new enrolment or feature
    // registration: it runs (its polls read progress) until the mouse is
    // unplugged, or a second cancel ends it.
    if (again ?? cl.r() < 0.6) {
      await run.alone(cl, 3000 + 3000 * SLOW);
      const nextDoc = again === true || cl.r() < 0.7
        ? { opt: 'fpEnroll', authType: '00', optValue: { aliasName: pick(cl.r, ALIASES) } }
        : { opt: 'fpPubReg', authType: '00', optValue: { userName: pick(cl.r, USERS), aliasName: 'pa', isFido: 0 } };
      const other = port === HTTP_PORT ? HTTPS_PORT : HTTP_PORT;
      let next = run.send(cl, nextDoc, { port: other, fresh: false, meta: { finger: true } });
      // Busy while the stopped enrolment ends: again, as a page does.
      for (let i = 0; nextDoc.opt === 'fpEnroll' && (await next).code === BUSY && i < 5; i++) {
        await sleep(300);
        next = run.send(cl, nextDoc, { port: other, fresh: false, meta: { finger: true } });
      }
      await sleep(between(cl.r, 100, 400));
      const f = await pollUntilFinal(run, cl, port, 6);
      if (f && PROGRESS.has(f.code) && (again === true || cl.r() < 0.6)) {
        // Not beside the cancel (its pair would go unjudged).
        await sleep(c.answered + CANCEL_TAKES + 100 - run.now());
        await run.simLine('unplug');
        await pollUntilFinal(run, cl, port, 20);
        await run.simLine('plug');
        // The device events change nothing a poll reads.
        for (let i = 0; i < 3; i++) {
          await sleep(between(cl.r, 50, 250));
          await run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port, fresh: false });
        }
      }
      await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
      const n = await next;
      run.solo(cl, 0);
      return n.code === 5000;
    }
    await pollUntilFinal(run, cl, port);
    run.solo(cl, 0);
    return PROGRESS.has(p.code) && c.code === 5000;
  },
  async busyBehindReg(run, cl) {
    run.hush(FINGER_GUARD + 500);
    // Alone, with the finger stored just before: the Reg waits for it.
    if (cl.opening) {
      await aloneBeforeReg(run, cl, 3000 * SLOW);
      await run.c.d.ctl('clear-log');
    }
    const [regRec, reg] = await sendNow(run, cl, regDoc(run, cl.r), { meta: { msgOps: 'Reg', finger: true } });
    const pause = between(cl.r, 100, 300) * SLOW;
    // Alone, once the mouse is asked for a finger the Reg holds the device:
    // then the probe goes with a poll beside it, its reference
    // (checkBusyWait).
    // (Another client's operation would hold the device before the Reg.)
    const waiting = cl.opening && await askedForFinger(run, regRec) && !run.othersRunning(cl) && !run.othersEnrolling(cl);
    if (!waiting) await sleep(pause);
    const opt = pick(cl.r, ['fpQuery', 'getDeviceInfo', 'getDevicesState', 'userGetUUID']);
    const port = cl.r() < 0.5 ? HTTP_PORT : HTTPS_PORT;
    const [b, ref] = await Promise.all([
      run.send(cl, { opt, authType: '00' }, { port, fresh: true, meta: waiting ? { holderId: regRec.id } : {} }),
      waiting ? run.send(cl, { opt: 'fpGetVerifyStatus', authType: '00' }, { port, fresh: true }) : null,
    ]);
    if (ref) b.refId = ref.id;
    await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: cl.r() < 0.5 });
    await reg;
    run.solo(cl, 0);
    return b.code === BUSY;
  },
  // Alone: a Reg waits for a finger, 3 to 6 device operations from fresh
  // connections of either port wait in line behind it, and 50-150 ms
  // later all their clients leave, then the Reg's (each closes, or
  // half-closes and still reads). None of those in line takes the device;
  // a device operation sent then is served soon after (checkLineLeave).
  async lineLeave(run, cl) {
    if (cl.opening) await aloneBeforeReg(run, cl, 8000 * SLOW);
    else await run.alone(cl, 8000 * SLOW);
    const group = run.records.length;
    await run.c.d.ctl('clear-log').catch(() => {});
    const first = await sendToLeave(run, cl, regDoc(run, cl.r), { finger: true, msgOps: 'Reg', lineLeave: group, role: 'first' });
    if (!first) return false;
    let waiting = false;
    for (let t = 0; !waiting && first.rec.seenAt === undefined && t < 3000 * SLOW; t += 20) {
      waiting = (await run.c.d.ctl('log').catch(() => '')).includes(' f1/');
      if (!waiting) await sleep(20);
    }
    const docs = Array.from({ length: between(cl.r, 3, 6) }, () => pick(cl.r, [
      () => regDoc(run, cl.r),
      () => ({ opt: 'fpPubReg', authType: '00', optValue: { userName: pick(cl.r, USERS), aliasName: 'pq', isFido: 0 } }),
      () => ({ opt: 'fpEnroll', authType: '00', optValue: { aliasName: pick(cl.r, ALIASES) } }),
      () => ({ opt: pick(cl.r, ['getDeviceInfo', 'fpQuery', 'getDevicesState', 'userGetUUID']), authType: '00' }),
    ])());
    const queued = waiting ? (await Promise.all(docs.map((doc) => sendToLeave(run, cl, doc,
      { finger: ENROLLS.has(doc.opt) || doc.opt === 'protocolProcess', lineLeave: group, role: 'queued' })))).filter(Boolean) : [];
    await Promise.all(queued.map((x) => written(x.rec)));
    await sleep(between(cl.r, 50, 150));
    // The Reg half-closes, so that when it was stopped shows; of those in
    // line one at least, so that what it reads is judged. Those in line
    // leave first and the Reg's client once their closes are out: the
    // daemon lets the device go only after the Reg's client left, so each
    // in line had gone before it could find the device free.
    await Promise.all(queued.map((x, i) => leaveNow(run, x, i === 0 || cl.r() < 0.7)));
    await leaveNow(run, first, true);
    const leftAt = run.now();
    let next = null;
    if (queued.length) {
      do {
        next = await run.send(cl, { opt: pick(cl.r, ['getDeviceInfo', 'fpQuery', 'getDevicesState']), authType: '00' },
          { fresh: true, meta: { lineLeave: group, role: 'next' } });
      } while (next.code === BUSY && run.now() - leftAt < 2 * LEAVE_TAKES);
    }
    run.solo(cl, 0);
    // Pending for the other clients until the daemon must have let go.
    await sleep(Math.max(0, leftAt + LEAVE_TAKES - run.now()));
    for (const x of [first, ...queued]) {
      x.conn.destroy();
      if (x.rec.outcome === 'left') Object.assign(x.rec, { failedAt: x.rec.leftAt + LEAVE_TAKES, failedSeq: stamp() });
    }
    return queued.some((x) => x.rec.leaveAnswer) && next !== null && next.code !== BUSY;
  },
  // Alone: a Reg whose mouse falls silent at a step other than the finger
  // wait, at its first device opening or just after the touch (the call
  // after the match), stopped by fpCancel or by its client closing or
  // half-closing; the fault clears within half a second. The Reg answers
  // its cancel code (when it can be read), and a device operation sent
  // then is served within 3 s of the stop (checkSilentSteps).
  async silentStep(run, cl, { step = pick(cl.r, ['opening', 'match']), stopBy = pick(cl.r, ['fpCancel', 'close', 'half-close']) } = {}) {
    await aloneBeforeReg(run, cl, 15000 * SLOW);
    const group = run.records.length;
    const meta = { finger: true, msgOps: 'Reg', silentStep: group, role: 'held', step, stopBy };
    await run.c.d.ctl('clear-log').catch(() => {});
    await run.simLine(step === 'opening' ? 'fault no-reply 1000' : 'silent-after-match 1000');
    const doc = regDoc(run, cl.r);
    const held = stopBy === 'fpCancel' ? { rec: null, answer: run.send(cl, doc, { fresh: true, meta }) }
      : await sendToLeave(run, cl, doc, meta);
    if (!held) return false;
    const log = async () => (await run.c.d.ctl('log').catch(() => 'ok')).replace(/^ok ?/, '').split(' ').filter(Boolean);
    if (step === 'opening') {
      // The opening's first call waits for its answer (2 s).
      for (let t = 0; (await log()).length === 0 && t < 5000 * SLOW; t += 10) await sleep(10);
      await sleep(between(cl.r, 100, 600));
    } else {
      let asked = false;
      for (let t = 0; !asked && t < 5000 * SLOW; t += 20) {
        asked = (await log()).some((c) => c.startsWith('f1/'));
        if (!asked) await sleep(20);
      }
      if (!asked) {
        await run.simLine('clear-faults');
        return false;
      }
      await run.simLine('press 7');
      // The poll that read the match (status 00), answered; the next call is not.
      for (let t = 0; !(await log()).includes('f1/e/0/00') && t < 5000 * SLOW; t += 10) await sleep(10);
      await sleep(between(cl.r, 50, 300));
    }
    if (stopBy === 'fpCancel') await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true, meta: { silentStep: group, role: 'cancel' } });
    else await leaveNow(run, held, stopBy === 'half-close');
    const stoppedAt = run.now();
    await sleep(between(cl.r, 0, 500));
    await run.simLine('clear-faults');
    let next = null;
    do {
      next = await run.send(cl, { opt: pick(cl.r, ['getDeviceInfo', 'fpQuery', 'getDevicesState']), authType: '00' },
        { fresh: true, meta: { silentStep: group, role: 'next' } });
    } while (next.code === BUSY && run.now() - stoppedAt < 2 * LEAVE_STALLED_TAKES);
    if (stopBy === 'fpCancel') {
      await held.answer;
    } else {
      await sleep(Math.max(0, stoppedAt + LEAVE_STALLED_TAKES - run.now()));
      held.conn.destroy();
      if (held.rec.outcome === 'left') Object.assign(held.rec, { failedAt: held.rec.leftAt + LEAVE_STALLED_TAKES, failedSeq: stamp() });
    }
    run.solo(cl, 0);
    return next.code !== BUSY;
  },
  async stalledCancels(run, cl) {
    // Alone: the Reg waits for a finger when the mouse stops answering.
    if (cl.opening) await aloneBeforeReg(run, cl, 12000 * SLOW);
    const reg = run.send(cl, regDoc(run, cl.r), { meta: { msgOps: 'Reg', finger: true } });
    await sleep(between(cl.r, 200, 400));
    await run.simLine('fault no-reply 2');
    await sleep(between(cl.r, 50, 300));
    const n = between(cl.r, 7, 10);
    await Promise.all([
      ...Array.from({ length: n }, () => run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true })),
      run.send(cl, { opt: 'fpGetStatus', authType: '00' }, { port: HTTP_PORT, fresh: true }),
      run.send(cl, { opt: 'fpGetVerifyStatus', authType: '00' }, { port: HTTPS_PORT, fresh: true }),
    ]);
    const o = await reg;
    await run.simLine('clear-faults');
    run.solo(cl, 0);
    return o.code !== BUSY;
  },
  // Alone: a Reg, then an Auth of the key it registered, each ended by a
  // press of the stored finger once the mouse is asked for it
  // (checkPressAnswer). With a generator of its own: the client's choices
  // after it stay those of the table.
  async pressEnds(run, cl) {
    const me = { n: cl.n, r: mulberry32(run.seed ^ 0x9e55), kept: {} };
    const ms = 10000 * SLOW;
    await aloneBeforeReg(run, me, ms);
    run.hush(ms);
    let auth = null;
    try {
      for (const op of ['Reg', 'Auth']) {
        const keys = run.state.keys;
        if (op === 'Auth' && !keys.length) break;
        const element = op === 'Reg' ? run.state.rp.regRequest(USERS[0]) : run.state.rp.authRequest([keys[keys.length - 1]]);
        await run.c.d.ctl('clear-log').catch(() => {});
        await run.waitSolo(me);
        const answer = run.uaf(me, '00', [element]);
        const rec = run.records[run.records.length - 1];
        if (await askedForFinger(run, rec)) await run.press(7);
        const ended = await Promise.race([answer, sleep(5000 * SLOW)]);
        if (!ended) await run.send(me, { opt: 'fpCancel', authType: '00' }, { fresh: true });
        const o = await answer;
        if (op === 'Auth') auth = o;
        if (o.code !== 5000) break;
      }
    } finally {
      for (const conn of Object.values(me.kept)) conn?.destroy();
      run.solo(cl, 0);
    }
    return auth?.code === 5000;
  },
};

async function scenario(run, cl, name, options = {}) {
  run.log(`c${cl.n}: scenario ${name}`);
  // A finger to wait for (a deletion of every finger may have come).
  await run.simLine('store 12 7');
  try {
    return Boolean(await SCENARIOS[name](run, cl, options));
  } finally {
    run.hush(CANCEL_TAKES + 300);
  }
}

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
    while (!run.stopping && run.now() < run.hushUntil) await sleep(50);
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
    if (line.startsWith('press ')) await run.press(Number(line.slice(6)));
    else await run.simLine(line);
  }
}

// Client 0 opens with each scenario until its case came about (a few tries),
// so that even a short run gives every rule cases; then all pick at random.
// (The finger that ends cancelThenReg's Reg comes first: the others wait for
// the user to be still.)
const OPENING = [['refusals'], ['fiveAtOnce'], ['cancelThenReg', {}, 'cancel after'], ['cancelThenReg'], ['cancelThenReg'],
  ['busyBehindReg', {}, 'busy wait'], ['regThenCancel', { at: 0 }, 'cancel before'], ['regThenCancel', { at: 1 }],
  ['regThenCancel', { at: -1 }], ['regThenCancel'], ['enrolPollCancel', { again: false }, 'enrolment cancelled'],
  ['eventsAfterFinal'], ['enrolPollCancel', { again: true }, 'enrolment uncancelled'], ['pubRegCancel', {}, 'cancel before'],
  ['stalledCancels'], ['lineLeave', {}, 'left in line'], ['silentStep', {}, 'silent step'], ['pressEnds', {}, 'press to Auth answer']];

const OPENING_TRIES = 8;
const OPENING_AFTER = 40 * SLOW; // seconds after the run's time (not stalled) for the opening's last tries

// What the checkers judge of the requests sent so far: an opening
// scenario is tried again until the case it is for was judged (another
// client's cancel or device operation beside it can spoil it).
function judgedSoFar(run, name) {
  try {
    // Requests still running count as never ending (a case they may yet
    // spoil is not counted), so that the run's end judges it too. A case
    // set aside for a stall counts as none. Only the rule's own checker
    // runs: this holds up the group's thread, and its reading of answers.
    const own = CHECKERS.filter(([, , , cases, optional = []]) => [...cases, ...optional].includes(name)).map(([, , check]) => check);
    return run.judge(run.records.filter((x) => x.sentSeq !== undefined), own).judged[name] ?? 0;
  } catch {
    return 0;
  }
}

async function client(run, n, r) {
  const cl = { n, r, kept: {} };
  if (n === 0) {
    let opened;
    run.opening = new Promise((res) => { opened = res; });
    cl.opening = true;
    const opening = OPENING.filter(([x]) => !SKIP.has(x));
    const open = async (name, options, judged, waitOutGuard) => {
      const before = judged ? judgedSoFar(run, judged) : 0;
      // Tried again after the run's time too: a rule must have its case.
      // (Alone on the device, a try fails only by bad luck: another
      // client's move met the pair.)
      for (let t = 0; t < OPENING_TRIES && run.c.d.alive() && run.stallFree() < (run.seconds + OPENING_AFTER) * 1000; t++) {
        let done = await scenario(run, cl, name, options);
        if (done && waitOutGuard) {
          // Judged once a finger event can no longer make the pair
          // ambiguous: the others send nothing new meanwhile.
          await run.alone(cl, CANCEL_TAKES + 1000);
          await sleep(CANCEL_TAKES + 300);
        }
        done = done && (!judged || judgedSoFar(run, judged) > before);
        if (waitOutGuard) run.solo(cl, 0);
        if (done) break;
        // What held the device (an enrolment of another client) ends first.
        await run.send(cl, { opt: 'fpCancel', authType: '00' }, { fresh: true });
        await sleep(CANCEL_TAKES);
      }
    };
    try {
      for (const [name, options, judged] of opening) await open(name, options, judged, false);
      // A case judged as its scenario ended is lost when another client's
      // finger event comes within its cancel's guard just after: that
      // scenario runs again, judged only once the guard has passed.
      for (const [name, options, judged] of opening) {
        if (!judged || !run.c.d.alive() || judgedSoFar(run, judged) > 0) continue;
        run.log(`c${cl.n}: the case of "${judged}" was lost after its scenario: ${name} again`);
        run.openedAgain.push(judged);
        await open(name, options, judged, true);
      }
    } finally {
      cl.opening = false;
      opened();
    }
  }
  while (!run.stopping && run.c.d.alive()) {
    await sleep(between(r, 0, 400));
    while (run.held(cl) && !run.stopping) await sleep(20);
    // Nothing new once the run drains (a Reg begun now would hold the
    // device under a scenario that runs alone).
    if (run.stopping) break;
    const [name, , action] = weighted(r, GENERATORS, (g) => g[1]);
    run.log(`c${n}: ${name}`);
    await action(run, cl);
  }
  for (const conn of Object.values(cl.kept)) conn?.destroy();
}

// ---- the checkers: one per rule; each gives a verdict on every case -------------------
//
// A checker reads the records on one clock through a Judging and gives each
// case it judges a verdict: its rule, a key naming the case, what failed (or
// null) and the window of times the verdict rests on. A run in which the host
// stalled is judged twice (judgeRecords, below): on the clock as measured and
// on that clock with the stalls taken out (lib/stalls.mjs: what took longer
// than its bound only because nothing ran keeps its bound there). A case both
// judge alike is judged as ever. One they judge otherwise, or that only the
// measured clock has, was decided by a stall: it is set aside, reported with
// the stalls of its window, and neither passes nor fails the run. A verdict
// also sets itself aside where a timer of the daemon, which runs on through a
// stall, can have run out because this process was stalled (a kept
// connection's idle time, a TLS handshake's deadline).

class Judging {
  constructor({ sim = [], state = {}, stalls = [], measured = stalls } = {}) {
    Object.assign(this, { sim, state, stalls, measured });
    this.cases = new Map();
    this.notes = {}; // counts of kinds of cases, for the figures
  }

  // served: the request whose serving thread's waits for a CPU may explain
  // a late verdict (by default the record the key names).
  verdict(rule, key, failure, window, aside = null, served = undefined) {
    this.cases.set(`${rule}\u0000${key}`, { rule, key, failure: failure || null, window, aside, served });
  }

  note(name, n = 1) { this.notes[name] = (this.notes[name] || 0) + n; }

  // Stalled milliseconds within [from, to] on this clock (none on the clock
  // without the stalls): the host's and this process's lateness, not the
  // daemon's waits for a CPU (they delay what it writes, not what this
  // process reads or when the daemon's timers run out).
  stalledWithin(from, to) {
    return stalledWithin(this.stalls.filter(([, , what]) => !WAITS.has(what)), from, to);
  }

  // What was measured within [from, to] on the records' own clock (the
  // same on both clocks), with the waits of the thread that served x: for
  // a rule that takes it into account itself.
  measuredWithin(from, to, x) { return explainedWithin(this.measured, from, to, x?.servedBy ?? null).ms; }
}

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

// When a request's wait can have begun on the daemon, as the client saw
// it: its sending; on a fresh TLS connection, not before the daemon ended
// the handshake; for a pipelined request behind another, once the one
// before it was served (the daemon serves a connection's requests one
// after another): the clock of that one, plus the time it took, but no
// more than it was promised. A device operation is promised its bound; a
// poll, a cancel or checkConnect is answered at once, so a batch of those
// shares the one slack of the first.
function clockOf(recs) {
  const byId = new Map(recs.map((x) => [x.id, x]));
  const known = new Map();
  const clock = (x) => {
    if (known.has(x.id)) return known.get(x.id);
    const prev = x.afterId === undefined ? null : byId.get(x.afterId);
    let after = x.sent;
    if (prev) {
      const c = clock(prev);
      after = c + (LOCKED.has(prev.op) ? Math.min(Math.max(0, end(prev) - c), BOUND.locked) : 0);
    }
    const t = Math.max(x.sent, after, x.tlsReady ?? x.sent);
    known.set(x.id, t);
    return t;
  };
  return clock;
}
const clockWhat = (x, clock) => (x.afterId !== undefined
  ? `its place behind #${x.afterId} (${clock(x)} ms; pipelined, sent ${x.sent} ms)`
  : x.tlsReady !== undefined ? `its handshake's end (${x.tlsReady} ms; sent ${x.sent} ms)` : 'its sending');

// A reused connection closed unanswered: whether the daemon's idle clock
// can have run out. It started when the daemon wrote the last answer, read
// here at idleFrom, or earlier by a stall before that reading (never before
// that request's sending); it runs on through a stall of this process.
function idleRanOut(j, x) {
  if (!x.reused || x.idleFrom === undefined) return null;
  const idle = (x.written ?? x.sent) - x.idleFrom + j.stalledWithin(x.idleFromEarliest, x.idleFrom);
  return idle >= IDLE_CLOSE - 250 ? `the daemon's idle clock can have reached ${idle} ms through a stall` : null;
}

// A new connection the daemon closed (or that failed) before its request
// was answered: whether its deadline for the handshake and the request,
// counted from the accept, can have run out through the stalls of the host
// and of this process since the connection was begun (the daemon's clock
// runs on through them).
function deadlineRanOut(j, x) {
  if (x.reused) return null;
  const from = x.connectAt ?? x.sent;
  const stalled = j.stalledWithin(from, end(x));
  return stalled >= HANDSHAKE_DEADLINE / 2 ? `stalled ${Math.round(stalled)} ms of the daemon's ${HANDSHAKE_DEADLINE} ms for a new `
    + `connection's handshake and request, from ${from} ms` : null;
}

// Every request is answered within its bound; refused framings answer
// 400/413/414 and close; a request cut short is never answered; a request
// carried in a body is answered as its carrier.
function checkAnswered(j, recs) {
  const clock = clockOf(recs);
  for (const x of recs) {
    const v = (failure, window = [x.sent, end(x)], aside = null) => j.verdict('answers', x.id, failure, window, aside);
    if (x.action === 'drop') {
      v(x.received ? `${at(x)}: a request cut short was answered: ${x.received.slice(0, 120)}` : null);
    } else if (x.outcome === 'closed' && x.action === 'req') {
      if (mostInFlight(recs, x.port, x.sent, end(x), null) >= QUEUED_REQUESTS) v(null);
      else {
        v(`${at(x)}: closed unanswered at ${x.failedAt} ms${x.reused ? ` (a kept connection, its last answer read at ${x.idleFrom} ms)`
          : x.connectAt !== undefined ? ` (a new connection, opened from ${x.connectAt} ms)` : ''}`,
        [x.idleFromEarliest ?? x.connectAt ?? x.sent, end(x)], idleRanOut(j, x) ?? deadlineRanOut(j, x));
      }
    } else if (x.outcome === 'left') {
      v(null); // its client went away unanswered (Run.leave): nothing to read
    } else if (x.outcome === 'timeout') {
      // The client waited its bound of time that was not stalled.
      const waited = x.failedAt - x.sent;
      v(waited >= (x.bound ?? 0) - 50 ? `${at(x)}: no answer within its bound (${waited} ms)` : null);
    } else if (x.outcome !== 'answer') {
      v(`${at(x)}: ${x.outcome} ${x.note || ''}`, [x.connectAt ?? x.sent, end(x)], deadlineRanOut(j, x));
    } else if (x.action === 'refused') {
      if (![400, 413, 414].includes(x.http)) v(`${at(x)}: refused framing answered HTTP ${x.http}: ${x.body.slice(0, 120)}`);
      else if (x.closedAfter === null && x.closeWaitTo - x.closeWaitFrom >= REFUSAL_CLOSES - 50) {
        v(`${at(x)}: refused framing answered ${x.http} but the connection stayed open`, [x.closeWaitFrom, x.closeWaitTo]);
      } else v(null, [x.closeWaitFrom ?? x.sent, x.closeWaitTo ?? end(x)]);
    } else if (x.action === 'carried') {
      if (!x.http) v(`${at(x)}: no HTTP answer`);
      else if (x.expect && !x.expect.includes(x.http)) {
        v(`${at(x)}: ${x.op} answered HTTP ${x.http}, not ${x.expect.join(' or ')}: ${x.body.slice(0, 120)}`);
      } else if (x.expect?.includes(200) && !/^cb\(.*\)$/s.test(x.body)) v(`${at(x)}: ${x.op}: not a JSONP answer: ${x.body.slice(0, 120)}`);
      else v(null);
    } else if (x.http !== 200 || !/^cb\(.*\)$/s.test(x.body) || x.code === undefined) {
      v(`${at(x)}: not a JSONP answer: ${x.http} ${x.body.slice(0, 120)}`);
    } else if (x.rpError) {
      v(`${at(x)}: the UAF response fails the relying party's check: ${x.rpError}`);
    } else if (FREE.has(x.op)) {
      const took = x.answered - clock(x);
      const bound = x.op === 'fpCancel' ? BOUND.cancel : BOUND.quick;
      v(took > bound ? `${at(x)}: ${x.op} answered ${took} ms after ${clockWhat(x, clock)} (bound ${bound} ms)` : null,
        [clock(x), x.answered]);
    } else if (LOCKED.has(x.op) && !x.finger && !x.pipelined && x.answered - x.sent > BOUND.locked
      && !mouseStalls(j.sim).some(([a, b]) => a <= x.answered && b >= x.sent)) {
      v(`${at(x)}: answered ${x.code} only ${x.answered - x.sent} ms after it was sent, the mouse answering throughout `
        + `(bound ${BOUND.locked} ms)`);
    } else {
      v(null);
    }
  }
}

// What was sent only in requests that must never run (refused framings,
// requests cut short, bodies, POSTs) is never read back.
function checkMarkers(j, recs) {
  const markers = j.state.markers ?? [];
  for (const x of recs) {
    if (x.op !== 'userGetUUID' || x.code !== 5000) continue;
    const text = JSON.stringify(x.answer?.uafResponse ?? '');
    const m = markers.find((k) => text.includes(k));
    j.verdict('markers', x.id, m ? `${at(x)}: userGetUUID read back ${m}, sent only in requests that must never run` : null, [x.sent, x.answered]);
  }
}

// A device operation of a kind the daemon knows that was not refused before
// it took the dispatch lock.
const ranOnDevice = (x) => x.action === 'req' && LOCKED.has(x.op) && KINDS.includes(x.kind) && typeof x.code === 'number'
  && x.code !== BUSY && x.code !== 5099;
// A device operation that shows the device was taken: answered its cancel
// code it may have been stopped while in line, never reaching the device.
const CANCEL_CODES = new Set([RESULT.CANCELLED, RESULT.ENROLL_CANCELLED]);
const tookDevice = (x) => ranOnDevice(x) && !CANCEL_CODES.has(x.code);

// The mouse's periods without answers: from a no-reply fault to the next
// clear-faults, and on for the USB double's guard: an exchange begun while
// the mouse was silent (a cancel sent to it, which holds the cancels of
// the next operations) waits that long for its answer.
const EXCHANGE_GUARD_MS = 5000;
function mouseStalls(sim = []) {
  return sim.filter(([, line]) => /^(fault no-reply|silent-after-match)/.test(line)).map(([t]) => {
    const cleared = sim.find(([u, line]) => u >= t && /^clear-faults/.test(line));
    return [t, cleared ? cleared[0] + EXCHANGE_GUARD_MS : Infinity];
  });
}

// How long after its client left a finger request may still hold the
// device: the daemon stops it as a cancel would within 1 s; when the mouse
// did not answer meanwhile, within the 3 s in which the library lets go of
// a silent mouse.
function leaveHold(x, sim) {
  return mouseStalls(sim).some(([a, b]) => a <= x.leftAt + LEAVE_TAKES && b >= x.sent) ? LEAVE_STALLED_TAKES : LEAVE_TAKES;
}

// Windows in which a user-waiting holder may have the device: the finger
// operations while they run (one whose client left, until its leaveHold
// after it left), an enrolment until a device operation sent after its
// start ran (or the library's time-out).
function userWaitWindows(recs, sim = []) {
  const ran = recs.filter((x) => tookDevice(x) && !ENROLLS.has(x.op));
  const cancels = recs.filter((c) => c.op === 'fpCancel' && MOUSE.has(c.kind) && c.code === 5000)
    .sort((a, b) => a.sentSeq - b.sentSeq);
  // The daemon holds the device for an fpPubAuth as for a finger wait
  // whatever its kind (it runs on the mouse), also while it decodes the
  // features it was sent.
  const waits = (x) => x.finger || (x.op === 'fpPubAuth' && x.action === 'req' && KINDS.includes(x.kind) && x.code !== 5099);
  const windows = [];
  for (const x of recs) {
    if (!waits(x) || x.code === BUSY) continue;
    if (x.op === 'fpEnroll') {
      if (x.code !== 5000) continue;
      const proof = ran.find((y) => y.sentSeq > x.answeredSeq);
      // A cancel sent after its start stops it: it has let go of the device
      // once that cancel has taken effect.
      const cancel = cancels.find((c) => c.sentSeq > x.answeredSeq);
      windows.push({ x, from: x.sent, to: Math.min(proof ? proof.answered : Infinity, x.answered + BOUND.finger,
        cancel ? cancel.answered + CANCEL_TAKES : Infinity) });
    } else if (x.outcome === 'left') {
      windows.push({ x, from: x.sent, to: x.leftAt + leaveHold(x, sim) });
    } else {
      windows.push({ x, from: x.sent, to: end(x) });
    }
  }
  return windows;
}

// 5015 only behind a user-waiting holder, within its bound after the
// holder can have taken the device or the request's clock started, whichever
// is later; after the 5 s line when no such holder had the device for the
// whole of that bound (it would have answered sooner); or with the
// listener's lock-waiting workers all taken.
function checkBusy(j, recs) {
  const clock = clockOf(recs);
  const windows = userWaitWindows(recs, j.sim);
  const locked = recs.filter((y) => y.action === 'req' && LOCKED.has(y.op) && y.code !== BUSY);
  // The latest moment a holder can have taken the device: its sending, or
  // the end of the device operations that may have reached the daemon
  // before it (written before it, or with writes overlapping its own).
  const took = (w) => Math.max(w.from, ...locked.filter((y) => y !== w.x && !before(w.x, y) && end(y) >= w.from).map(end));
  for (const x of recs) {
    if (x.code !== BUSY) continue;
    const start = clock(x);
    const behind = windows.filter((w) => w.x !== x && w.from <= x.answered && w.to >= x.sent);
    const window = [Math.min(start, ...behind.map((w) => w.from)), x.answered];
    const v = (failure) => j.verdict('busy', x.id, failure, window);
    const explained = behind.filter((w) => x.answered - Math.max(start, took(w)) <= BUSY_AFTER);
    if (explained.length && explained.every((w) => w.x.outcome === 'left')) j.note('busy behind a client that left');
    if (explained.length) { v(null); continue; }
    const inFlight = mostInFlight(recs, x.port, x.sent, x.answered, x, (y) => y.action === 'req' && LOCKED.has(y.op));
    if (inFlight >= WORKER_SLOTS) { v(null); continue; }
    // The line's limit, unless a user-waiting holder had the device for a
    // whole bound from the moment this request's wait behind it began.
    // (An enrolment's window may outlast it: not counted here.)
    const held = behind.find((w) => w.x.op !== 'fpEnroll' && w.to >= Math.max(start, took(w)) + BUSY_AFTER);
    if (x.answered - start >= QUEUE_WAIT - 500 && !held) { v(null); continue; }
    v(`${at(x)}: 5015 after ${x.answered - start} ms from ${clockWhat(x, clock)} with ${behind.length
      ? `user-waiting holders only (${behind.map((w) => `#${w.x.id} took the device by ${took(w)} ms, held to ${w.to} ms`).join(', ')}; `
        + `bound ${BUSY_AFTER} ms after the later of that and this request's clock)`
      : 'no user-waiting holder'}, no full line, ${inFlight} device operations in flight on the port`);
  }
}

// The half second behind a holder waiting for the user, where the README
// promises it: a device operation sent while a Reg already waited for a
// finger (the opening's busyBehindReg), beside a poll sent with it on a
// connection of the same kind (its reference, refId), which is answered at
// once. The daemon's wait lies between two bounds:
// - at least the probe's time less the reference's (the way in and out
//   they share): a measured delay of the probe's way beyond its
//   reference's (on the clock without the stalls) sets a longer one aside;
// - at most the probe's time less what of the reference's time no measured
//   delay explains (a reference slow for a measured reason, such as the
//   daemon's threads waiting for a CPU, need not have slowed the probe):
//   shorter, it fails on any clock.
function checkBusyWait(j, recs) {
  const byId = new Map(recs.map((x) => [x.id, x]));
  // Judged only behind that one holder, which no cancel ended meanwhile: a
  // new holder starts the half second again.
  const others = userWaitWindows(recs, j.sim);
  const cancels = recs.filter((c) => c.op === 'fpCancel' && MOUSE.has(c.kind) && c.code === 5000);
  for (const x of recs) {
    const ref = x.refId === undefined ? null : byId.get(x.refId);
    if (!ref || x.code !== BUSY || ref.outcome !== 'answer' || typeof ref.code !== 'number') continue;
    if (others.some((w) => w.x.id !== x.holderId && w.from <= x.answered && w.to >= x.sent)
      || cancels.some((c) => c.sentSeq < x.answeredSeq && endSeq(c) > x.sentSeq)) continue;
    // An answer this process saw in its lateness came at the start of it at
    // the earliest (answered) or when seen (answeredLatest): each bound
    // takes the end that favours the daemon.
    const least = (x.answered - x.sent) - ((ref.answeredLatest ?? ref.answered) - ref.sent);
    const [r, rr] = [x.raw ?? x, ref.raw ?? ref];
    const explained = Math.min(rr.answered - rr.sent, j.measuredWithin(rr.sent, rr.answered, rr));
    const most = (r.answered - r.sent) - (rr.answered - rr.sent - explained);
    const failure = most < BUSY_WAIT - BUSY_WAIT_DRIFT ? `at most ${most} ms (${r.answered - r.sent} ms against ${rr.answered - rr.sent} ms, `
      + `${Math.round(explained)} ms of which measured delays)`
      : least > BUSY_WAIT + BUSY_WAIT_DRIFT ? `${least} ms later than #${ref.id} ${ref.op} sent with it (${x.answered - x.sent} ms against `
        + `${(ref.answeredLatest ?? ref.answered) - ref.sent} ms)` : null;
    j.verdict('busy wait', x.id, failure ? `${at(x)}: 5015 ${failure} behind #${x.holderId}, which waited for a finger: the daemon `
      + `waits ${BUSY_WAIT} ms (${BUSY_WAIT_DRIFT} ms either way allowed)` : null,
    [Math.min(x.sent, ref.sent), Math.max(x.answered, ref.answered)]);
  }
}

// The operations the daemon runs on the mouse whatever "authType" names
// (the kind only passes the classification): the OTP exchange and
// fpPubAuth.
const ANY_KIND = new Set(['otpRegisterPre', 'otpRegister', 'fpPubAuth']);
// A device operation that reaches the mouse if it runs: of a mouse kind,
// or of the operations above. Every one opens the device, which the library
// starts again from 5111.
const onMouse = (x) => LOCKED.has(x.op) && (MOUSE.has(x.kind) || ANY_KIND.has(x.op));

// Operations that may set fpGetStatus: a device operation on the mouse, any
// enrolment or feature operation. (Plugging the mouse in opens no device
// for a page.)
function stateSetters(recs) {
  return recs.filter((x) => x.action === 'req' && x.code !== BUSY && (onMouse(x) || ENROLLS.has(x.op)));
}

const statusReads = (recs) => recs.filter((x) => x.op === 'fpGetStatus' && KINDS.includes(x.kind) && x.kind !== '10'
  && typeof x.code === 'number' && x.code !== 5099)
  .sort((a, b) => a.answeredSeq - b.answeredSeq);

// fpGetStatus changes only when a device operation could have set it: never
// from a final state back to a progress state, nor to another final state,
// with no such operation in flight (inclusive) since the final state was
// read. A final state is known from a read, or from an enrolment whose end
// an operation off the mouse proved (it ran, so the enrolment had let go)
// with nothing that sets the state between. Device events (unplug, plug)
// are no such operation.
function checkStatus(j, recs) {
  const setters = stateSetters(recs);
  const reads = statusReads(recs);
  const points = reads.filter((x) => !PROGRESS.has(x.code))
    .map((f) => ({ at: f.answeredSeq, since: f.sent, code: f.code, what: `final ${f.code} read by #${f.id}` }));
  const starts = recs.filter((x) => x.op === 'fpEnroll' && MOUSE.has(x.kind) && x.code === 5000).sort((a, b) => a.answeredSeq - b.answeredSeq);
  for (const y of recs) {
    if (!tookDevice(y) || onMouse(y) || ENROLLS.has(y.op)) continue;
    const s = starts.filter((e) => e.answeredSeq < y.sentSeq).pop();
    if (!s || setters.some((d) => d !== s && overlaps(d, s.answered, y.answered))) continue;
    points.push({ at: y.answeredSeq, since: s.answered, what: `the end of enrolment #${s.id}, proved by #${y.id}` });
  }
  for (const p of reads) {
    let strictest = null;
    for (const pt of points) if (pt.at < p.sentSeq && (!strictest || pt.since > strictest.since)) strictest = pt;
    if (!strictest || (!PROGRESS.has(p.code) && strictest.code === undefined)) continue;
    const v = (failure) => j.verdict('status', p.id, failure, [strictest.since, p.answered]);
    if (setters.some((d) => overlaps(d, strictest.since, p.answered))) v(null);
    else if (PROGRESS.has(p.code)) v(`${at(p)}: fpGetStatus read progress ${p.code} after ${strictest.what}, no device operation since`);
    else if (p.code !== strictest.code) v(`${at(p)}: fpGetStatus read ${p.code} after ${strictest.what}, no device operation since`);
    else v(null);
  }
}

// A cancel stops exactly the finger operations whose bytes reached the
// daemon before its own, on any connection: one written after an
// operation's last byte and before its answer must stop it; one whose last
// byte was written before an operation's first must not. Pairs whose
// writes overlap are not ordered and not judged; nor are pairs with a user
// event from shortly before the cancel until it must have taken effect, an
// unplugged mouse, or a finger wait near its time-out.
function checkCancel(j, recs) {
  const cancels = recs.filter((x) => x.op === 'fpCancel' && x.action === 'req');
  const real = cancels.filter((x) => MOUSE.has(x.kind) && x.code === 5000);
  // Events that can end a finger wait (plugging in and clearing faults cannot).
  const userNear = (from, to) => j.sim.some(([t, line]) => t >= from && t <= to && !QUIET_LINES.test(line));
  // A finger event waits in the mouse's queue until an operation polls for
  // it: one sent while nothing polled can end a later finger wait at its
  // first poll, long after it was sent. Until the queue was cleared it may
  // still be there; it can explain an end other than the cancel's (never
  // the cancel's own) until the cancel took effect.
  const sim = [...j.sim].sort((x, y) => x[0] - y[0]);
  const queuedAt = (at) => {
    let queued = false;
    for (const [t, line] of sim) {
      if (t >= at) break;
      if (line === 'clear-events') queued = false;
      else if (FINGER_EVENT.test(line)) queued = true;
    }
    return queued;
  };
  const unplugged = [];
  for (const [t, line] of j.sim) {
    if (line === 'unplug') unplugged.push({ sent: t, answered: Infinity });
    else if (line === 'plug' && unplugged.length) unplugged[unplugged.length - 1].answered = Math.min(unplugged[unplugged.length - 1].answered, t);
  }
  const metUnplug = (from, to) => unplugged.some((u) => overlaps(u, from, to));
  // An fpPubReg that joined a running enrolment answers 5000 at once without
  // a uafResponse: it waited for no finger, and a cancel has nothing of its
  // own to stop.
  const fingerOps = recs.filter((x) => x.finger && x.op !== 'fpEnroll' && x.outcome === 'answer' && x.code !== BUSY && !x.pipelined
    && !joinedPubReg(x));
  const guarded = (o, k) => userNear(k.sent - FINGER_GUARD, k.answered + CANCEL_TAKES) || metUnplug(o.sent, o.answered)
    || k.sent - o.sent > LIBRARY_FINGER_WAIT - 2000;
  // A message the daemon may take for a deregistration may have waited in
  // line past the cancel and then run without a finger wait.
  const deregFirst = (o) => o.msgOps?.startsWith('Dereg');
  for (const o of fingerOps) {
    // Before: the cancel written after the operation's bytes, while it had
    // no answer.
    const k = real.find((c) => before(o, c) && o.answeredSeq > c.sentSeq && !guarded(o, c));
    const missed = k && STOPPED_WRONG(o) && !(deregFirst(o) && o.code === 5000);
    // A queued event ends the wait at its first poll: not an end long after
    // the cancel took effect.
    if (k && !(missed && queuedAt(k.sent - FINGER_GUARD) && o.answered <= k.answered + CANCEL_TAKES)) {
      j.verdict('cancel before', o.id, missed
        ? `${at(o)}${o.msgOps ? ` [${o.msgOps}]` : ''}: written by ${o.written} ms, before the cancel #${k.id} (sent ${k.sent} ms, `
          + `answered ${k.answered} ms, ${port(k)}${k.fresh ? ' fresh' : ''}), yet answered ${o.code} at ${o.answered} ms` : null,
      [Math.min(o.sent, k.sent - FINGER_GUARD), Math.max(o.answered, k.answered + CANCEL_TAKES)]);
    }
    // After: ended cancelled, every cancel written wholly before it.
    if (cancels.some((c) => !before(c, o) && c.sentSeq < o.answeredSeq)) continue;
    if (cancels.some((c) => before(c, o) && c.sent >= o.sent - 1000)) j.note('cancel just before');
    const last = cancels.filter((c) => before(c, o)).pop();
    j.verdict('cancel after', o.id, o.code === CANCELLED || o.code === ENROLL_CANCELLED
      ? `${at(o)}${o.msgOps ? ` [${o.msgOps}]` : ''}: answered ${o.code} at ${o.answered} ms, yet every cancel was written `
        + `before its first byte${last ? ` (the last #${last.id}, ${port(last)}${last.fresh ? ' fresh' : ''}, sent ${last.sent} ms)` : ''}` : null,
    [o.sent, o.answered]);
  }
  // Enrolments: judged by the first final state read after the cancel, or
  // after the fpEnroll's answer when no cancel was written after its bytes.
  const reads = statusReads(recs);
  const setters = stateSetters(recs);
  for (const s of recs.filter((x) => x.op === 'fpEnroll' && MOUSE.has(x.kind) && x.code === 5000 && !x.pipelined)) {
    const firstFinal = (afterSeq) => reads.find((f) => f.sentSeq > afterSeq && !PROGRESS.has(f.code));
    // By this process's order: a setter sent after the read was seen
    // cannot have made it.
    const quiet = (from, to) => !setters.some((d) => d !== s && d.sentSeq <= to.answeredSeq && endSeq(d) >= from.answeredSeq);
    for (const c of real) {
      if (!before(s, c)) continue;
      // Waiting for a finger at the cancel: a progress read just before it
      // and after the fpEnroll's answer, no final state read between.
      const p = reads.filter((x) => x.sentSeq > s.answeredSeq && x.answeredSeq < c.sentSeq).pop();
      if (!p || !PROGRESS.has(p.code) || p.answered < c.sent - 1000 * SLOW) continue;
      const f0 = firstFinal(c.answeredSeq);
      // Still in progress once the cancel must have taken effect: judged
      // by that read, later while the mouse did not answer.
      const takes = mouseStalls(j.sim).some(([a, b]) => a <= c.answered + CANCEL_TAKES && b >= s.sent) ? CANCEL_STALLED_TAKES : CANCEL_TAKES;
      const late = reads.find((x) => x.sentSeq > c.answeredSeq && x.sent > c.answered + takes && PROGRESS.has(x.code)
        && (!f0 || x.answeredSeq < f0.answeredSeq));
      const f = late ?? f0;
      if (!f || userNear(p.sent - FINGER_GUARD, c.answered + takes) || metUnplug(s.sent, f.answered)
        || c.sent - s.sent > LIBRARY_FINGER_WAIT - 5000 || !quiet(s, f)) continue;
      let failure = null;
      if (late) {
        failure = `enrolment ${at(s)}: running at the cancel #${c.id} (progress ${p.code} read by #${p.id}), still ${late.code} `
          + `${late.sent - c.answered} ms after the cancel's answer (#${late.id}; bound ${takes} ms)`;
      } else if (f.code !== ENROLL_CANCELLED) {
        // Its first poll after the cancel may have taken a queued event.
        if (queuedAt(p.sent - FINGER_GUARD)) continue;
        failure = `enrolment ${at(s)}: running at the cancel #${c.id} (progress ${p.code} read by #${p.id}), yet the next final state `
          + `was ${f.code} (#${f.id} at ${f.answered} ms)`;
      }
      j.verdict('enrolment cancelled', s.id, failure, [Math.min(s.sent, p.sent - FINGER_GUARD), Math.max(f.answered, c.answered + takes)]);
      break;
    }
    const f = firstFinal(s.answeredSeq);
    if (!f || cancels.some((c) => !before(c, s) && c.sentSeq < f.answeredSeq) || !quiet(s, f)) continue;
    if (cancels.some((c) => before(c, s) && c.sent >= s.sent - 1000)) j.note('enrolment just after a cancel');
    j.verdict('enrolment uncancelled', s.id, f.code === ENROLL_CANCELLED
      ? `enrolment ${at(s)}: ended ${ENROLL_CANCELLED} (#${f.id} at ${f.answered} ms), yet every cancel was written before its first byte` : null,
    [s.sent, f.answered]);
  }
}

// Requests in line behind a Reg's finger wait whose clients then left, just
// before the Reg's (the lineLeave scenario): none takes the device, so one
// that half-closed reads 5015; and the device operation sent after the closes
// (again while it reads 5015) is served within LEAVE_TAKES of them, as a
// finger request whose client left lets the device go, or of the end of
// another client's device operation sent before the closes (in line with
// them, it may rightly take the device first; an enrolment holds it
// until it is shown to have ended); unserved, judged only when that end
// came before the last try. Judged when the
// Reg was stopped by its client's leaving (it read its cancel code a
// moment after it half-closed: not an end that came before), with no user
// event from shortly before it was sent.
function checkLineLeave(j, recs) {
  const groups = new Map();
  for (const x of recs) {
    if (x.lineLeave === undefined) continue;
    if (!groups.has(x.lineLeave)) groups.set(x.lineLeave, []);
    groups.get(x.lineLeave).push(x);
  }
  const userNear = (from, to) => j.sim.some(([t, line]) => t >= from && t <= to && !QUIET_LINES.test(line));
  for (const xs of groups.values()) {
    const first = xs.find((x) => x.role === 'first');
    const queued = xs.filter((x) => x.role === 'queued' && x.outcome === 'left');
    const tries = xs.filter((x) => x.role === 'next');
    const stopped = first?.leaveAnswer;
    // Its cancel code read at once after the close may be a cancel's of
    // another client, answered before the close; with no such cancel it
    // was the leave's, however soon it came.
    const cancelledBefore = () => recs.some((c) => c.op === 'fpCancel' && c.lineLeave === undefined
      && c.sent <= first.leftAt && end(c) >= first.sent);
    if (first?.outcome !== 'left' || !queued.length || !stopped || !STOPPED.has(stopped.code)
      || (stopped.at < first.leftAt + STOPPED_AFTER_LEAVE && cancelledBefore())) continue;
    const leftAt = Math.max(first.leftAt, ...queued.map((x) => x.leftAt));
    const served = tries.find((x) => x.outcome === 'answer' && x.code !== BUSY);
    if (userNear(first.sent - FINGER_GUARD, served ? served.answered : end(tries[tries.length - 1] ?? first))) continue;
    // One whose client left after the Reg's may have found the device
    // free before it went: not judged.
    for (const x of queued.filter((y) => y.leaveAnswer && y.leftAt <= first.leftAt)) {
      j.verdict('left in line', x.id, x.leaveAnswer.code !== BUSY
        ? `${at(x)}: in line behind #${first.id}, its client half-closed at ${x.leftAt} ms; yet it read `
          + `${x.leaveAnswer.code} at ${x.leaveAnswer.at} ms: it took the device` : null,
      [x.sent, x.leaveAnswer.at]);
    }
    if (!tries.length) continue;
    const last = end(tries[tries.length - 1]);
    // Another client's, sent before the closes and still running then.
    const holds = new Map(userWaitWindows(recs, j.sim).map((w) => [w.x.id, w.to]));
    const holdEnd = (y) => holds.get(y.id) ?? end(y);
    const ahead = recs.filter((y) => y.lineLeave === undefined && y.action === 'req' && LOCKED.has(y.op) && y.code !== BUSY
      && y.sent <= leftAt && !before(tries[0], y) && holdEnd(y) >= leftAt);
    // Nor before the first try was sent: the group may send it late.
    const from = Math.max(leftAt, tries[0].sent, ...ahead.map(holdEnd));
    // Held past every try, unserved: nothing to judge.
    if (!served && from >= last) continue;
    const bound = leaveHold(first, j.sim);
    j.verdict('served after the leave', first.id, !served || served.answered - from > bound
      ? `${at(tries[0])}: sent as the clients of #${first.id} and ${queued.length} in line behind it left (the last at `
        + `${leftAt} ms${ahead.length ? `; ${ahead.map((y) => `#${y.id}`).join(', ')} of other clients, before them, until ${from} ms` : ''}); `
        + `${served ? `served ${served.code} only at ${served.answered} ms` : 'not served'} after ${tries.length} `
        + `tries (${tries.map((x) => x.code ?? x.outcome).join(',')}; bound ${bound} ms after the closes or what went before them)` : null,
    [Math.min(leftAt, ...ahead.map((y) => y.sent)), served ? served.answered : last], null, served ?? tries[tries.length - 1]);
  }
}

const STOPPED = new Set([CANCELLED, ENROLL_CANCELLED]);

// A Reg whose mouse fell silent at its opening or just after the touch,
// stopped by a cancel or its client's leaving (silentStep): the cancel
// code when the Reg's answer can be read (a cancel, a half-close), and a
// device operation served within LEAVE_STALLED_TAKES of the stop (the
// library lets go of a silent mouse within 3 s of a cancel; the fault is
// cleared within half a second of the stop). The case is set aside when
// the mouse was unplugged meanwhile.
const STOPPED_AFTER_CANCEL = 100; // ms: a Reg's answer read this long after its cancel's came after the cancel
function checkSilentSteps(j, recs) {
  const groups = new Map();
  for (const x of recs) {
    if (x.silentStep === undefined) continue;
    if (!groups.has(x.silentStep)) groups.set(x.silentStep, []);
    groups.get(x.silentStep).push(x);
  }
  for (const xs of groups.values()) {
    const held = xs.find((x) => x.role === 'held');
    const cancel = xs.find((x) => x.role === 'cancel');
    const tries = xs.filter((x) => x.role === 'next');
    if (!held || !tries.length) continue;
    const stoppedAt = held.stopBy === 'fpCancel' ? cancel?.sent : held.leftAt;
    if (stoppedAt === undefined) continue;
    const served = tries.find((x) => x.outcome === 'answer' && x.code !== BUSY);
    const last = end(tries[tries.length - 1]);
    if (j.sim.some(([t, line]) => t >= held.sent && t <= last && /^(unplug|plug)/.test(line))) continue;
    // A Reg that ended before its stop reached the daemon answers what it
    // met: its answer is judged only when read well after the cancel's.
    const stoppedFirst = held.stopBy === 'fpCancel'
      ? cancel?.answered !== undefined && held.answered !== undefined && held.answered - cancel.answered >= STOPPED_AFTER_CANCEL
      : held.stopBy !== 'half-close' || (held.leaveAnswer && held.leaveAnswer.at >= held.leftAt + STOPPED_AFTER_LEAVE);
    const code = !stoppedFirst ? undefined : held.stopBy === 'fpCancel' ? held.code
      : held.stopBy === 'half-close' ? held.leaveAnswer?.code : undefined;
    const from = Math.max(stoppedAt, tries[0].sent);
    const took = served ? served.answered - from : null;
    j.note(`silent ${held.step === 'opening' ? 'at the opening' : 'after the match'}, ${held.stopBy}: `
      + `${code ?? 'unread'}, next page ${took ?? 'unserved'} ms`);
    if (code !== undefined && code !== null) {
      j.verdict('silent step', `${held.id} code`, STOPPED.has(code) ? null
        : `${at(held)}: its mouse silent ${held.step === 'opening' ? 'at its opening' : 'after the match'}, stopped by `
          + `${held.stopBy} at ${stoppedAt} ms; it answered ${code}, not its cancel code`, [held.sent, end(held)]);
    }
    j.verdict('silent step', held.id, !served || took > LEAVE_STALLED_TAKES
      ? `${at(held)}: its mouse silent ${held.step === 'opening' ? 'at its opening' : 'after the match'}, stopped by `
        + `${held.stopBy} at ${stoppedAt} ms; the next page ${served ? `served only ${took} ms after` : 'not served'} `
        + `(${tries.map((x) => x.code ?? x.outcome).join(',')}; bound ${LEAVE_STALLED_TAKES} ms)` : null,
    [stoppedAt, served ? served.answered : last], null, served ?? tries[tries.length - 1]);
  }
}

// A request's serving thread sleeps while it waits: a finger operation's
// worker while the library's call waits for the finger on a thread of its
// own, a 5015's behind a finger wait or in the line, a poll's or a
// cancel's. One answered a second or more after its sending whose serving
// thread was on a CPU for more than SLEEPS_ON_CPU of that time beyond its
// steps' SLEEPS_STEPS_MS kept a CPU busy by itself (a wait that spins;
// a correct worker wakes every 20 ms to look at its client, for some
// microseconds). servingCpu: the serving thread's time on a CPU from the
// sending to the reading (the monitor's readings of 1 ms or more; what a
// stall took from the window is no CPU time).
const SLEEPS_FROM_MS = 1000;
const SLEEPS_ON_CPU = 0.02;
// Measured under AddressSanitizer (Debug): 4-55 ms in 1-2.5 s.
const SLEEPS_STEPS_MS = /Sanitizer/.test(process.env.E2E_BUILD_KIND || '') ? 90 * SLOW : 30;
const onlyWaits = (x) => x.finger || x.code === BUSY || FREE.has(x.op);
function checkSleeps(j, recs) {
  for (const x of recs) {
    if (x.servingCpu === undefined || x.answered === undefined || !onlyWaits(x)) continue;
    const took = x.answered - x.sent;
    if (took < SLEEPS_FROM_MS) continue;
    j.verdict('serving thread sleeps', x.id, x.servingCpu > SLEEPS_ON_CPU * took + SLEEPS_STEPS_MS
      ? `${at(x)}: answered ${x.code ?? x.outcome} after ${took} ms, its serving thread ${x.servedBy} on a CPU ${x.servingCpu} ms `
        + `of them (${Math.round(100 * x.servingCpu / took)}%; at most ${Math.round(100 * SLEEPS_ON_CPU)}% and ${SLEEPS_STEPS_MS} ms): it `
        + 'kept a CPU busy while it waited' : null, [x.sent, x.answered]);
  }
}

// A press of the stored finger that ends a Reg's or an Auth's finger wait
// is answered within PRESS_ANSWERS of the press: after the match the
// authenticator signs and the daemon writes the answer, nothing waits.
// Judged where the press is surely what ended that wait (Run.press): the
// mouse's last command was a poll that read "waiting", nothing queued,
// just before it; that request, a single Reg or Auth of a mouse kind sent
// before then and answered 5000, was the only user-waiting holder from
// then to the press; no finger event came between the press and its
// answer.
// A correct daemon, pinned to 2 CPUs beside two busy loops, answered in
// 4-46 ms (release) and 35-75 ms (AddressSanitizer): 1 s leaves more than
// ten times that for a loaded runner, and a daemon that waits a second
// after the match is red.
const PRESS_ANSWERS = 1000 * SLOW;
const PRESS_ENDS = new Set(['Reg', 'Auth']);
const fingerEvents = (sim) => sim.filter(([, line]) => FINGER_EVENT.test(line));
function pressesAnswered(recs, sim) {
  const windows = userWaitWindows(recs, sim);
  const events = fingerEvents(sim);
  const cases = [];
  for (const [p, line, seq, note] of events) {
    if (!note?.waiting || !/^press \d+$/.test(line)) continue;
    const looked = p - note.lookedBefore;
    const holders = windows.filter((w) => w.from <= p && w.to >= looked);
    const x = holders.length === 1 ? holders[0].x : null;
    if (!x || x.op !== 'protocolProcess' || !PRESS_ENDS.has(x.msgOps) || !MOUSE.has(x.kind) || x.pipelined
      || x.outcome !== 'answer' || x.code !== 5000 || x.sent > looked || x.answeredSeq < seq
      || events.some(([, , s]) => s > seq && s < x.answeredSeq)) continue;
    cases.push({ x, p, took: x.answered - p });
  }
  return cases;
}
function checkPressAnswer(j, recs) {
  for (const { x, p, took } of pressesAnswered(recs, j.sim)) {
    j.verdict(`press to ${x.msgOps} answer`, x.id, took > PRESS_ANSWERS
      ? `${at(x)} [${x.msgOps}]: waiting for the finger pressed at ${p} ms, answered ${x.code} only ${took} ms after the press `
        + `(bound ${PRESS_ANSWERS} ms)` : null, [p, x.answered]);
  }
}

const joinedPubReg = (x) => x.op === 'fpPubReg' && x.code === 5000 && !x.answer?.uafResponse;

// Codes of a finger operation that was not stopped: a finger wait that ran
// its course or failed; a refusal met before any finger wait (5018, ...) may
// still come.
const STOPPED_WRONG = (o) => [5000, 5001, 5012, 5013, 5014, 5017, 5023].includes(o.code);

// [name for E2E_STRESS_SKIP, rule, checker, the cases it must judge each run]
const ALL_CHECKERS = [
  ['answers', 'every request answered within its bound, refusals as documented', checkAnswered, ['answers']],
  ['markers', 'what a request that must not run carried is never read back', checkMarkers, ['markers']],
  ['busy', '5015 only with a reason, within its bound', checkBusy, ['busy']],
  ['busywait', '5015 half a second behind an operation waiting for a finger', checkBusyWait, ['busy wait']],
  ['status', 'fpGetStatus changes only by a device operation', checkStatus, ['status']],
  ['cancel', 'a cancel stops what reached the daemon before it and nothing after',
    checkCancel, ['cancel before', 'cancel after', 'enrolment cancelled', 'enrolment uncancelled']],
  ['line', 'a request whose client left while it waited in line never takes the device', checkLineLeave,
    ['left in line', 'served after the leave']],
  ['silent', 'a mouse silent at an opening or after the match never holds the device past 3 s of a cancel or a leave',
    checkSilentSteps, ['silent step']],
  // Judged only where an answer's serving thread is known (answer_tap.c).
  ['sleeps', 'a request\'s serving thread sleeps while it waits', checkSleeps, []],
  // Judged where a press surely ended the wait: a run without one says so.
  ['press', 'a press that ends a Reg\'s or an Auth\'s finger wait is answered within its bound', checkPressAnswer, [],
    ['press to Reg answer', 'press to Auth answer']],
];
const CHECKERS = ALL_CHECKERS.filter(([name]) => !SKIP.has(name));

// A record's times on the clock without the stalls (clockWithout): those
// stamped when this process did something, those when it saw something
// (not before the request's sending), and a left request's end, its hold
// after the leave.
const DID = ['sent', 'connectAt', 'leftAt', 'idleFromEarliest', 'closeWaitTo'];
const SAW = ['written', 'answered', 'seenAt', 'tlsReady', 'idleFrom', 'closeWaitFrom'];
function shifted(recs, clock) {
  return recs.map((x) => {
    const y = { ...x };
    for (const f of DID) if (typeof x[f] === 'number') y[f] = clock.did(x[f]);
    for (const f of SAW) if (typeof x[f] === 'number') y[f] = clock.saw(x[f], f === 'idleFrom' ? x.idleFromEarliest : x.sent);
    if (x.leaveAnswer) y.leaveAnswer = { ...x.leaveAnswer, at: clock.saw(x.leaveAnswer.at, x.sent) };
    // Seen in a lateness of this process, an answer came between its start
    // and the seeing: both ends for a rule bounded on both sides.
    if (typeof x.answered === 'number') y.answeredLatest = clock.did(x.answered);
    y.raw = x;
    if (typeof x.failedAt === 'number') {
      y.failedAt = x.outcome === 'left' ? y.leftAt + (x.failedAt - x.leftAt)
        : x.outcome === 'timeout' || x.action === 'drop' ? clock.did(x.failedAt) : clock.saw(x.failedAt, x.sent);
    }
    return y;
  });
}

// Judges records (and the user's events) with the checkers, on the clock as
// measured and, when the host stalled, on the clock without the stalls
// ([from, to, what] in the records' milliseconds). Gives the violations,
// the cases each rule judged and set aside, and a line for each case set
// aside with its stalls. only: the checkers' functions to run (all).
function judgeRecords(recs, { sim = [], state = {}, stalls = [] } = {}, only = null) {
  const result = { violations: [], judged: {}, setAside: {}, asides: [], notes: {} };
  // Clocks: without the stalls of the host and this process's lateness;
  // and for a failure, without those and the part of the waits for a CPU
  // that other processes explain (othersPart) of the one thread of the
  // daemon that served its request (servedBy, from answer_tap.c), within
  // the failure's window. The waits come in every run, a few milliseconds
  // each: they only make things later, so they set aside a failure they
  // explain, never a pass or a case a threshold of order let in or out. A
  // failure whose serving thread is not known is not set aside for waits.
  const take = (list) => {
    if (!list.length) return null;
    const clock = clockWithout(list);
    return { recs: shifted(recs, clock), sim: sim.map(([t, ...rest]) => [clock.did(t), ...rest]) };
  };
  const base = stalls.filter(([, , what]) => !WAITS.has(what));
  const without = take(base);
  const threads = daemonThreads(stalls);
  const byId = new Map(recs.map((x) => [x.id, x]));
  const servedBy = (c) => (c.served ?? byId.get(Number.parseInt(String(c.key), 10)))?.servedBy;
  // Its serving thread's waits in its window, as far as other processes made them.
  const servingWaits = (c) => {
    const [from, to] = c.window ?? [-Infinity, Infinity];
    return (threads.get(servedBy(c)) ?? []).map(othersPart).map(([a, b, ...rest]) => [Math.max(a, from), Math.min(b, to), ...rest])
      .filter(([a, b]) => b > a);
  };
  for (const [, rule, check] of ALL_CHECKERS.filter(([, , f]) => (only ? only.includes(f) : CHECKERS.some(([, , g]) => g === f)))) {
    const measured = new Judging({ sim, state, stalls });
    check(measured, recs);
    const judgedOn = (clock) => {
      if (!clock) return null;
      const j = new Judging({ sim: clock.sim, state, measured: stalls });
      check(j, clock.recs);
      return j;
    };
    const other = judgedOn(without);
    // Whether a failing case passes without its serving thread's waits: { tid, ms } or null.
    const passesWithoutWaits = (key, c) => {
      const mine = servingWaits(c);
      if (!mine.length) return null;
      const jw = judgedOn(take([...base, ...mine]));
      const cw = jw?.cases.get(key);
      return cw && !cw.failure ? { tid: servedBy(c), ms: stalledWithin(mine, -Infinity, Infinity) } : null;
    };
    for (const [name, n] of Object.entries(measured.notes)) result.notes[name] = (result.notes[name] || 0) + n;
    for (const [key, c] of measured.cases) {
      const o = other ? other.cases.get(key) : c;
      const split = !o ? 'no case without the stalls'
        : Boolean(o.failure) !== Boolean(c.failure) ? `${c.failure ? 'fails' : 'passes'} as measured, ${o.failure ? 'fails' : 'passes'} without the stalls`
          : null;
      const w = c.failure && !split && !c.aside ? passesWithoutWaits(key, c) : null;
      const decided = split ?? (w ? `fails as measured, passes without the ${Math.round(w.ms)} ms of the waits for a CPU of its serving `
        + `thread ${w.tid} in its window that other processes' CPU use explains` : null);
      const aside = c.aside ?? decided;
      if (!aside) {
        result.judged[c.rule] = (result.judged[c.rule] || 0) + 1;
        if (c.failure) result.violations.push(`${rule}: ${c.failure}`);
        continue;
      }
      result.setAside[c.rule] = (result.setAside[c.rule] || 0) + 1;
      const [from, to] = c.window ?? [-Infinity, Infinity];
      const near = describeStalls(stalls.filter(([a, b]) => a <= to && b >= from)
        .map(([a, b, what, ...rest]) => (WAITS.has(what) ? [Math.max(a, from), Math.min(b, to), what, ...rest] : [a, b, what, ...rest])));
      result.asides.push(`${c.rule}: ${c.failure ?? `case ${c.key} passed`} [set aside: ${aside}; stalls in its window `
        + `${near.join(', ') || 'none'}]`);
    }
  }
  return result;
}

// ---- a seed's run ------------------------------------------------------------------

const SANITIZER_WORDS = ['ERROR: AddressSanitizer', 'runtime error:', 'ThreadSanitizer', 'LeakSanitizer'];
const FD_SLACK = 2;
const TASK_SLACK = 2;
function resources(c) {
  const pid = c.d.proc.pid;
  const fds = fs.readdirSync(`/proc/${pid}/fd`);
  // What the descriptors are, by kind: socket, pipe, anon_inode, or a path.
  const kinds = {};
  for (const fd of fds) {
    let what = '?';
    try { what = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/:\[\d+\]$/, '').replace(/^\/dev\/bus\/usb\/.*/, 'usb'); } catch { /* gone */ }
    kinds[what] = (kinds[what] || 0) + 1;
  }
  const logs = Object.entries(kinds).filter(([k]) => LOG_FILE.test(k)).reduce((n, [, v]) => n + v, 0);
  return { fds: fds.length, logs, tasks: fs.readdirSync(`/proc/${pid}/task`).length,
    kinds: Object.entries(kinds).map(([k, v]) => `${k}:${v}`).join(' ') };
}

// A thread opens the daily log at its first line and keeps it: a worker
// that first logs during the run adds one. So the log's descriptors may
// grow up to one a thread; everything else is counted by itself.
const LOG_FILE = /\/fidoUaf\/logs\//;
function resourcesGrew(base, now) {
  const others = (x) => x.fds - x.logs;
  return others(now) > others(base) + FD_SLACK || now.logs > Math.max(base.logs, now.tasks) || now.tasks > base.tasks + TASK_SLACK;
}

async function runSeed(c, state, seed, seconds) {
  // A daemon of its own for each seed, ended by SIGTERM after it.
  if (!c.d.alive()) await c.d.start();
  watch?.watchPid(c.d.proc.pid, DAEMON_WAIT);
  await c.d.ctl('store 12 7');
  // A fresh simulated authenticator: its keys and counters start again.
  state.keys.length = 0;
  state.rp = new RelyingParty({ appID: APP_ID, tmpDir: c.work });
  // Its checks of the answers, off the group's thread (lib/rp_worker.mjs).
  state.checks?.end();
  state.checks = new RelyingPartyChecks({ appID: APP_ID, tmpDir: c.work });
  const run = new Run(c, state, seed, seconds);
  const warm = { n: 'warm', r: mulberry32(seed), kept: {} };
  // Every worker of both ports serves once (a thread opens its log file
  // on its first line), and the device is opened.
  for (let round = 0; round < 3; round++) {
    await Promise.all([HTTP_PORT, HTTPS_PORT].flatMap((port) => Array.from({ length: 12 },
      () => run.send(warm, { opt: 'fpGetVerifyStatus', authType: '00' }, { port, fresh: true }))));
  }
  for (const port of [HTTP_PORT, HTTPS_PORT]) await run.send(warm, { opt: 'getDevicesState', authType: '00' }, { port, fresh: true });
  await run.send(warm, { opt: 'userSetUUID', authType: '00', optValue: { uuid: state.uuids[0] } }, { port: HTTP_PORT, fresh: true });
  await sleep(300);
  const base = c.d.alive() ? resources(c) : null;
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
  // The opening's scenarios end on their own (a cancel now would spoil
  // their pairs).
  await Promise.race([run.opening, sleepStallFree(60000 * SLOW)]);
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
  await run.send(drain, { opt: 'userGetUUID', authType: '00' }, { port: HTTP_PORT, fresh: true });
  const recs = run.records;
  const violations = [];
  if (!c.d.alive()) violations.push(`the daemon ended: ${JSON.stringify(c.d.exit)}`);
  else if (free?.code !== 5000) violations.push(`after the run getDevicesState answered ${free?.code ?? free?.outcome}`);
  // Descriptors and threads after the drain, against the count before the
  // run (connections still closing may take a moment).
  if (c.d.alive() && base) {
    let now = resources(c);
    await waitStallFree(10000 * SLOW, () => {
      now = resources(c);
      return !resourcesGrew(base, now);
    });
    run.count('resources');
    run.resources = `descriptors ${base.fds} -> ${now.fds} (of the log ${base.logs} -> ${now.logs}), threads ${base.tasks} -> ${now.tasks}`;
    if (resourcesGrew(base, now)) {
      violations.push(`descriptors and threads bounded: after the drain ${run.resources} (slack ${FD_SLACK} descriptors besides `
        + `the log's, at most one of those a thread, ${TASK_SLACK} threads; before: ${base.kinds}; after: ${now.kinds})`);
    }
  }
  if (watch?.problem) violations.push(`the host's stalls: ${watch.problem}`);
  if (run.soloClashes.length) {
    violations.push(`one scenario alone at a time (the group's own rule): ${run.soloClashes.length} clients made alone while `
      + `another was: ${run.soloClashes.slice(0, 5).join('; ')}`);
  }
  // What the monitor read until now is out before the records are judged.
  await watch?.settled();
  const served = assignServingThreads(recs, c.answerTap, c.d.proc?.pid, run.t0);
  // How long each request's serving thread was on a CPU while it was served.
  for (const x of recs) {
    const mine = x.servedBy === undefined ? null : watch?.cpu.get(x.servedBy);
    if (mine) x.servingCpu = Math.round(ranWithin(mine, x.sent + run.t0, x.seenAt + run.t0));
    else if (x.servedBy !== undefined && watch) x.servingCpu = 0;
  }
  const judged = run.judge(recs);
  violations.push(...judged.violations);
  // A rule must judge a case each run; one whose cases were all set aside
  // for stalls has judged none, and says so without failing.
  const { noneJudged, violations: without } = rulesWithoutCases(CHECKERS, judged);
  violations.push(...without);
  // The daemon ends on SIGTERM as on any normal end, so a leak checker
  // speaks, and nothing is reported. A Reg is left waiting for a finger:
  // the stop cancels it (lib/stop.mjs).
  let dailyLog = null;
  if (c.d.alive()) {
    try { dailyLog = c.d.logSinceStart(); } catch { /* kept only for a red seed's folder */ }
    try { c.finalChecks(); } catch (e) { violations.push(`after the run: ${e.message}`); }
    // In some seeds the mouse stops answering before the signal: the stop
    // must not wait for it.
    const ending = mulberry32(seed ^ 0x570b);
    const stop = await stopWithRegWaiting(c, state.rp, { silent: ending() < 0.35, quietMs: between(ending, 100, 600), watch });
    const exit = stop.exit;
    c.figures.push(`seed ${seed}: ${stop.text}`);
    const late = stopLateForStalls(run, stop);
    violations.push(...stop.violations.filter((v) => v !== late?.violation));
    if (late) judged.asides.push(late.text);
    run.count('stop');
    const out = c.d.output();
    const report = SANITIZER_WORDS.find((w) => out.includes(w));
    run.count('exit');
    if (report) violations.push(`the daemon's end: a report:\n${out.slice(Math.max(0, out.indexOf(report) - 200), out.indexOf(report) + 3000)}`);
    else if (exit?.code !== 0) violations.push(`the daemon's end on SIGTERM: ${JSON.stringify(exit)}`);
  }
  const counts = {};
  for (const x of recs) counts[x.code ?? x.outcome ?? x.action] = (counts[x.code ?? x.outcome ?? x.action] || 0) + 1;
  const stalls = run.stalls();
  const rules = [...new Set([...Object.keys(judged.judged), ...Object.keys(judged.setAside)])];
  const summary = `seed ${seed} (${process.env.E2E_BUILD_KIND || 'unknown'}): ${recs.length} requests in ${Math.round(run.now() / 1000)} s, `
    + `${run.sim.length} user events; answers ${Object.entries(counts).map(([k, v]) => `${k}:${v}`).join(' ')}; `
    + `${run.resources ?? 'resources not counted'}; judged: `
    + [...rules.map((k) => `${k} ${judged.judged[k] ?? 0}${judged.setAside[k] ? ` (${judged.setAside[k]} set aside)` : ''}`),
      ...Object.entries({ ...judged.notes, ...run.judged }).map(([k, v]) => `${k} ${v}`)].join(', ')
    + `; busy waits beside their reference ${busyWaits(recs).join(', ') || 'none'} ms`
    + `; stalls: ${stallFigure(stalls.filter(isHost), `of the host${watch && !watch.realTime ? ' (not real-time: none set aside)' : ''}`)}, `
    + `${stallFigure(stalls.filter(([, , what]) => what === OWN), 'of this process')}`
    + `; CPU waits: ${waitFigure(stalls, DAEMON_WAIT, 'the daemon')}, ${waitFigure(stalls, OWN_WAIT, 'this process')}`
    + `; serving thread known for ${served.known} of ${served.answered} answers${c.answerTap ? '' : ' (no answer tap: E2E_ANSWER_TAP_LIB unset)'}`
    + `; press to answer ${pressesAnswered(recs, run.sim).map(({ x, took }) => `${x.msgOps} ${took}`).join(', ') || 'none'} ms`
    + (run.openedAgain.length ? `; opened again for: ${run.openedAgain.join(', ')}` : '');
  c.figures.push(summary);
  for (const line of noneJudged) c.figures.push(`seed ${seed}: none judged: ${line}`);
  for (const line of judged.asides) c.figures.push(`seed ${seed}: set aside for a stall: ${line}`);
  if (process.env.E2E_STRESS_DUMP) {
    fs.mkdirSync(process.env.E2E_STRESS_DUMP, { recursive: true });
    fs.writeFileSync(`${process.env.E2E_STRESS_DUMP}/stress-${seed}.json`, JSON.stringify({ records: recs, sim: run.sim, events: run.events,
      stalls }));
  }
  if (violations.length) {
    // The events around the first violations (by the time of the request
    // named), then the last ones.
    const show = (list) => list.map(([t, text]) => `${String(t).padStart(7)} ms ${text}`).join('\n');
    const around = [...new Set(violations.slice(0, 3).map((v) => Number(/sent (\d+) ms/.exec(v)?.[1] ?? run.now())))]
      .map((t) => `events around ${t} ms:\n${show(run.events.filter(([e]) => e >= t - 2500 && e <= t + 1500).slice(-100))}`);
    const text = `seed ${seed} (replay: E2E_STRESS_SEED=${seed}): ${violations.length} violations\n`
      + `${violations.slice(0, 20).join('\n')}\n${stallsText(stalls, judged.asides)}\n${summary}\n${around.join('\n')}\n`
      + `last events:\n${show(run.events.slice(-LOG_SHOWN))}`;
    throw new Error(`${text}\nthis seed's daemon output, records and events: ${keepRed(c, seed, text, run, dailyLog)}`);
  }
}

// The rules that judged no case: a violation (a rule must judge one each
// run), or, when its cases were all set aside for stalls, a line saying so.
function rulesWithoutCases(rules, judged) {
  const noneJudged = [];
  const violations = [];
  for (const [, rule, , cases, optional = []] of rules) {
    for (const name of cases) {
      if (judged.judged[name]) continue;
      if (judged.setAside[name]) noneJudged.push(`${rule}: no case of "${name}" judged (${judged.setAside[name]} set aside for stalls)`);
      else violations.push(`${rule}: no case of "${name}" judged in this run`);
    }
    // Cases a run may lack: said, not failed.
    for (const name of optional) {
      if (judged.judged[name]) continue;
      noneJudged.push(`${rule}: no case of "${name}" judged${judged.setAside[name] ? ` (${judged.setAside[name]} set aside for stalls)`
        : ' in this run'}`);
    }
  }
  return { noneJudged, violations };
}

// Which thread of the daemon wrote each answer (answer_tap.c, in the file
// tap): a request answered gets the thread that wrote the answer on its
// connection (the daemon's port and the client's) between its sending and
// its reading; the one of its place for pipelined requests. { known,
// answered } counts them.
function assignServingThreads(recs, tap, pid, t0) {
  let text = '';
  try { text = tap ? fs.readFileSync(tap, 'latin1') : ''; } catch { /* no answer noted yet */ }
  const byConn = new Map();
  for (const line of text.split('\n')) {
    const m = /^answer (\d+) (\d+) (\d+) (\d+) (\d+)$/.exec(line);
    if (!m || Number(m[1]) !== pid) continue;
    const conn = `${m[3]}:${m[4]}`;
    if (!byConn.has(conn)) byConn.set(conn, []);
    byConn.get(conn).push([Number(m[5]) - t0, Number(m[2])]);
  }
  let known = 0;
  let answered = 0;
  for (const x of recs) {
    if (x.seenAt === undefined || x.localPort === undefined) continue;
    answered++;
    // Whole milliseconds on both sides: one either way.
    const within = (byConn.get(`${x.port}:${x.localPort}`) ?? []).filter(([t]) => t >= x.sent - 1 && t <= x.seenAt + 1)
      .sort((a, b) => a[0] - b[0]);
    const mine = x.pipelined ? within[x.place] : within[within.length - 1];
    if (mine) {
      x.servedBy = mine[1];
      known++;
    }
  }
  return { known, answered };
}

// The stress group's daemon notes who wrote each answer (answer_tap.c) in
// the group's folder; without E2E_ANSWER_TAP_LIB it does not, and no late
// verdict is set aside for the daemon's waits for a CPU.
export function stressDaemonEnv(c) {
  const lib = process.env.E2E_ANSWER_TAP_LIB;
  if (!lib) return {};
  c.answerTap = path.join(c.work, 'answers.tap');
  const asan = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ''}verify_asan_link_order=0`;
  return { LD_PRELOAD: lib, E2E_ANSWER_TAP: c.answerTap, ASAN_OPTIONS: asan };
}

// The daemon's waits before a 5015 measured beside their references (checkBusyWait).
function busyWaits(recs) {
  const byId = new Map(recs.map((x) => [x.id, x]));
  return recs.filter((x) => x.refId !== undefined && x.code === BUSY && byId.get(x.refId)?.outcome === 'answer')
    .map((x) => (x.answered - x.sent) - (byId.get(x.refId).answered - byId.get(x.refId).sent));
}

// A process's waits for a CPU in the run (the daemon's threads, this
// process's main thread): all its threads' waits together, the most of
// one thread, and the most one thread waited in one second.
function waitFigure(stalls, what, whose) {
  const mine = stalls.filter(([, , w]) => w === what);
  if (!mine.length) return `${whose} none${watch && !watch.waitsMeasured ? ' (unmeasured)' : ''}`;
  const byThread = [...daemonThreads(mine.map(([a, b, , tid]) => [a, b, DAEMON_WAIT, tid])).values()];
  const each = byThread.map((list) => stalledWithin(list, -Infinity, Infinity));
  const second = Math.max(...byThread.map(mostInASecond));
  return `${whose} ${Math.round(each.reduce((ms, t) => ms + t, 0))} ms in ${each.length} threads (one thread at most `
    + `${Math.round(Math.max(...each))} ms, ${Math.round(second)} ms in one second)`;
}

// The most of the stalls within one second.
function mostInASecond(list) {
  const spans = union(list);
  let [most, inWindow, first] = [0, 0, 0];
  for (const [a, b] of spans) {
    inWindow += b - a;
    while (spans[first][1] <= b - 1000) inWindow -= spans[first][1] - spans[first++][0];
    const cut = Math.max(0, b - 1000 - spans[first][0]);
    most = Math.max(most, inWindow - cut);
  }
  return most;
}

const stallFigure = (list, whose) => `${list.length} ${whose}${list.length
  ? ` (${union(list).reduce((ms, [a, b]) => ms + b - a, 0)} ms, the longest ${Math.max(...list.map(([a, b]) => b - a))} ms)` : ''}`;

// What a red run says of the host beside its violations: every stall
// measured, and the verdicts set aside for them.
function stallsText(stalls, asides) {
  const all = describeStalls(stalls);
  const list = all.slice(0, 40).join('; ');
  return `${watch ? watch.describe() : 'stalls not measured'}: ${stalls.length ? `${all.length} in this run: ${list}`
    + `${all.length > 40 ? '; ...' : ''}` : 'none in this run'}`
    + `${asides.length ? `\nset aside for them (${asides.length}):\n${asides.slice(0, 20).join('\n')}` : ''}`;
}

// The stop's exit time is a timing verdict of its own (lib/stop.mjs): set
// aside when the stalls around the exit are as long as its lateness. Its
// window is the stop's own (timing: absolute milliseconds), or the last
// moments before the stop returned.
function stopLateForStalls(run, stop) {
  const late = stop.violations.find((v) => /the exit (came|after SIGTERM)/.test(v));
  let window = null;
  if (stop.timing) {
    const { ms, bound, from } = stop.timing;
    window = { ms, bound, from: from - run.t0, to: from - run.t0 + ms };
  } else {
    const times = /exit (\d+) ms after SIGTERM.*\(bound (\d+) ms \+ (\d+) ms margin\)/.exec(stop.text);
    if (times) {
      const [ms, bound, margin] = times.slice(1).map(Number);
      window = { ms, bound: bound + margin, from: run.now() - ms - 2000, to: run.now() };
    }
  }
  if (!late || !window) return null;
  const stalled = explainedWithin(run.stalls(), window.from, window.to).ms;
  if (window.ms - stalled >= window.bound) return null;
  return { violation: late, text: `the stop: ${late} [set aside: stalled ${stalled} ms around the exit]` };
}

// A red seed's daemon output (the next seed's daemon writes over it), its
// daily log, its records and events and what was printed, in a folder of
// its own under the group's work folder (kept when the group fails).
function keepRed(c, seed, text, run, dailyLog) {
  const dir = path.join(c.work, `red-seed-${seed}`);
  try {
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(c.d.outFile, path.join(dir, 'uafhostd.out'));
    if (dailyLog !== null) fs.writeFileSync(path.join(dir, 'daily.log'), dailyLog);
    fs.writeFileSync(path.join(dir, 'violations.txt'), `${text}\nall events:\n`
      + run.events.map(([t, e]) => `${String(t).padStart(7)} ms ${e}`).join('\n'));
    fs.writeFileSync(path.join(dir, `stress-${seed}.json`), JSON.stringify({ records: run.records, sim: run.sim, events: run.events,
      stalls: run.stalls() }));
    return dir;
  } catch (e) {
    return `not kept (${e.message})`;
  }
}

// The group's time kept back for its last checks and the daemon's end;
// a seed is not begun with less time left than the longest one took, or this.
const GROUP_MARGIN_MS = 30000;
const SEED_AT_LEAST_MS = 60000;

export function stressGroup() {
  const seed = Number(process.env.E2E_STRESS_SEED || crypto.randomInt(1, 2 ** 31));
  console.log(`stress: seed ${seed} (replay with E2E_STRESS_SEED=${seed})${SKIP.size ? `; skipped: ${[...SKIP]}` : ''}`);
  let state = null;
  const setup = async (c) => {
    if (state) return state;
    // The host's stalls are measured from the start to the end of the group.
    watch = new StallWatch();
    process.once('exit', () => watch.stop());
    const uuids = Array.from({ length: 3 }, () => `stress-${crypto.randomUUID()}`);
    c.secrets.push(...uuids);
    // Sent only in requests that must never run: never read back.
    const markers = Array.from({ length: 3 }, () => `never-${crypto.randomUUID()}`);
    state = { rp: new RelyingParty({ appID: APP_ID, tmpDir: c.work }), keys: [], uuids, markers };
    return state;
  };
  const rows = process.env.E2E_STRESS_SEED ? [] : FIXED_SEEDS;
  // The printed seed first, then the fixed ones while the group's time
  // allows: a slow runner's seeds take minutes each, and the group's own
  // hard stop (E2E_GROUP_TIMEOUT_MS) is no verdict on the daemon. A fixed
  // seed left out says so and judges nothing.
  const runs = [[seed, MAIN_SECONDS], ...rows.map((s) => [s, ROW_SECONDS])];
  const started = Date.now();
  const budget = Number(process.env.E2E_GROUP_TIMEOUT_MS || 0) - GROUP_MARGIN_MS;
  let longest = SEED_AT_LEAST_MS;
  return runs.map(([s, seconds], i) => [`random operations, seed ${s}, ${seconds} s`, async (c) => {
    const t = Date.now();
    try {
      if (i > 0 && budget > 0 && Date.now() - started + longest > budget) {
        c.figures.push(`seed ${s} not run: ${Math.round((budget - (Date.now() - started)) / 1000)} s left of the group's `
          + `${Math.round(budget / 1000)} s, and a seed took up to ${Math.round(longest / 1000)} s here`
          + `${watch ? ` (${watch.describe()}: ${describeStalls(watch.measured().filter(isHost), started).join(', ') || 'no stall of the host'})` : ''}`);
        return;
      }
      await runSeed(c, await setup(c), s, seconds);
    } finally {
      longest = Math.max(longest, Date.now() - t);
      if (i === runs.length - 1) {
        if (!c.d.alive()) await c.d.start();
        watch?.stop();
        state?.checks?.end();
      }
    }
  }]);
}

// For the checker's own test (stress_selftest.mjs) on hand-made records.
export const checkers = { checkAnswered, checkMarkers, checkBusy, checkBusyWait, checkStatus, checkCancel, checkLineLeave,
  mostInFlight, resourcesGrew, judgeRecords, daemonIdleFrom, assignServingThreads, rulesWithoutCases, checkSleeps, checkPressAnswer };
