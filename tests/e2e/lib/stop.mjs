// The stop group: SIGTERM (or SIGINT) while a finger operation waits. Each
// row leaves one waiting on the group's daemon, sends the signal, and
// judges what the README says of a stop: both ports refuse at once, the
// page's waiting request answers its cancel code (requests waiting for the
// device 5015), the daemon exits with status 0 within its bound, and a
// daemon started right after serves; that one is the next row's. Run by
// run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { Daemon, HTTP_PORT, HTTPS_PORT, portOpen, waitFor } from './daemon.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, RESULT } from './codes.mjs';

const { OK, CANCELLED, BUSY, ENROLL_CANCELLED } = RESULT;
const FINGER = 7;
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

// The README's bounds: the exit within 1 s of the signal; with a mouse
// that stopped answering, once the library gave up: each of its device
// calls waits up to 30 s, and the cancel's aborts are calls too. A Reg's
// end makes at most five such calls (its poll or abort, the device's
// close, and the cancel's aborts between them).
const EXIT_MS = 1000;
const STALLED_EXIT_MS = 5 * 30000;
// The USB double ends a transfer at its guard time (5 s), before the
// library's own limit; the daemons a row starts let the library's limit
// govern, as real libusb does.
const LIBRARY_LIMITS = { USBDOUBLE_GUARD_MS: '65000' };
// Asserted with a margin for a loaded machine (the daemon shares two
// CPUs with two busy loops) and the sanitizer builds (three times as long:
// slower code, and AddressSanitizer's leak pass at the exit), far below
// the 30 s finger wait that a stop without the cancel waits out.
const margin = () => (/Sanitizer/.test(build()) ? 3 : 1) * 4000;

// 'open', 'ECONNREFUSED', or what else ended the connection attempt.
function probe(port) {
  return new Promise((resolve) => {
    const s = net.connect({ port, host: '127.0.0.1' });
    const done = (what) => { s.destroy(); resolve(what); };
    s.setTimeout(1000, () => done('timeout'));
    s.once('connect', () => done('open'));
    s.once('error', (e) => done(e.code));
  });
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
    // From the next exchange on nothing is answered: each call waits out
    // its 30 s. The daemon was started by the row before, with the
    // library's limits (LIBRARY_LIMITS).
    assert.equal(c.d.env.USBDOUBLE_GUARD_MS, LIBRARY_LIMITS.USBDOUBLE_GUARD_MS);
    const { answer } = await c.startVerifying(c.rp.regRequest('stop'), { timeoutMs: STALLED_EXIT_MS + 60000 });
    await c.d.ctl('fault no-reply 1000');
    return { answers: [['the Reg', answer, CANCELLED]], stalled: true };
  }],
];

async function stopRow(c, title, leave, n) {
  await c.d.ctl(`store 12 ${FINGER}`);
  await c.d.ctl('clear-log');
  const left = await leave(c);
  const d = c.d;
  let exitedAt = 0;
  d.proc.once('exit', () => { exitedAt = performance.now(); });
  const signal = left.signal ?? 'SIGTERM';
  const t0 = performance.now();
  d.proc.kill(signal);
  // Both ports refuse at once (within a scheduler's delay, which the margin
  // covers): the time each first refused.
  // Both ports are probed at once; a probe that neither connects nor is
  // refused (a connection attempt the kernel keeps waiting) is not counted.
  const refused = {};
  await waitFor('both ports to refuse', async () => {
    await Promise.all([HTTP_PORT, HTTPS_PORT].map(async (port) => {
      if (!refused[port] && (await probe(port)) === 'ECONNREFUSED') refused[port] = performance.now();
    }));
    return refused[HTTP_PORT] && refused[HTTPS_PORT];
  }, 30000, 5).catch(() => {});
  const runningAtRefusal = d.alive();
  const gapMs = Math.round(Math.abs((refused[HTTP_PORT] ?? Infinity) - (refused[HTTPS_PORT] ?? Infinity)));
  const firstRefusedMs = Math.round(Math.min(refused[HTTP_PORT] ?? Infinity, refused[HTTPS_PORT] ?? Infinity) - t0);
  const answers = await Promise.all(left.answers.map(async ([what, p, code]) => {
    const a = await p.catch((e) => ({ error: String(e.message || e) }));
    return { what, code, got: a.statusCode ?? a.error, at: Math.round(performance.now() - t0) };
  }));
  await waitFor(`uafhostd to end on ${signal}`, () => d.exit !== null, STALLED_EXIT_MS + 30000, 5);
  const exitMs = Math.round(exitedAt - t0);
  const closed = !(await portOpen(HTTP_PORT)) && !(await portOpen(HTTPS_PORT));
  // A daemon started right after serves.
  const next = new Daemon({ ...d, env: { ...d.env, ...LIBRARY_LIMITS }, workDir: path.join(c.work, `daemon-${n}`) });
  const tStart = performance.now();
  await next.start(30000, 1);
  c.daemon = next;
  const served = await c.call('checkConnect');
  const startMs = Math.round(performance.now() - tStart);
  const bound = left.stalled ? STALLED_EXIT_MS : EXIT_MS;
  c.figures.push(`stop: ${title} (${build()}): exit ${exitMs} ms after ${signal} (status ${d.exit.code}, bound ${bound} ms `
    + `+ ${margin()} ms margin); a port refused ${firstRefusedMs} ms after ${signal}, the other ${gapMs} ms later `
    + `(daemon then ${runningAtRefusal ? 'still running' : 'gone'}); `
    + `answers ${answers.map((a) => `${a.what} ${a.got} at ${a.at} ms`).join(', ') || 'none'}; `
    + `next daemon served checkConnect ${served.statusCode} ${startMs} ms after the exit`);
  assert.ok(gapMs < margin(), `one port accepted ${gapMs} ms after the other refused`);
  for (const a of answers) assert.equal(a.got, a.code, `${a.what} answered ${a.got}`);
  if (left.output) assert.ok(d.output().includes(left.output), `no "${left.output.trim()}" in the output`);
  assert.deepEqual(d.exit, { code: 0, signal: null });
  assert.ok(exitMs < bound + margin(), `the exit came ${exitMs} ms after ${signal}`);
  assert.ok(closed, 'a port still accepted after the exit');
  assert.equal(served.statusCode, OK);
}

export const stopRows = rows.map(([title, leave], n) => [`a stop while ${title}`, (c) => stopRow(c, title, leave, n)]);

// The stress group's end of run: SIGTERM with a Reg left waiting for a
// finger and device operations behind it, one per port. Judged: the exit
// within the bound, status 0, the Reg answered its cancel code, the
// others 5015. What was judged, printed, and the violations.
export async function stopWithRegWaiting(c, rp) {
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
  let exitedAt = 0;
  c.d.proc.once('exit', () => { exitedAt = performance.now(); });
  const t0 = performance.now();
  const exit = await c.d.terminate(60000);
  const exitMs = Math.round(exitedAt - t0);
  const answered = await reg;
  const others = await Promise.all(behind);
  const text = `stop with a Reg waiting for a finger (${build()}): ${before === null ? '' : `the Reg ended ${before} before the signal; `}`
    + `exit ${exitMs} ms after SIGTERM, status ${JSON.stringify(exit)} (bound ${EXIT_MS} ms + ${margin()} ms margin); `
    + `the Reg answered ${answered}, the getDeviceInfo behind it on 7998/7997 ${others.join('/')}`;
  const violations = [];
  if (before !== null) violations.push(`the stop: the Reg left waiting ended ${before} before the signal`);
  if (exit?.code !== 0 || exit?.signal) violations.push(`the stop: exit ${JSON.stringify(exit)}`);
  else if (exitMs >= EXIT_MS + margin()) violations.push(`the stop: the exit came ${exitMs} ms after SIGTERM`);
  if (before === null && answered !== CANCELLED) violations.push(`the stop: the Reg answered ${answered}`);
  if (before === null && others.some((o) => o !== BUSY)) violations.push(`the stop: the operations behind the Reg answered ${others.join('/')}`);
  return { exit, text, violations };
}
