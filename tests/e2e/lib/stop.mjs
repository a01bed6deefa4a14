// The stop group: SIGTERM (or SIGINT) while a finger operation waits, also
// with a mouse that stops answering, and at moments of the daemon's
// start. Each stop row leaves something waiting on the group's daemon,
// connects in a loop on both ports through the signal, sends the signal,
// and judges what the README says of a stop: from the signal on no
// connection is served and a port that refused never completes another;
// the page's waiting request answers its cancel code (requests waiting for
// the device 5015); the daemon exits with status 0 within 3 s, whatever
// the mouse does; and a daemon started right after serves (that one is
// the next row's). Times are judged beside what the stress group measures
// (stalls.mjs): the host's stalls from a real-time monitor, this process's
// lateness, and the waits for a CPU of each daemon's threads; a late time
// that these explain is set aside and printed, and a monitor that cannot
// run at real-time priority sets nothing aside for the host and says so.
// Run by run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { Daemon, HTTP_PORT, HTTPS_PORT, portOpen, sleep, waitFor } from './daemon.mjs';
import { DAEMON_WAIT, StallWatch } from './stalls.mjs';
import { registerFeature } from './stall_feature.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, RESULT } from './codes.mjs';

const { OK, CANCELLED, BUSY, ENROLL_CANCELLED, NO_DEVICE } = RESULT;
// A request the stop closes without an answer.
const UNANSWERED = 'closed unanswered';
const FINGER = 7;
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

// The README's bound: the exit within 3 s of the signal, whatever the
// mouse does, in every build: the daemon's own times are the same in the
// sanitizer builds. A stop during the start waits for the start, which is
// slower there: that bound keeps the build's factor (slowness).
const EXIT_MS = 3000;
// When a refusal is first seen after the signal: the daemon shuts its
// listening sockets as soon as its main thread runs, so this bounds a
// scheduler's delay.
const REFUSED_MS = 1000;
const slowness = () => (/Sanitizer/.test(build()) ? 3 : 1);
// A mouse that answers nothing (or late): a finger operation is given 1 s
// after the signal, then answered its cancel code; the stop ends another
// device call's wait for the mouse as well. A call still running then
// makes the daemon end without the library's teardown, and it says so.
const GIVEN_MS = 1000;
const WITHOUT_TEARDOWN = "uafhostd: a device call did not end with the stop; ending without the library's teardown";
// The library's teardown closes the device, within the stop's time: a
// mouse that answers nothing may hold it, and the daemon then ends
// without it.
const TEARDOWN_LEFT = "uafhostd: the library's teardown did not end with the stop; ending without it";
// The USB double ends a transfer at its guard time (5 s), before the
// library's own limit; the daemons a row starts let the library's limit
// govern, as real libusb does.
const LIBRARY_LIMITS = { USBDOUBLE_GUARD_MS: '65000' };

// On the clock of the monitor's records.
const now = () => Date.now();

let stallWatch = null;
const lag = () => {
  if (!stallWatch) {
    stallWatch = new StallWatch();
    process.once('exit', () => stallWatch.stop());
  }
  return stallWatch;
};
// What the monitor could measure, once in a group's figures; its failure
// fails the row (a stall could then not be told from a fault).
let monitorShown = false;
function monitorChecked(c, monitor) {
  if (!monitorShown) {
    monitorShown = true;
    c.figures.push(`stop: ${monitor.describe()}`);
  }
  assert.equal(monitor.problem, null, 'the stalls could not be measured');
}

const received = (d) => (d.output().match(/factory\.jsPraseOpt ret = /g) || []).length;

// The mouse polled for a finger since the log was cleared.
async function fingerWait(c) {
  await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
}

async function enrolmentWaits(c) {
  await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), 'the enrolment to start');
  await c.d.ctl('clear-log');
  await fingerWait(c);
}

// The group's daemon with the library's limits: the rows start the next
// one so; the group's first one (a row run alone) is started again.
async function withLibraryLimits(c) {
  if (c.d.env.USBDOUBLE_GUARD_MS === LIBRARY_LIMITS.USBDOUBLE_GUARD_MS) return;
  await c.d.terminate(60000);
  c.daemon = new Daemon({ ...c.d, env: { ...c.d.env, ...LIBRARY_LIMITS }, workDir: path.join(c.work, 'daemon-limits') });
  await c.d.start(30000, 1);
  await c.d.ctl(`store 12 ${FINGER}`);
}

// From the next exchange on the mouse answers nothing: each library call
// waits out its 30 s (withLibraryLimits first). In a finger wait the
// library looks at a cancel between its polls, and may let go within the
// stop's grace (mayEndFirst); a request whose device exchange has begun
// is held by it.
async function mouseStopsAnswering(c) {
  assert.equal(c.d.env.USBDOUBLE_GUARD_MS, LIBRARY_LIMITS.USBDOUBLE_GUARD_MS);
  await c.d.ctl('fault no-reply 1000');
}

// A request that reached the daemon, and whose exchange with the mouse
// has begun; its pending answer (wrapped: an async function would wait
// for it).
async function sentToTheMouse(c, opt, optValue) {
  const before = received(c.d);
  await c.d.ctl('clear-log');
  const answer = c.call(opt, optValue, { timeoutMs: 90000 });
  answer.catch(() => {});
  await waitFor(`the ${opt} to reach the daemon`, () => received(c.d) > before, 30000, 5);
  await waitFor(`the ${opt} to reach the mouse`, async () => (await c.d.ctl('log')) !== 'ok', 30000, 5);
  return { answer };
}

// What each row leaves waiting: the page's pending answers, what each must
// be, and what the daemon's output must show.
const rows = [
  ['a Reg waits for a finger', async (c) => {
    const { answer } = await c.startVerifying(c.rp.regRequest('stop'));
    return { answers: [['the Reg', answer, CANCELLED]] };
  }],
  ['an enrolment waits for a finger', async (c) => {
    const started = await c.call('fpEnroll', { aliasName: 'stop thumb' });
    assert.equal(started.statusCode, OK, JSON.stringify(started));
    await enrolmentWaits(c);
    // Its polls are refused from the signal on: its end shows in the output.
    return { answers: [], output: `rollData->optRes = ${ENROLL_CANCELLED}\r\n` };
  }],
  ['an fpPubReg waits for a finger', async (c) => {
    const answer = c.call('fpPubReg', { userName: 'pat', aliasName: 'stop pub', isFido: 0 }, { timeoutMs: 90000 });
    answer.catch(() => {});
    await enrolmentWaits(c);
    // Ctrl-C in a terminal.
    return { answers: [['the fpPubReg', answer, CANCELLED]], signal: 'SIGINT' };
  }],
  ['a Reg waits for a finger with 12 device operations queued behind it on both ports', async (c) => {
    const { answer } = await c.startVerifying(c.rp.regRequest('stop'));
    const before = received(c.d);
    const ops = ['fpQuery', 'getDeviceInfo', 'getDevicesState', 'protocolProcess'];
    const queued = Array.from({ length: 12 }, (_, i) => {
      const opt = ops[i % ops.length];
      const optValue = opt === 'protocolProcess' ? JSON.stringify({ uafRequest: c.rp.regRequest(`q${i}`).text }) : undefined;
      const a = c.call(opt, optValue, { base: i % 2 ? HTTPS_BASE : HTTP_BASE, timeoutMs: 90000 });
      a.catch(() => {});
      return [`queued ${opt} ${i}`, a, BUSY];
    });
    // Each one reached the dispatcher (it waits for the device, or already
    // answered busy) before the signal.
    await waitFor('the queued operations to reach the daemon', () => received(c.d) >= before + queued.length, 30000, 5);
    return { answers: [['the Reg', answer, CANCELLED], ...queued] };
  }],
  ['a Reg waits for a finger and the mouse stops answering', async (c) => {
    await withLibraryLimits(c);
    const { answer } = await c.startVerifying(c.rp.regRequest('stop'), { timeoutMs: 90000 });
    await mouseStopsAnswering(c);
    return { answers: [['the Reg', answer, CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an fpPubReg waits for a finger and the mouse stops answering', async (c) => {
    await withLibraryLimits(c);
    const answer = c.call('fpPubReg', { userName: 'pat', aliasName: 'stop stall', isFido: 0 }, { timeoutMs: 90000 });
    answer.catch(() => {});
    await enrolmentWaits(c);
    await mouseStopsAnswering(c);
    return { answers: [['the fpPubReg', answer, CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an enrolment waits for a finger and the mouse stops answering', async (c) => {
    await withLibraryLimits(c);
    const started = await c.call('fpEnroll', { aliasName: 'stop stall' });
    assert.equal(started.statusCode, OK, JSON.stringify(started));
    await enrolmentWaits(c);
    await mouseStopsAnswering(c);
    return { answers: [], output: `rollData->optRes = ${ENROLL_CANCELLED}\r\n`, stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an fpPubAuth waits for a finger and the mouse stops answering', async (c) => {
    await withLibraryLimits(c);
    const sealed = await registerFeature(c, 'stop');
    await c.d.ctl('clear-log');
    const answer = c.call('fpPubAuth', { userName: 'stop', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's',
      fpData: [sealed] } }, { timeoutMs: 90000 });
    answer.catch(() => {});
    await fingerWait(c);
    await mouseStopsAnswering(c);
    return { answers: [['the fpPubAuth', answer, ENROLL_CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['a Reg is sent to a mouse that answers nothing (its device is being opened)', async (c) => {
    await withLibraryLimits(c);
    await mouseStopsAnswering(c);
    const { answer } = await sentToTheMouse(c, 'protocolProcess', JSON.stringify({ uafRequest: c.rp.regRequest('stop').text }));
    // The stop ends the opening's wait for the mouse at once.
    return { answers: [['the Reg', answer, CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an fpPubReg is sent to a mouse that answers nothing', async (c) => {
    await withLibraryLimits(c);
    await mouseStopsAnswering(c);
    const { answer } = await sentToTheMouse(c, 'fpPubReg', { userName: 'pat', aliasName: 'stop silent', isFido: 0 });
    return { answers: [['the fpPubReg', answer, CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an fpPubAuth is sent to a mouse that answers nothing (it decodes its features)', async (c) => {
    await withLibraryLimits(c);
    const sealed = await registerFeature(c, 'stop');
    await mouseStopsAnswering(c);
    const { answer } = await sentToTheMouse(c, 'fpPubAuth', { userName: 'stop', uafRequest: { challenge: 'Y2hhbGxlbmdl',
      serverData: 's', fpData: [sealed] } });
    // Decoding the features is a step of the finger operation: the stop
    // cancels it as the finger wait, and the request answers 5101.
    return { answers: [['the fpPubAuth', answer, ENROLL_CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['a getDeviceInfo is sent to a mouse that answers nothing', async (c) => {
    await withLibraryLimits(c);
    await mouseStopsAnswering(c);
    const { answer } = await sentToTheMouse(c, 'getDeviceInfo');
    // An ordinary device call is not a finger operation, but the stop ends
    // its wait for the mouse all the same: it answers 5011.
    return { answers: [['the getDeviceInfo', answer, NO_DEVICE]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['a Reg whose key generation the mouse answers 20 s late', async (c) => {
    await withLibraryLimits(c);
    const { answer } = await c.startVerifying(c.rp.regRequest('stop late'), { timeoutMs: 90000 });
    await c.d.ctl('late 3402 20000 1');
    await c.d.ctl('uaf clear-log');
    await c.d.ctl(`press ${FINGER}`);
    await waitFor('the key generation to reach the mouse', async () => (await c.d.ctl('uaf log')).includes('3402/'), 30000, 5);
    // A slow module is waited for until a cancel: the stop is one.
    return { answers: [['the Reg', answer, CANCELLED]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
  ['an fpQuery whose listing the mouse answers 20 s late', async (c) => {
    await withLibraryLimits(c);
    await c.d.ctl('late 1f 20000 1');
    const { answer } = await sentToTheMouse(c, 'fpQuery');
    await waitFor('the listing to reach the mouse', async () => / 1f\//.test(await c.d.ctl('log')), 30000, 5);
    return { answers: [['the fpQuery', answer, NO_DEVICE]], stalled: GIVEN_MS, mayEndFirst: true };
  }],
];

// One connection attempt: when it began and ended (absolute ms) and how it
// ended: 'refused', 'served' (answer bytes came), 'closed' (completed,
// then closed without an answer), or another error. On the HTTPS port the
// request follows the TLS handshake.
function attempt(port) {
  const began = now();
  return new Promise((resolve) => {
    let connected = false;
    let served = false;
    let done = false;
    const raw = net.connect({ port, host: '127.0.0.1' });
    const s = port === HTTPS_PORT ? tls.connect({ socket: raw, rejectUnauthorized: false }) : raw;
    const finish = (error) => {
      if (done) return;
      done = true;
      raw.destroy();
      s.destroy();
      let outcome = 'closed';
      if (served) outcome = 'served';
      else if (!connected) outcome = error?.code === 'ECONNREFUSED' ? 'refused' : error?.code || 'no connection';
      resolve({ port, began, ended: now(), outcome });
    };
    const request = `GET /fidoUaf?callback=cb&params=${Buffer.from('{"opt":"checkConnect"}').toString('base64url')} `
      + 'HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n';
    raw.once('connect', () => {
      connected = true;
      if (s === raw) raw.write(request);
    });
    if (s !== raw) s.once('secureConnect', () => s.write(request));
    s.on('data', () => { served = true; });
    s.setTimeout(5000 * slowness(), () => finish(new Error('timeout')));
    for (const e of new Set([raw, s])) {
      e.once('error', finish);
      e.once('close', () => finish());
    }
  });
}

// An attempt on each port every 2 ms until stop(), whatever the earlier
// ones still wait for (one the daemon keeps open must not hide when the
// port began to refuse), at most 32 pending per port.
function probePorts() {
  const attempts = [];
  const pending = new Set();
  let running = true;
  const loops = [HTTP_PORT, HTTPS_PORT].map(async (port) => {
    let open = 0;
    while (running) {
      if (open < 32) {
        open++;
        const a = attempt(port).then((r) => { attempts.push(r); open--; pending.delete(a); });
        pending.add(a);
      }
      await sleep(2);
    }
  });
  return {
    attempts,
    count: (port, outcome) => attempts.filter((a) => a.port === port && a.outcome === outcome).length,
    stop: async () => {
      running = false;
      await Promise.all(loops);
      await Promise.all([...pending]);
    },
  };
}

// What the attempts show of a port through a stop signal sent at tKill
// (absolute ms). Timing-free: no connection begun after the signal is
// served; none begun after the port refused completes. Timed: when the
// first refusal was seen.
function portThroughStop(port, attempts, tKill) {
  const list = attempts.filter((a) => a.port === port).sort((x, y) => x.began - y.began);
  const ms = (t) => Math.round(t - tKill);
  const violations = [];
  for (const a of list) {
    if (a.began > tKill && a.outcome === 'served') violations.push(`${port}: a connection begun ${ms(a.began)} ms after the signal was served`);
  }
  const refused = list.find((a) => a.outcome === 'refused');
  if (!refused) violations.push(`${port} never refused`);
  for (const a of list) {
    if (refused && a.began > refused.ended && a.outcome !== 'refused') {
      violations.push(`${port}: a connection begun ${ms(a.began)} ms after the signal, after the port refused, ended ${a.outcome}`);
    }
  }
  const after = list.filter((a) => a.began > tKill);
  const before = list.filter((a) => a.began <= tKill);
  const tally = (xs) => ['served', 'closed', 'refused'].map((o) => `${xs.filter((a) => a.outcome === o).length} ${o}`).join(', ');
  const text = `${port}: first refused a connection begun ${refused ? ms(refused.began) : '-'} ms after the signal; `
    + `begun before it ${tally(before)}; after it ${tally(after)}`;
  return { violations, text, firstRefusedMs: refused ? ms(refused.began) : Infinity };
}

async function stopRow(c, title, leave, n) {
  const monitor = lag();
  await c.d.ctl(`store 12 ${FINGER}`);
  await c.d.ctl('clear-log');
  const left = await leave(c);
  const d = c.d;
  monitor.watchPid(d.proc.pid, DAEMON_WAIT);
  let exitedAt = 0;
  d.proc.once('exit', () => { exitedAt = now(); });
  const signal = left.signal ?? 'SIGTERM';
  // Connections through the signal; each port served some first.
  const probe = probePorts();
  await waitFor('the ports to serve the probe', () => probe.count(HTTP_PORT, 'served') >= 3
    && probe.count(HTTPS_PORT, 'served') >= 3, 30000, 5);
  // Before the signal (a lower bound counts from it) and after it (a
  // connection begun after it was begun after the signal).
  const tSend = now();
  d.proc.kill(signal);
  const tKill = now();
  const answers = await Promise.all(left.answers.map(async ([what, p, code]) => {
    const a = await p.catch((e) => ({ error: String(e.message || e) }));
    const t = now();
    return { what, code, got: a.statusCode ?? a.error, at: Math.round(t - tKill), sinceSend: t - tSend };
  }));
  await waitFor(`uafhostd to end on ${signal}`, () => d.exit !== null, 120000, 5);
  // A few refusals after the exit too: a port never completes another.
  await waitFor('both ports to refuse after the exit', () => probe.attempts.filter((a) => a.began > exitedAt
    && a.outcome === 'refused').length >= 6, 30000, 5);
  await probe.stop();
  await monitor.settled();
  const exitMs = Math.round(exitedAt - tKill);
  const ports = [HTTP_PORT, HTTPS_PORT].map((port) => portThroughStop(port, probe.attempts, tKill));
  const closed = !(await portOpen(HTTP_PORT)) && !(await portOpen(HTTPS_PORT));
  // A daemon started right after serves.
  const next = new Daemon({ ...d, env: { ...d.env, ...LIBRARY_LIMITS }, workDir: path.join(c.work, `daemon-${n}`) });
  const tStart = now();
  await next.start(30000, 1);
  c.daemon = next;
  const served = await c.call('checkConnect');
  const startMs = Math.round(now() - tStart);
  const times = [
    monitor.judge(`the exit after ${signal}`, exitMs, EXIT_MS, tKill),
    ...ports.map((p, i) => monitor.judge(`the first refusal on ${[HTTP_PORT, HTTPS_PORT][i]}`, p.firstRefusedMs,
      REFUSED_MS * slowness(), tKill)),
  ];
  c.figures.push(`stop: ${title} (${build()}): exit ${exitMs} ms after ${signal} (status ${d.exit.code}); `
    + `${ports.map((p) => p.text).join('; ')}; `
    + `answers ${answers.map((a) => `${a.what} ${a.got} at ${a.at} ms`).join(', ') || 'none'}; `
    + `next daemon served checkConnect ${served.statusCode} ${startMs} ms after the exit; `
    + `${left.stalled ? `${d.output().includes(WITHOUT_TEARDOWN) ? 'a call left running, ' : 'every call ended, '}` : ''}`
    + `${d.output().includes(TEARDOWN_LEFT) ? 'the library\'s teardown left running, ' : ''}`
    + `measured from the signal to the exit: ${monitor.describeWithin(tKill, Math.max(exitedAt, tKill))}`);
  for (const t of times) if (t.aside) c.figures.push(`stop: ${title}: ${t.aside}`);
  monitorChecked(c, monitor);
  assert.deepEqual(ports.flatMap((p) => p.violations), []);
  for (const a of answers) {
    const codes = [a.code].flat();
    const unanswered = codes.includes(UNANSWERED) && typeof a.got === 'string';
    assert.ok(unanswered || codes.includes(a.got), `${a.what} answered ${a.got}`);
  }
  if (left.output) assert.ok(d.output().includes(left.output), `no "${left.output.trim()}" in the output`);
  // Stalled: the request was given its time (a lower bound: the daemon's
  // clock starts after the signal was sent; the same time in every build),
  // and the daemon ended without the teardown; otherwise it returned from
  // main as on any end.
  const leftRunning = d.output().includes(WITHOUT_TEARDOWN);
  if (left.stalled && (leftRunning || !left.mayEndFirst)) {
    const given = left.stalled;
    for (const a of answers) assert.ok(a.sinceSend >= given, `${a.what} answered at ${a.at} ms, before its ${given} ms`);
    assert.ok(exitedAt - tSend >= given, `the exit came at ${exitMs} ms, before the ${given} ms`);
    assert.ok(leftRunning, 'the daemon did not say it ends without the library\'s teardown');
  }
  if (!left.stalled) assert.ok(!leftRunning && !d.output().includes(TEARDOWN_LEFT), 'the daemon ended without the library\'s teardown');
  assert.deepEqual(d.exit, { code: 0, signal: null });
  assert.deepEqual(times.filter((t) => !t.ok).map((t) => t.text), []);
  assert.ok(closed, 'a port still accepted after the exit');
  assert.equal(served.statusCode, OK);
}

// ---- a stop during the start -------------------------------------------------

// Whether the process's main thread holds SIGTERM (its /proc status).
function holdsSigterm(pid) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/status`, 'latin1').match(/^SigBlk:\s*([0-9a-f]+)$/m);
    return line !== null && (BigInt(`0x${line[1]}`) & (1n << 14n)) !== 0n;
  } catch {
    return false;
  }
}

// The launchers exec the daemon in the same process: its start is from then.
async function execed(d) {
  const pid = d.proc.pid;
  await waitFor('the daemon to be execed', async () => {
    if (d.exit) throw new Error(`ended before the daemon ran: ${JSON.stringify(d.exit)}\n${d.output()}`);
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(d.uafhostd);
    } catch {
      return false;
    }
  }, 30000, 0);
}

// A daemon of its own for one start, SIGTERM at `moment` (ms after its
// exec, or 'serving' once the HTTP port answers), or sent by the daemon to
// itself through `env`. Its exit, whether it held the signal when sent,
// and the time from the signal to the exit.
async function startStopped(c, i, moment, env = {}) {
  const d = new Daemon({ ...c.d, env: { ...c.d.env, ...env }, workDir: path.join(c.work, `start-${i}`) });
  let exitedAt = 0;
  await d.launch();
  // The launcher execs the daemon in its own process.
  lag().watchPid(d.proc.pid, DAEMON_WAIT);
  d.proc.once('exit', () => { exitedAt = now(); });
  let held = null;
  let tKill = now();
  if (moment !== undefined) {
    await execed(d);
    if (moment === 'serving') await waitFor('the HTTP listener', () => portOpen(HTTP_PORT), 60000, 5);
    else if (moment > 0) await sleep(moment);
    held = holdsSigterm(d.proc.pid);
    d.proc.kill('SIGTERM');
    tKill = now();
  }
  await waitFor('the daemon to end', () => d.exit !== null, 60000, 5);
  const out = d.output();
  const report = ['ERROR: AddressSanitizer', 'runtime error:', 'ThreadSanitizer', 'LeakSanitizer'].find((r) => out.includes(r));
  return { moment, held, exit: d.exit, exitMs: Math.round(exitedAt - tKill), tKill, out, report };
}

const exitText = (exit) => (exit.signal ? `killed by ${exit.signal}` : `status ${exit.code}`);

const START_MOMENTS_MS = [0, 0, 1, 2, 3, 5, 10, 20, 50, 100, 200, 500, 1000, 'serving'];

const startRows = [
  [`SIGTERM during the start, ${START_MOMENTS_MS.length} moments from the daemon's exec to serving: status 0 once it `
    + 'held the signal, within the stop\'s bound; a daemon started after serves', async (c) => {
    const monitor = lag();
    const wrong = [];
    const seen = [];
    await c.d.terminate(60000);  // the ports are the start's
    for (const [i, moment] of START_MOMENTS_MS.entries()) {
      const r = await startStopped(c, i, moment);
      await monitor.settled();
      const time = monitor.judge(`the exit at ${moment}`, r.exitMs, EXIT_MS * slowness(), r.tKill);
      seen.push(`${moment === 'serving' ? 'serving' : `${moment} ms`}: ${r.held ? 'held' : 'not yet held'}, `
        + `${exitText(r.exit)} ${r.exitMs} ms after`);
      if (time.aside) c.figures.push(`stop at start: ${time.aside}`);
      if (!time.ok) wrong.push(time.text);
      if (r.report) wrong.push(`${moment}: a sanitizer report: ${r.report}`);
      const clean = r.exit.code === 0 && r.exit.signal === null;
      // Not yet held: only the loader (or a sanitizer's runtime) runs, and
      // the signal ends the process as an unhandled one does.
      const killed = r.exit.signal === 'SIGTERM';
      if (r.held ? !clean : !(clean || killed)) wrong.push(`${moment}: ${r.held ? 'held' : 'not held'}, ${exitText(r.exit)}`);
      if (moment === 'serving' && !r.held) wrong.push('serving, the signal was not held');
    }
    c.figures.push(`stop at start (${build()}): ${seen.join('; ')}`);
    monitorChecked(c, monitor);
    await c.d.start(30000, 1);  // the group's daemon was stopped by the first row: started again
    const served = await c.call('checkConnect');
    assert.equal(served.statusCode, OK);
    assert.deepEqual(wrong, []);
  }],
  ['SIGTERM sent by the daemon itself from a library initialiser (LD_PRELOAD): status 0, nothing served; '
    + 'from the loader (LD_AUDIT), before the daemon\'s first instruction: killed by it, as the README says', async (c) => {
    const lib = process.env.E2E_EARLY_STOP;
    assert.ok(lib && fs.existsSync(lib), `no early stop library (E2E_EARLY_STOP=${lib})`);
    // An uninstrumented library ahead of AddressSanitizer's runtime.
    const asan = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ''}verify_asan_link_order=0`;
    await c.d.terminate(60000);  // the ports are the start's
    const preload = await startStopped(c, 'preload', undefined, { LD_PRELOAD: lib, ASAN_OPTIONS: asan });
    // ThreadSanitizer's runtime finds no room in the static TLS block once
    // the loader audits: no instrumented program loads under LD_AUDIT.
    const tsan = /ThreadSanitizer/.test(build());
    const audit = tsan ? null : await startStopped(c, 'audit', undefined, { LD_AUDIT: lib });
    c.figures.push(`stop at start (${build()}): SIGTERM from a library initialiser: ${exitText(preload.exit)}; `
      + `from the loader: ${audit ? exitText(audit.exit) : 'not run (no LD_AUDIT under ThreadSanitizer)'}`);
    assert.deepEqual(preload.exit, { code: 0, signal: null }, preload.out.slice(-2000));
    assert.ok(preload.out.includes('uafhostd: stopped before serving'), preload.out.slice(-2000));
    assert.equal(preload.report, undefined);
    if (audit) assert.deepEqual(audit.exit, { code: null, signal: 'SIGTERM' }, audit.out.slice(-2000));
    await c.d.start(30000, 1);
    assert.equal((await c.call('checkConnect')).statusCode, OK);
  }],
];

export const stopRows = [
  ...rows.map(([title, leave], n) => [`a stop while ${title}`, (c) => stopRow(c, title, leave, n)]),
  ...startRows,
];

// The stress group's end of run: SIGTERM with a Reg left waiting for a
// finger and device operations behind it, one per port; with `silent`,
// the mouse stops answering 100-600 ms (`quietMs`) before the signal.
// Judged: the exit within the bound whatever the mouse does, status 0,
// the Reg answered its cancel code, the others 5015. What was judged, printed, and the violations; a late exit
// that what was measured explains is set aside (stalls.mjs) and printed:
// by the caller's StallWatch (`watch`), or the stop group's own. The
// exit's time and bound (`timing`, from and to in Date.now() ms).
export async function stopWithRegWaiting(c, rp, { silent = false, quietMs = 300, watch = null } = {}) {
  const monitor = watch ?? lag();
  monitor.watchPid(c.d.proc.pid, DAEMON_WAIT);
  await c.d.ctl(`store 12 ${FINGER}`);
  await c.d.ctl('clear-faults');
  await c.d.ctl('clear-events');
  await c.d.ctl('clear-log');
  let ended = null;
  const reg = c.protocol(rp.regRequest('stop')).then((a) => { ended = a.statusCode; return a.statusCode; },
    (e) => { ended = String(e.message || e); return ended; });
  await waitFor('the Reg to wait for a finger or end', async () => ended !== null
    || (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  const before = ended;
  const received0 = received(c.d);
  const behind = [HTTP_BASE, HTTPS_BASE].map((base) => c.call('getDeviceInfo', undefined, { base, timeoutMs: 90000 })
    .then((a) => a.statusCode, (e) => String(e.message || e)));
  await waitFor('the operations behind the Reg to reach the daemon', () => received(c.d) >= received0 + behind.length, 30000, 5);
  if (silent) {
    await c.d.ctl('fault no-reply 1000');
    await sleep(quietMs);
  }
  let exitedAt = 0;
  c.d.proc.once('exit', () => { exitedAt = now(); });
  const t0 = now();
  const exit = await c.d.terminate(60000);
  const exitMs = Math.round(exitedAt - t0);
  const answered = await reg;
  const others = await Promise.all(behind);
  // Beside the stress group's load, a sanitizer build keeps its factor.
  const bound = EXIT_MS * slowness();
  const text = `stop with a Reg waiting for a finger${silent ? `, the mouse silent from ${quietMs} ms before the signal` : ''} `
    + `(${build()}): ${before === null ? '' : `the Reg ended ${before} before the signal; `}`
    + `exit ${exitMs} ms after SIGTERM, status ${JSON.stringify(exit)} (bound ${bound} ms); `
    + `the Reg answered ${answered}, the getDeviceInfo behind it on 7998/7997 ${others.join('/')}`;
  const violations = [];
  if (before !== null) violations.push(`the stop: the Reg left waiting ended ${before} before the signal`);
  if (exit?.code !== 0 || exit?.signal) violations.push(`the stop: exit ${JSON.stringify(exit)}`);
  if (before === null && answered !== CANCELLED) violations.push(`the stop: the Reg answered ${answered}`);
  if (before === null && others.some((o) => o !== BUSY)) violations.push(`the stop: the operations behind the Reg answered ${others.join('/')}`);
  await monitor.settled();
  const time = monitor.judge('the stop: the exit after SIGTERM', exitMs, bound, t0);
  if (!time.ok && exit?.code === 0) violations.push(time.text);
  const timing = { what: 'the exit after SIGTERM', ms: exitMs, bound, from: t0, to: exitedAt };
  return { exit, text: time.aside ? `${text}; ${time.aside}` : text, violations, timing };
}
