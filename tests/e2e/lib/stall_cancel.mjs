// Stall-group rows of the cancel: a cancel answers at once whatever the
// mouse does, and a new enrolment sent right after a cancel never joins
// the enrolment that cancel stopped. Run by run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { sleep, waitFor } from './daemon.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, RESULT } from './codes.mjs';

const { OK, BUSY, VERIFYING, ENROLL_CANCELLED } = RESULT;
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
// Rounds whose cancel meets a late finger poll, and its delay: three times
// the daemon's wait behind a finger wait, within the library's time-out.
const LATE_ROUNDS = [1, 4];
const LATE_POLL_MS = 1500;

export const stallCancelRows = [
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
  ['cancel and at once a new fpEnroll or fpPubReg, 20 rounds, the daemon on one busy CPU, two cancels meet a finger poll answered 1.5 s late: the new one runs or answers busy; after busy the next enrolment starts once a poll read the end', async (c) => {
    const answers = new Map();
    const firsts = new Map();
    const ends = [];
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
      let ending = false;  // a busy answer: the cancelled enrolment still ends
      for (let round = 0; round < 20; round++) {
        const what = `round ${round}`;
        if (!running) {
          if (ending) {
            // As a page does: the next enrolment once a poll read the end.
            const t0 = Date.now();
            const states = await c.pollUntil('fpGetStatus', (a) => !ENROLL_PROGRESS.has(a.statusCode),
              `${what}: the cancelled enrolment to end`);
            ends.push(Date.now() - t0);
            assert.equal(states[states.length - 1].statusCode, ENROLL_CANCELLED, what);
          }
          assert.equal((await c.call('fpEnroll', { aliasName: `old ${round}` })).statusCode, OK, what);
          await c.pollUntil('fpGetStatus', (a) => ENROLL_PROGRESS.has(a.statusCode), `${what}: the enrolment to start`);
          await c.d.ctl('clear-log');
          await waitFor(`${what}: the mouse to wait for a finger`, async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
        }
        // The running enrolment holds the device past the new one's wait:
        // an fpPubReg's round and an fpEnroll's.
        if (LATE_ROUNDS.includes(round)) await c.d.ctl(`late f1 ${LATE_POLL_MS} 1`);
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
        ending = !running;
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
    await c.d.ctl('clear-faults');
    c.figures.push(`cancel then at once fpEnroll/fpPubReg, 20 rounds, ${where} (${build()}): ${show(answers)}; `
      + `first polls ${show(firsts)}; ${polls} polls over ${LASTING_MS} ms after each start read progress only; `
      + `after a busy answer the cancelled one's end read in ${ends.join('/') || '-'} ms`);
  }],
];
