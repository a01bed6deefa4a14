// Rows of the stall group for the fingerprint-feature flows: an fpPubReg
// or an fpPubAuth cancelled at any moment after its bytes were sent ends
// as a cancel, also when the cancel reaches it before the mouse was asked
// for a finger.
import assert from 'node:assert/strict';
import { sleep, waitFor } from './daemon.mjs';
import { sendJsonp } from './jsonp.mjs';
import { ENROLL_PROGRESS, RESULT } from './codes.mjs';

const KIND = '00';
const { OK } = RESULT;
const CANCELLED = RESULT.CANCELLED; // fpPubReg: the operation's cancel
const USER_CANCELLED = RESULT.ENROLL_CANCELLED; // fpPubAuth's answer and the finger state of both
const FEATURE_FINGER = 9;
const TRIALS = 30;
const SPREAD_MS = 150; // the cancels go 0-150 ms after the request's bytes
const TAG_ASSERTION = 0x280f;
const TAG_SEALED_FEATURE = 0x2864;

const send = (opt, optValue, timeoutMs = 90000) => sendJsonp(KIND, opt, optValue, { timeoutMs });
const call = (opt, optValue) => send(opt, optValue).answer;

// The little-endian TLV elements (tag, length, value) of `bytes`.
function elements(bytes) {
  const out = new Map();
  for (let i = 0; i + 4 <= bytes.length;) {
    const len = bytes.readUInt16LE(i + 2);
    out.set(bytes.readUInt16LE(i), bytes.subarray(i + 4, i + 4 + len));
    i += 4 + len;
  }
  return out;
}

// Registers the feature of the finger for `userName` and returns the
// sealed feature the server keeps and hands back with fpPubAuth.
export async function registerFeature(c, userName) {
  const pending = call('fpPubReg', { userName, aliasName: 'feature', isFido: 0 });
  let answer = null;
  pending.then((a) => { answer = a; }, () => {});
  // One press at a time, while the enrolment still asks for one.
  await waitFor('the feature enrolment to end', async () => {
    if (answer) return true;
    if ((await c.d.ctl('events')) !== 'ok 0') return false;
    await sleep(50);
    if (ENROLL_PROGRESS.has((await call('fpGetStatus')).statusCode)) await c.d.ctl(`press ${FEATURE_FINGER}`);
    return false;
  }, 30000, 50);
  const reg = await pending;
  assert.equal(reg.statusCode, OK, JSON.stringify(reg));
  const assertion = elements(Buffer.from(reg.uafResponse, 'base64')).get(TAG_ASSERTION);
  const sealed = assertion && elements(assertion).get(TAG_SEALED_FEATURE);
  assert.ok(sealed?.length > 0, `no sealed feature in ${reg.uafResponse}`);
  return sealed.toString('base64');
}

// `TRIALS` runs of `start`, each cancelled 0-150 ms after its bytes were
// sent; every run must answer `answer` and leave the finger state 5101.
async function cancelTrials(c, what, start, answer) {
  const wrong = [];
  const ends = [];
  const t0 = Date.now();
  for (let i = 0; i < TRIALS; i++) {
    const delay = Math.round((i * SPREAD_MS) / (TRIALS - 1));
    const op = start(i);
    op.answer.catch(() => {});
    await op.written;
    if (delay > 0) await sleep(delay);
    const cancelSent = Date.now();
    const cancel = await call('fpCancel');
    const a = await op.answer;
    const ended = Date.now() - cancelSent;
    const state = (await call('fpGetStatus')).statusCode;
    ends.push(ended);
    if (cancel.statusCode !== OK || a.statusCode !== answer || state !== USER_CANCELLED) {
      wrong.push(`${delay} ms: cancel ${cancel.statusCode}, ${what} ${a.statusCode} "${a.description}", fpGetStatus ${state}`);
    }
  }
  ends.sort((x, y) => x - y);
  c.figures.push(`${what} cancelled 0-${SPREAD_MS} ms after sending, ${TRIALS} trials (${process.env.E2E_BUILD_KIND || 'unknown'}): `
    + `${TRIALS - wrong.length} answered ${answer} with fpGetStatus ${USER_CANCELLED}; ended a median ${ends[TRIALS >> 1]} ms, `
    + `at most ${ends[TRIALS - 1]} ms after the cancel was sent; ${Date.now() - t0} ms in all`);
  assert.deepEqual(wrong, []);
}

export const stallFeatureRows = [
  ['fpPubReg and fpPubAuth cancelled 0-150 ms after sending, 30 trials each: every one ends as a cancel', async (c) => {
    const sealed = await registerFeature(c, 'pat');
    await cancelTrials(c, 'fpPubReg',
      (i) => send('fpPubReg', { userName: 'pat', aliasName: `cancelled ${i}`, isFido: 0 }), CANCELLED);
    await cancelTrials(c, 'fpPubAuth',
      () => send('fpPubAuth', { userName: 'pat', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's', fpData: [sealed] } }),
      USER_CANCELLED);
    // The feature still matches: nothing of the cancels stays behind.
    const auth = send('fpPubAuth', { userName: 'pat', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's', fpData: [sealed] } });
    await c.d.ctl(`press ${FEATURE_FINGER}`);
    const a = await auth.answer;
    assert.equal(a.statusCode, OK, JSON.stringify(a));
    assert.equal(a.uafResponse.serverData, 's');
  }],
];
