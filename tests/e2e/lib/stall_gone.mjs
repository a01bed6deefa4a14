// Stall-group rows of a page that has gone: a finger request (a Reg, an
// Auth, fpPubReg, fpPubAuth) whose client closes its connection (or
// half-closes it after sending) while it waits is stopped as a cancel
// stops it, so the next page's device operation is served within 1 s of
// the close, and the polls read what a cancel leaves. A client that keeps
// its connection open is not stopped. Run by run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import net from 'node:net';
import tls from 'node:tls';
import { HTTP_PORT, HTTPS_PORT, sleep, waitFor } from './daemon.mjs';
import { registerFeature } from './stall_feature.mjs';
import { ENROLL_PROGRESS, RESULT } from './codes.mjs';

const KIND = '00';
const { OK, BUSY, ENROLL_TIMEOUT, ENROLL_CANCELLED } = RESULT;
const FINGER = 7; // the user's enrolled finger on the simulated mouse
const FREED_WITHIN = 1000; // ms from the close to the next operation's answer
const ENROL_LIMIT = 30000; // the enrolment's own time-out
const build = () => process.env.E2E_BUILD_KIND || 'unknown';
const b64url = (text) => Buffer.from(text, 'utf8').toString('base64url');

function request(doc) {
  return `GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
}

// A connection carrying one request: `answer` its document, rejected when
// the connection ends without one.
export function sendOn(port, doc) {
  return new Promise((resolve, reject) => {
    const s = port === HTTPS_PORT ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false })
      : net.connect({ port, host: '127.0.0.1' });
    let received = '';
    const answer = new Promise((ok, fail) => {
      s.on('data', (d) => {
        received += d.toString('latin1');
        const body = received.slice(received.indexOf('\r\n\r\n') + 4);
        if (received.includes('\r\n\r\n') && body.startsWith('cb(') && body.endsWith(')')) ok(JSON.parse(body.slice(3, -1)));
      });
      s.on('close', () => fail(new Error(`no answer on ${port}: ${received.slice(0, 200)}`)));
    });
    answer.catch(() => {});
    s.on('error', () => {});
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no connection to ${port}`)); }, 10000);
    s.once(port === HTTPS_PORT ? 'secureConnect' : 'connect', () => {
      clearTimeout(timer);
      s.write(request(doc));
      resolve({ answer, close: () => s.destroy(), halfClose: () => s.end() });
    });
  });
}

// getDeviceInfo on fresh connections until one is served: the time since
// t0 and the answers on the way ("31x 5015, 5000").
export async function deviceServed(port, t0) {
  const seen = [];
  for (;;) {
    const a = await (await sendOn(port, { opt: 'getDeviceInfo', authType: KIND })).answer;
    seen.push(a.statusCode);
    if (a.statusCode !== BUSY) {
      const busy = seen.length - 1;
      return { ms: Date.now() - t0, seen: `${busy ? `${busy}x ${BUSY}, ` : ''}${a.statusCode}`, answer: a };
    }
    assert.ok(Date.now() - t0 < 60000, `the device stayed held: ${seen.length} answers ${BUSY}`);
  }
}

// What the polls read.
async function states(port) {
  const read = async (opt) => (await (await sendOn(port, { opt, authType: KIND })).answer).statusCode;
  return `fpGetVerifyStatus ${await read('fpGetVerifyStatus')}, fpGetStatus ${await read('fpGetStatus')}`;
}

const OPERATIONS = {
  'a Reg': (c) => ({ opt: 'protocolProcess', authType: KIND,
    optValue: JSON.stringify({ uafRequest: c.rp.regRequest(`gone${Date.now() % 100000}`).text }) }),
  'an Auth': (c) => ({ opt: 'protocolProcess', authType: KIND,
    optValue: JSON.stringify({ uafRequest: c.rp.authRequest([c.goneKey]).text }) }),
  fpPubReg: () => ({ opt: 'fpPubReg', authType: KIND, optValue: { userName: 'pat', aliasName: 'gone', isFido: 0 } }),
  fpPubAuth: (c) => ({ opt: 'fpPubAuth', authType: KIND,
    optValue: { userName: 'gone', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's', fpData: [c.goneFeature] } } }),
};

// How the page stops: its client closes the connection, half-closes it,
// or (for comparison) a cancel is sent on another connection.
const STOPS = {
  closed: (op) => op.close(),
  'half-closed after sending': (op) => op.halfClose(),
  'an fpCancel': (op, port) => sendOn(port, { opt: 'fpCancel', authType: KIND }).then((cancel) => cancel.answer),
};

// [operation, port, how it stops]; a cancel's row first for each
// operation: what it leaves the polls is what the others must leave.
const ROWS = [
  ['a Reg', HTTP_PORT, 'an fpCancel'],
  ['a Reg', HTTP_PORT, 'closed'],
  ['a Reg', HTTP_PORT, 'half-closed after sending'],
  ['a Reg', HTTPS_PORT, 'closed'],
  ['a Reg', HTTPS_PORT, 'half-closed after sending'],
  ['an Auth', HTTPS_PORT, 'an fpCancel'],
  ['an Auth', HTTPS_PORT, 'closed'],
  ['fpPubReg', HTTP_PORT, 'an fpCancel'],
  ['fpPubReg', HTTP_PORT, 'closed'],
  ['fpPubReg', HTTPS_PORT, 'half-closed after sending'],
  ['fpPubAuth', HTTPS_PORT, 'an fpCancel'],
  ['fpPubAuth', HTTP_PORT, 'closed'],
  ['fpPubAuth', HTTP_PORT, 'half-closed after sending'],
  ['fpPubAuth', HTTPS_PORT, 'closed'],
  ['fpPubAuth', HTTPS_PORT, 'half-closed after sending'],
];

async function holdFinger(c, port, what) {
  await c.d.ctl('clear-log');
  const op = await sendOn(port, OPERATIONS[what](c));
  await waitFor(`${what}: the mouse to be polled for a finger`, async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  return op;
}

export const stallGoneRows = [
  [`a finger request whose client closes or half-closes its connection during the finger wait: the next device `
    + `operation from another connection is served within ${FREED_WITHIN} ms of the close, the polls read what a `
    + 'cancel leaves; a Reg, an Auth, fpPubReg and fpPubAuth on both ports', async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    c.goneKey = (await c.register('gone')).keyID;
    c.goneFeature = await registerFeature(c, 'gone');
    const left = new Map();  // operation -> what its cancel left the polls
    const wrong = [];
    for (const [what, port, how] of ROWS) {
      const op = await holdFinger(c, port, what);
      const t0 = Date.now();
      await STOPS[how](op, port);
      const served = await deviceServed(port === HTTP_PORT ? HTTPS_PORT : HTTP_PORT, t0);
      const read = await states(HTTP_PORT);
      if (!left.has(what)) left.set(what, read);
      c.figures.push(`${what} on ${port}, ${how} during its finger wait (${build()}): getDeviceInfo from another `
        + `connection served ${served.answer.statusCode} ${served.ms} ms after (answers ${served.seen}); ${read}`);
      if (served.ms >= FREED_WITHIN || served.answer.statusCode !== OK) wrong.push(`${what} on ${port}, ${how}: ${served.ms} ms, ${served.seen}`);
      if (read !== left.get(what)) wrong.push(`${what} on ${port}, ${how}: ${read}, a cancel leaves ${left.get(what)}`);
      op.close();
    }
    assert.deepEqual(wrong, []);
  }],
  ['a Reg whose client keeps its connection open while another client closes its own: not stopped; it ends with the finger',
    async (c) => {
      for (const port of [HTTP_PORT, HTTPS_PORT]) {
        const reg = await holdFinger(c, port, 'a Reg');
        // A neighbour's request on a connection that it closes at once.
        const neighbour = await sendOn(port, { opt: 'getDeviceInfo', authType: KIND });
        neighbour.close();
        const t0 = Date.now();
        // Each waits for the device its ½ s before it answers busy: the
        // Reg still holds the device well past the time a leave frees it.
        const seen = [];
        while (seen.length < 3 || Date.now() - t0 < FREED_WITHIN) {
          seen.push((await (await sendOn(port, { opt: 'getDeviceInfo', authType: KIND })).answer).statusCode);
        }
        await c.d.ctl(`press ${FINGER}`);
        const a = await reg.answer;
        c.figures.push(`a Reg on ${port} kept open, a neighbour gone (${build()}): getDeviceInfo until ${Date.now() - t0} ms `
          + `after answered ${seen.join(',')}; the Reg ended ${a.statusCode} with the finger`);
        assert.deepEqual(seen, seen.map(() => BUSY));
        assert.equal(a.statusCode, OK, JSON.stringify(a));
      }
    }],
  [`an enrolment whose client closes its connection after the answer keeps the mouse until its time-out `
    + `(${ENROL_LIMIT / 1000} s, fpGetStatus ${ENROLL_TIMEOUT}); a next page's fpCancel before its own operation frees it at once`,
  async (c) => {
    const read = async (opt, port = HTTP_PORT) => (await (await sendOn(port, { opt, authType: KIND })).answer).statusCode;
    // fpGetStatus until the enrolment's final state: it and when it came.
    const final = async (t0) => {
      for (;;) {
        const state = await read('fpGetStatus');
        if (!ENROLL_PROGRESS.has(state)) return { state, ms: Date.now() - t0 };
        assert.ok(Date.now() - t0 < ENROL_LIMIT + 30000, `the enrolment still in ${state}`);
        await sleep(100);
      }
    };
    const enrol = async (alias) => {
      const op = await sendOn(HTTP_PORT, { opt: 'fpEnroll', authType: KIND, optValue: { aliasName: alias } });
      const started = Date.now();
      const a = await op.answer;
      op.close();
      assert.equal(a.statusCode, OK, JSON.stringify(a));
      await waitFor('the enrolment to wait for a finger', async () => (await read('fpGetStatus')) === 5104, 30000, 20);
      return started;
    };
    const started = await enrol('left alone');
    const held = await read('getDeviceInfo', HTTPS_PORT);
    const alone = await final(started);
    const freed = await deviceServed(HTTPS_PORT, Date.now());
    c.figures.push(`an enrolment whose client closed its connection after the answer (${build()}): getDeviceInfo `
      + `${held} while it ran; it ended ${alone.state} ${alone.ms} ms after it was sent; getDeviceInfo then ${freed.answer.statusCode}`);
    assert.equal(held, BUSY);
    assert.equal(alone.state, ENROLL_TIMEOUT);
    assert.ok(alone.ms > ENROL_LIMIT - 2000 && alone.ms < ENROL_LIMIT + 10000, `ended after ${alone.ms} ms`);
    assert.equal(freed.answer.statusCode, OK);
    await enrol('cancelled by the next page');
    const t0 = Date.now();
    const cancel = await (await sendOn(HTTPS_PORT, { opt: 'fpCancel', authType: KIND })).answer;
    const ended = await final(t0);
    const next = await deviceServed(HTTPS_PORT, t0);
    c.figures.push(`an enrolment left alone, then the next page's fpCancel (${cancel.statusCode}) first (${build()}): `
      + `getDeviceInfo served ${next.answer.statusCode} ${next.ms} ms after the cancel was sent (answers ${next.seen}); `
      + `it ended ${ended.state} ${ended.ms} ms after`);
    assert.equal(cancel.statusCode, OK);
    assert.ok(next.ms < FREED_WITHIN, `served after ${next.ms} ms`);
    assert.equal(ended.state, ENROLL_CANCELLED);
  }],
];
