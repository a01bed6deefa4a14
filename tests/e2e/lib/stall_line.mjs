// Stall-group rows of pages that leave while their requests wait in line
// for the device: a request whose client has gone never takes the device,
// and one waiting in line leaves the line, so the next page is served
// within 1 s of the closes however many such requests waited. Run by
// run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import { HTTP_PORT, HTTPS_PORT, sleep, waitFor } from './daemon.mjs';
import { deviceServed, sendOn } from './stall_gone.mjs';
import { RESULT } from './codes.mjs';

const KIND = '00';
const { OK, BUSY } = RESULT;
// A finger request stopped as a cancel stops it.
const STOPPED = new Set([RESULT.CANCELLED, RESULT.ENROLL_CANCELLED]);
const FINGER = 7; // the user's enrolled finger on the simulated mouse
const FREED_WITHIN = 1000; // ms from the closes to the next page's answer
const CLOSE_AFTER = 150; // ms after those in line were sent: well within the ½ s they wait
// Pages that leave before the first of them reaches its finger wait (in
// its GetInfo and GetRegistrations exchanges), with nothing ahead.
const EARLY_CLOSE = 300;
const EARLY_ROUNDS = Number(process.env.E2E_EARLY_ROUNDS || 5);
// ... and closed as the mouse has seen a given number of commands of the
// first one (its openings, its GetInfo and GetRegistrations exchanges),
// each count in turn.
const AT_COMMANDS = [1, 2, 3, 5, 8, 12];
const STEP_ROUNDS = Number(process.env.E2E_STEP_ROUNDS || AT_COMMANDS.length);
const commandsOf = (log) => log.replace(/^ok ?/, '').split(' ').filter(Boolean);
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

const regDoc = (c, i) => ({ opt: 'protocolProcess', authType: KIND,
  optValue: JSON.stringify({ uafRequest: c.rp.regRequest(`line${i}x${Date.now() % 100000}`).text }) });
const pubRegDoc = (i) => ({ opt: 'fpPubReg', authType: KIND, optValue: { userName: `line${i}`, aliasName: 'line', isFido: 0 } });

const sorted = (list) => [...list].sort((a, b) => a - b);
const spread = (ms) => (ms.length ? `${ms[0]}-${ms[ms.length - 1]} ms (median ${ms[ms.length >> 1]})` : 'none');

// [title, how many wait in line, their documents (the first one's too),
// how their clients leave]; both ports take turns.
const ROUNDS = [
  ['ten Regs', 10, (c, i) => regDoc(c, i), 'closed'],
  ['ten Regs and fpPubRegs', 10, (c, i) => (i % 2 ? pubRegDoc(i) : regDoc(c, i)), 'half-closed'],
  ['thirty Regs and fpPubRegs', 30, (c, i) => (i % 2 ? pubRegDoc(i) : regDoc(c, i)), 'closed'],
];

// Sends the first request and waits until it holds the device in its
// finger wait; then the others, which wait in line behind it.
async function line(c, count, docOf) {
  await c.d.ctl('clear-events');
  await c.d.ctl('clear-log');
  const first = await sendOn(HTTP_PORT, docOf(c, 0));
  await waitFor('the first to wait for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 10);
  const queued = await Promise.all(Array.from({ length: count },
    (_, i) => sendOn(i % 2 ? HTTPS_PORT : HTTP_PORT, docOf(c, i + 1))));
  return [first, ...queued];
}

export const stallLineRows = [
  [`ten Regs over both ports with nothing ahead, all closed ${EARLY_CLOSE} ms after sending (the first still in its `
    + `exchanges before the finger wait): none holds the device for a page that left, and the next page is served `
    + `within ${FREED_WITHIN} ms of the closes; ${EARLY_ROUNDS} rounds`,
  async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const wrong = [];
    const times = [];
    for (let r = 0; r < EARLY_ROUNDS; r++) {
      await c.d.ctl('clear-events');
      const ops = await Promise.all(Array.from({ length: 10 }, (_, i) => sendOn(i % 2 ? HTTPS_PORT : HTTP_PORT, regDoc(c, i))));
      await sleep(EARLY_CLOSE);
      for (const op of ops) op.close();
      const t0 = Date.now();
      const served = await deviceServed(HTTPS_PORT, t0);
      times.push(served.ms);
      if (served.ms >= FREED_WITHIN || served.answer.statusCode !== OK) wrong.push(`round ${r}: ${served.ms} ms, ${served.seen}`);
    }
    c.figures.push(`ten Regs with nothing ahead, all closed ${EARLY_CLOSE} ms after sending, ${EARLY_ROUNDS} rounds (${build()}): `
      + `the next page served ${spread(sorted(times))} after the closes`);
    assert.deepEqual(wrong, []);
  }],

  [`ten Regs over both ports with nothing ahead, all closed as the mouse has seen the first one's command number `
    + `${AT_COMMANDS.join(', ')} in turn (an opening, an exchange before the finger wait, or the finger wait): the next `
    + `page is served within ${FREED_WITHIN} ms of the closes; ${STEP_ROUNDS} rounds`,
  async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const wrong = [];
    const byStep = new Map();
    let fingerWaits = 0;
    for (let r = 0; r < STEP_ROUNDS; r++) {
      const at = AT_COMMANDS[r % AT_COMMANDS.length];
      await c.d.ctl('clear-events');
      await c.d.ctl('clear-log');
      const ops = await Promise.all(Array.from({ length: 10 }, (_, i) => sendOn(i % 2 ? HTTPS_PORT : HTTP_PORT, regDoc(c, i))));
      const seen = await waitFor(`the mouse's command ${at}`, async () => {
        const cmds = commandsOf(await c.d.ctl('log'));
        return cmds.length >= at || cmds.some((x) => x.startsWith('f1/')) ? cmds : null;
      }, 30000, 2);
      for (const op of ops) op.close();
      const t0 = Date.now();
      const inWait = seen.some((x) => x.startsWith('f1/'));
      const served = await deviceServed(HTTPS_PORT, t0);
      const after = commandsOf(await c.d.ctl('log')).slice(seen.length);
      if (!inWait && after.some((x) => x.startsWith('f1/'))) fingerWaits += 1;
      const step = inWait ? 'in the finger wait' : `at command ${seen.length}`;
      byStep.set(step, [...(byStep.get(step) || []), served.ms]);
      if (process.env.E2E_STEP_TRACE) console.log(`round ${r} (${step}): ${served.ms} ms, ${served.seen}; before: ${seen.join(' ')}; after: ${after.join(' ')}`);
      if (served.ms >= FREED_WITHIN || served.answer.statusCode !== OK) wrong.push(`round ${r} (${step}): ${served.ms} ms, ${served.seen}`);
    }
    c.figures.push(`ten Regs with nothing ahead, closed at a command of the first one, ${STEP_ROUNDS} rounds (${build()}): `
      + `the next page served ${[...byStep].map(([step, ms]) => `${step} ${spread(sorted(ms))}`).join('; ')} after the closes; `
      + `${fingerWaits} of those closed before the finger wait still reached it`);
    assert.deepEqual(wrong, []);
  }],

  [`requests that wait in line for the device behind a finger wait, and whose clients then close or half-close their `
    + `connections as the first one's does: none of them takes the device, and the next page is served within `
    + `${FREED_WITHIN} ms of the closes; ten Regs over both ports, ten Regs and fpPubRegs half-closed, thirty closed`,
  async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const wrong = [];
    for (const [title, count, docOf, how] of ROUNDS) {
      const ops = await line(c, count, docOf);
      const answers = ops.map((op) => op.answer.then((a) => ({ code: a.statusCode, at: Date.now() }), () => null));
      await sleep(CLOSE_AFTER);
      for (const op of ops) (how === 'closed' ? op.close : op.halfClose)();
      const t0 = Date.now();
      const served = await deviceServed(HTTPS_PORT, t0);
      c.figures.push(`${title} in line over both ports behind a finger wait, all ${how} ${CLOSE_AFTER} ms after `
        + `sending (${build()}): getDeviceInfo from another connection served ${served.answer.statusCode} ${served.ms} ms `
        + `after the closes (answers ${served.seen})`);
      if (served.ms >= FREED_WITHIN || served.answer.statusCode !== OK) wrong.push(`${title}: ${served.ms} ms, ${served.seen}`);
      if (how === 'half-closed') {
        // A half-closed client still reads: the first was stopped as a
        // cancel stops it, every one in line left it (or gave up) busy.
        const got = await Promise.all(answers);
        const first = got[0];
        const queued = got.slice(1).filter(Boolean);
        const left = sorted(queued.filter((a) => a.code === BUSY).map((a) => Math.max(0, a.at - t0)));
        const others = queued.filter((a) => a.code !== BUSY).map((a) => a.code);
        c.figures.push(`${title}, half-closed (${build()}): the first answered ${first?.code}; of ${count} in line `
          + `${queued.length} read an answer, ${left.length} ${BUSY} ${spread(left)} after the closes (the queued-leave `
          + `times)${others.length ? `, others ${others.join(',')}` : ''}`);
        if (!first || !STOPPED.has(first.code)) wrong.push(`${title}: the first answered ${first?.code}, not as a cancel leaves it`);
        if (queued.length !== count) wrong.push(`${title}: ${count - queued.length} half-closed clients in line read no answer`);
        if (others.length) wrong.push(`${title}: in line, answers ${others.join(',')}: one whose client has gone took the device`);
      }
      for (const op of ops) op.close();
    }
    assert.deepEqual(wrong, []);
  }],
];
