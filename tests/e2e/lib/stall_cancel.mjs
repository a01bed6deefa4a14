// Stall-group rows of the cancel: a cancel answers at once whatever the
// mouse does, a cancel or a page's leaving never waits for a mouse that
// stopped answering, and a new enrolment sent right after a cancel never
// joins the enrolment that cancel stopped. Run by run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Daemon, HTTP_PORT, HTTPS_PORT, sleep, waitFor } from './daemon.mjs';
import { RelyingParty } from './rp.mjs';
import { registerFeature } from './stall_feature.mjs';

const HTTP_BASE = `http://127.0.0.1:${HTTP_PORT}`;
const HTTPS_BASE = `https://127.0.0.1:${HTTPS_PORT}`;
const OK = 5000;
const CANCELLED = 5002;
const NO_DEVICE = 5011;
const BUSY = 5015;
const VERIFYING = 5701;
const ENROLL_CANCELLED = 5101;
const ENROLL_PROGRESS = new Set([5104, 5105, 5106, 5111, 5112, 5113, 5114, 5115]);
const STEP_MS = 60000;
const FINGER = 7; // the user's enrolled finger on the simulated mouse
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); }),
  ]);
}

async function timed(promise, t0) {
  const value = await promise;
  return { value, ms: Date.now() - t0 };
}

const count = (map, key) => map.set(key, (map.get(key) || 0) + 1);
const show = (map) => [...map].map(([k, n]) => `${n}x ${k}`).join(', ');

// The daemon's threads on one CPU with a busy loop pinned beside it, for
// the time of fn; both undone after.
async function onOneBusyCpu(pid, fn) {
  // The last CPU the daemon may run on ("pid N's current affinity list: 0-3,6").
  const before = execFileSync('taskset', ['-c', '-p', String(pid)], { encoding: 'latin1' }).trim().split(' ').pop();
  const cpu = Number(before.split(/[,-]/).pop());
  const spinner = spawn('taskset', ['-c', String(cpu), process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' });
  try {
    execFileSync('taskset', ['-a', '-p', '-c', String(cpu), String(pid)], { stdio: 'ignore' });
    return await fn(`the daemon on CPU ${cpu} beside a busy loop`);
  } finally {
    spinner.kill('SIGKILL');
    execFileSync('taskset', ['-a', '-c', '-p', before, String(pid)], { stdio: 'ignore' });
  }
}

// How long the polls after a new enrolment's start read progress only.
const LASTING_MS = 600;

// The USB double ends a transfer at its guard time (5 s by default), before
// the library's own 30 s limit; these rows' daemon lets the library's
// limits govern, as real libusb does.
const LIBRARY_LIMITS = { USBDOUBLE_GUARD_MS: '65000' };
const DEVICE_LIMIT_MS = 30000;
// From the cancel or the close to the next page's answer.
const FREED_WITHIN = 3000;

// Runs fn on a daemon whose USB double lets the library's limits govern,
// then goes on with a daemon as the group's. Each daemon is judged as the
// group's is at its end (alive, no sanitizer report, no secret logged).
// Each has a simulated mouse of its own, whose counters start afresh: the
// relying party too.
async function withLibraryLimits(c, name, fn) {
  const group = c.d;
  const freshParty = () => new RelyingParty({ appID: c.rp.appID, tmpDir: c.rp.tmpDir, openssl: c.rp.openssl });
  c.finalChecks();
  await group.stop();
  c.daemon = new Daemon({ ...group, env: { ...group.env, ...LIBRARY_LIMITS }, workDir: path.join(c.work, name) });
  c.rp = freshParty();
  try {
    await c.d.start();
    await fn();
    c.finalChecks();
  } finally {
    await c.d.stop();
    c.daemon = new Daemon({ ...group, workDir: path.join(c.work, `${name}-after`) });
    c.rp = freshParty();
    await c.d.start();
  }
}

// One request on a connection of its own: `answer` its document (rejected
// when the connection ends without one), `close` ends the connection.
function openRequest(doc) {
  const params = Buffer.from(JSON.stringify(doc), 'utf8').toString('base64url');
  const s = net.connect({ port: HTTP_PORT, host: '127.0.0.1' });
  let received = '';
  const answer = new Promise((resolve, reject) => {
    s.on('data', (d) => {
      received += d.toString('latin1');
      const body = received.slice(received.indexOf('\r\n\r\n') + 4);
      if (received.includes('\r\n\r\n') && body.startsWith('cb(') && body.endsWith(')')) resolve(JSON.parse(body.slice(3, -1)));
    });
    s.on('close', () => reject(new Error(`${doc.opt}: no answer: ${received.slice(0, 200)}`)));
  });
  answer.catch(() => {});
  s.on('error', () => {});
  s.write(`GET /fidoUaf?callback=cb&params=${params} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
  return { answer, close: () => s.destroy() };
}

// The finger operations whose mouse stops answering during the finger
// wait: the request (`setup` holds what the rows before made), the code it
// ends with when stopped, and how its end shows in the daemon's output
// since `from`: the answer it logged, or an enrolment's end.
const answerSince = (d, from) => answersSince(d, from).find((a) => a.statusCode !== OK)?.statusCode;
const enrolmentEndSince = (d, from) => Number(outputSince(d, from).match(/rollData->optRes = (\d+)/)?.[1]) || undefined;
const STALLED = {
  'a Reg': { code: CANCELLED, ended: answerSince, doc: (c) => ({ opt: 'protocolProcess', authType: '00',
    optValue: JSON.stringify({ uafRequest: c.rp.regRequest(`silent${Date.now() % 100000}`).text }) }) },
  'an Auth': { code: CANCELLED, ended: answerSince, doc: (c, setup) => ({ opt: 'protocolProcess', authType: '00',
    optValue: JSON.stringify({ uafRequest: c.rp.authRequest([setup.keyID]).text }) }) },
  'an enrolment': { code: ENROLL_CANCELLED, ended: enrolmentEndSince,
    doc: () => ({ opt: 'fpEnroll', authType: '00', optValue: { aliasName: 'silent' } }) },
  'an fpPubReg': { code: CANCELLED, ended: answerSince,
    doc: () => ({ opt: 'fpPubReg', authType: '00', optValue: { userName: 'pat', aliasName: 'silent', isFido: 0 } }) },
  'an fpPubAuth': { code: ENROLL_CANCELLED, ended: answerSince, doc: (c, setup) => ({ opt: 'fpPubAuth', authType: '00',
    optValue: { userName: 'pat', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's', fpData: [setup.sealed] } } }) },
};
// [operation, how it stops]: the connection's close stops the requests
// that wait for their answer (an enrolment answers at once).
const STALLED_CASES = [
  ['a Reg', 'an fpCancel'], ['a Reg', 'its connection closed'], ['an Auth', 'an fpCancel'],
  ['an enrolment', 'an fpCancel'], ['an fpPubReg', 'an fpCancel'], ['an fpPubReg', 'its connection closed'],
  ['an fpPubAuth', 'an fpCancel'], ['an fpPubAuth', 'its connection closed'],
];

// The daemon's output from byte `from` on (its length then: outputLength),
// read without the whole file, which grows by megabytes over the group.
const outputLength = (d) => fs.statSync(d.outFile).size;
function outputSince(d, from) {
  const fd = fs.openSync(d.outFile, 'r');
  try {
    const buf = Buffer.alloc(Math.max(0, fs.fstatSync(fd).size - from));
    const n = fs.readSync(fd, buf, 0, buf.length, from);
    return buf.subarray(0, n).toString('latin1');
  } finally {
    fs.closeSync(fd);
  }
}
// The answers the daemon logged since `from`.
const answersSince = (d, from) => [...outputSince(d, from).matchAll(/strRespon is (\{.*?\}) \r?\n/g)].map((m) => JSON.parse(m[1]));

export const stallCancelRows = [
  [`the mouse stops answering while a finger operation waits for the finger: stopped by fpCancel or by its `
    + `connection closing, it ends as cancelled without waiting for the mouse again, and the next page's device `
    + `operation is served within ${FREED_WITHIN} ms; a Reg, an Auth, an enrolment, fpPubReg and fpPubAuth, with the `
    + `USB double's guard above the library's 30 s limit`, async (c) => {
    const wrong = [];
    await withLibraryLimits(c, 'daemon-silent-mouse', async () => {
      await c.d.ctl(`store 12 ${FINGER}`);
      const setup = { keyID: (await c.register('silent')).keyID, sealed: await registerFeature(c, 'pat') };
      for (const [what, how] of STALLED_CASES) {
        const op = STALLED[what];
        await c.d.ctl('clear-log');
        const sent = openRequest(op.doc(c, setup));
        await waitFor(`${what}: the mouse to be polled for a finger`, async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
        // From the next exchange on nothing is answered: the finger poll
        // under way, then whatever else the library would send.
        await c.d.ctl('fault no-reply 1000');
        await sleep(300);
        const from = outputLength(c.d);
        const t0 = Date.now();
        if (how === 'an fpCancel') {
          assert.equal((await c.call('fpCancel')).statusCode, OK);
        } else {
          sent.close();
        }
        // The library let go: the operation's end shows in the daemon's
        // output (an answer is logged also when its connection has gone).
        // The mouse answers again only then.
        const code = await waitFor(`${what}: its end`, async () => op.ended(c.d, from), 120000, 20);
        const endMs = Date.now() - t0;
        await c.d.ctl('clear-faults');
        const next = await c.call('getDeviceInfo', undefined, { timeoutMs: 60000 });
        const nextMs = Date.now() - t0;
        // And the mouse serves again (getDeviceInfo may answer from what
        // the client kept; fpQuery opens the device).
        const query = await c.call('fpQuery', undefined, { timeoutMs: 60000 });
        const queryMs = Date.now() - t0;
        sent.close();
        c.figures.push(`${what} stopped by ${how} while the mouse did not answer (${build()}): it ended ${code} `
          + `${endMs} ms after; the next page's getDeviceInfo answered ${next.statusCode} ${nextMs} ms after, `
          + `an fpQuery then ${query.statusCode} ${queryMs} ms after`);
        if (code !== op.code) wrong.push(`${what}, ${how}: ended ${code}`);
        if (next.statusCode !== OK || nextMs >= FREED_WITHIN) wrong.push(`${what}, ${how}: next page ${next.statusCode} after ${nextMs} ms`);
        if (query.statusCode !== OK) wrong.push(`${what}, ${how}: fpQuery then ${query.statusCode}`);
      }
      // Nothing of the stopped operations stays on the mouse: the features
      // the stopped fpPubAuths could not delete went at the next opening.
      const left = await c.d.ctl('templates');
      if (left !== `ok 12:${FINGER}`) wrong.push(`the mouse holds ${left}`);
    });
    assert.deepEqual(wrong, []);
  }],
  [`the mouse does not answer when a Reg opens the device: the Reg answers ${NO_DEVICE} after the library's `
    + `${DEVICE_LIMIT_MS / 1000} s device limit, also when cancelled meanwhile, another page's device operation ${BUSY} `
    + 'meanwhile; the next page is served once the mouse answers',
  async (c) => {
    await withLibraryLimits(c, 'daemon-silent-open', async () => {
      await c.d.ctl(`store 12 ${FINGER}`);
      await c.d.ctl('fault no-reply 1000');
      const t0 = Date.now();
      const reg = c.protocol(c.rp.regRequest('unopened'), { timeoutMs: 3 * DEVICE_LIMIT_MS });
      reg.catch(() => {});
      await sleep(1000);
      const cancel = await c.call('fpCancel');
      const behind = await c.call('getDeviceInfo', undefined, { timeoutMs: 60000 });
      const a = await reg;
      const ms = Date.now() - t0;
      await c.d.ctl('clear-faults');
      const next = await c.call('getDeviceInfo', undefined, { timeoutMs: 60000 });
      c.figures.push(`a Reg whose device opening the mouse does not answer, cancelled (${cancel.statusCode}) 1 s after `
        + `(${build()}): answered ${a.statusCode} ${ms} ms after it was sent; another page's getDeviceInfo meanwhile `
        + `${behind.statusCode}, once the mouse answered ${next.statusCode}`);
      assert.equal(a.statusCode, NO_DEVICE, JSON.stringify(a));
      assert.equal(behind.statusCode, BUSY);
      assert.ok(ms >= DEVICE_LIMIT_MS - 1000 && ms < DEVICE_LIMIT_MS + 10000, `answered after ${ms} ms`);
      assert.equal(next.statusCode, OK);
    });
  }],
  ['a Reg with the mouse stalled: ten cancels at once each answer within 1 s, a poll on each port beside them', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const { answer } = await c.startVerifying(c.rp.regRequest('stalled'));
    // The next exchanges get no answer: the finger poll under way, then the
    // library's own abort.
    await c.d.ctl('fault no-reply 2');
    await sleep(300);
    const t0 = Date.now();
    const call = (opt, base) => timed(within(c.call(opt, undefined, { base, timeoutMs: 30000 }), 30000, opt), t0);
    const cancels = Array.from({ length: 10 }, () => call('fpCancel', HTTP_BASE));
    const polls = [HTTP_BASE, HTTPS_BASE].map((base) => call('fpGetVerifyStatus', base));
    const [cs, ps] = [await Promise.all(cancels), await Promise.all(polls)];
    const reg = await timed(within(answer, STEP_MS, 'the Reg'), t0);
    await c.d.ctl('clear-faults');
    c.figures.push(`a Reg with the mouse stalled, 10 cancels at once on 7998 (${build()}): cancels answered in `
      + `${cs.map((a) => a.ms).join('/')} ms, polls on 7998/7997 in ${ps.map((a) => a.ms).join('/')} ms; `
      + `the Reg ended ${reg.value.statusCode} ${reg.ms} ms after they were sent`);
    for (const a of cs) {
      assert.equal(a.value.statusCode, OK, JSON.stringify(a.value));
      assert.ok(a.ms < 1000, `a cancel answered only after ${a.ms} ms`);
    }
    for (const a of ps) {
      assert.equal(a.value.statusCode, VERIFYING, JSON.stringify(a.value));
      assert.ok(a.ms < 1000, `a poll answered only after ${a.ms} ms`);
    }
    // The stall held up the Reg alone; the device serves the next one.
    await c.register('stalled');
  }],
  ['cancel and at once a new fpEnroll or fpPubReg, 20 rounds, the daemon on one busy CPU: the new one runs or answers busy', async (c) => {
    const answers = new Map();
    const firsts = new Map();
    let polls = 0;
    let where = '';
    // Reads progress for a while: the enrolment the page started runs (the
    // one the cancel stopped would read its end within this time).
    const runsOn = async (what, first) => {
      const seen = [first];
      const until = Date.now() + LASTING_MS;
      while (Date.now() < until) {
        const state = (await c.call('fpGetStatus')).statusCode;
        polls++;
        if (seen[seen.length - 1] !== state) seen.push(state);
        assert.ok(ENROLL_PROGRESS.has(state), `${what}: the polls read ${seen.join(',')}`);
        await sleep(20);
      }
    };
    await onOneBusyCpu(c.d.proc.pid, async (place) => {
      where = place;
      let pending = null;  // the answer of an fpPubReg that runs
      let running = false;
      for (let round = 0; round < 20; round++) {
        const what = `round ${round}`;
        if (!running) {
          assert.equal((await c.call('fpEnroll', { aliasName: `old ${round}` })).statusCode, OK, what);
          await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), `${what}: the enrolment to start`);
          await c.d.ctl('clear-log');
          await waitFor(`${what}: the mouse to wait for a finger`, async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
        }
        assert.equal((await c.call('fpCancel')).statusCode, OK, what);
        const pub = round % 2 === 1;
        const sent = pub
          ? c.call('fpPubReg', { userName: 'pat', aliasName: `pub ${round}`, isFido: 0 }, { timeoutMs: STEP_MS + 30000 })
          : c.call('fpEnroll', { aliasName: `new ${round}` });
        sent.catch(() => {});
        // An fpPubReg answers when it ends, at once only when busy. It runs
        // once a further fpEnroll joins a running enrolment (5000): with
        // nothing running its alias, a number, is refused.
        let answer = null;
        if (pub) {
          const settled = () => Promise.race([sent, sleep(0).then(() => null)]);
          await waitFor(`${what}: fpPubReg to run or answer`, async () => (answer = await settled()) !== null
            || (await c.call('fpEnroll', { aliasName: 7 })).statusCode === OK, 30000, 0);
          answer = await settled();
        } else {
          answer = await within(sent, 30000, `${what}: fpEnroll`);
        }
        count(answers, `${pub ? 'fpPubReg' : 'fpEnroll'} ${answer ? answer.statusCode : 'running'}`);
        if (pending) {
          const ended = await within(pending, STEP_MS, `${what}: the stopped fpPubReg`);
          count(answers, `stopped fpPubReg ${ended.statusCode}`);
          assert.notEqual(ended.statusCode, OK, `${what}: the stopped fpPubReg answered ${JSON.stringify(ended)}`);
          pending = null;
        }
        running = !(answer && answer.statusCode === BUSY);
        if (!running) continue;
        // Never a 5000 that started nothing.
        if (pub) {
          assert.equal(answer, null, `${what}: fpPubReg answered ${JSON.stringify(answer)} at once`);
        } else {
          assert.equal(answer.statusCode, OK, `${what}: ${JSON.stringify(answer)}`);
        }
        const first = (await c.call('fpGetStatus')).statusCode;
        count(firsts, first);
        assert.ok(ENROLL_PROGRESS.has(first), `${what}: the first poll read ${first}`);
        await runsOn(what, first);
        if (pub) pending = sent;
      }
      if (running) {
        await c.call('fpCancel');
        const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode), 'the last one to end');
        assert.equal(states[states.length - 1].statusCode, ENROLL_CANCELLED);
        if (pending) assert.notEqual((await within(pending, STEP_MS, 'the last fpPubReg')).statusCode, OK);
      }
    });
    c.figures.push(`cancel then at once fpEnroll/fpPubReg, 20 rounds, ${where} (${build()}): ${show(answers)}; `
      + `first polls ${show(firsts)}; ${polls} polls over ${LASTING_MS} ms after each start read progress only`);
  }],
];
