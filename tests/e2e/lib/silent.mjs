// The silent group: the mouse stops answering (the simulated mouse's
// "fault no-reply"), with the USB double's guard above the library's 30 s
// device limit, so that the library's own limits govern. A finger
// operation stopped by a cancel or by its page leaving while the mouse is
// silent in its finger wait never waits for the mouse again: the next
// page's device operation is served within 3 s; an opening of the device
// that the mouse does not answer ends once its calls have waited the 30 s
// a working module may take (a cancel ends it at once), and a single
// missed reply is asked again. Run by run.mjs on its Context `c`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { HTTP_PORT, sleep, waitFor } from './daemon.mjs';
import { registerFeature } from './stall_feature.mjs';
import { RESULT } from './codes.mjs';

const { OK, CANCELLED, NO_DEVICE, BUSY, ENROLL_CANCELLED } = RESULT;
const FINGER = 7; // the user's enrolled finger on the simulated mouse
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

// The USB double ends a transfer at its guard time (5 s by default), before
// the library's own 30 s limit; this group's daemon lets the library's
// limits govern, as real libusb does (run.mjs starts it so).
export const SILENT_DAEMON_ENV = { USBDOUBLE_GUARD_MS: '65000' };
const DEVICE_LIMIT_MS = 30000;  // a finger wait's limit
const CALL_MS = 30000;  // a command's wait for a module that does not answer
const OPENING_MS = 2 * CALL_MS;  // an opening is tried twice
// From the cancel or the close to the next page's answer.
const FREED_WITHIN = 3000;
const LATE_MS = 6000;  // a command kind answered late, beyond a poll's 2 s
const SLOW_KEY_MS = 20000;
const STEP_MS = 60000;
const FEATURE_FINGER = 9;  // the finger whose feature registerFeature takes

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

export const silentRows = [
  [`the mouse stops answering while a finger operation waits for the finger: stopped by fpCancel or by its `
    + `connection closing, it ends as cancelled without waiting for the mouse again, and the next page's device `
    + `operation is served within ${FREED_WITHIN} ms; a Reg, an Auth, an enrolment, fpPubReg and fpPubAuth, with the `
    + `USB double's guard above the library's 30 s limit`, async (c) => {
    assert.equal(c.d.env.USBDOUBLE_GUARD_MS, SILENT_DAEMON_ENV.USBDOUBLE_GUARD_MS);
    const wrong = [];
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
    assert.deepEqual(wrong, []);
  }],
  [`the mouse does not answer when a Reg opens the device: left alone the Reg answers ${NO_DEVICE} once its `
    + `opening, tried twice, waited ${CALL_MS / 1000} s each time for the mouse, as long as a working module may take; `
    + `cancelled during the opening it answers ${CANCELLED} within ${FREED_WITHIN} ms of the cancel; an fpPubAuth, whose `
    + `features' decoding opens the device, answers ${NO_DEVICE} (the device, not the feature); the next page is `
    + 'served once the mouse answers',
  async (c) => {
    assert.equal(c.d.env.USBDOUBLE_GUARD_MS, SILENT_DAEMON_ENV.USBDOUBLE_GUARD_MS);
    await c.d.ctl(`store 12 ${FINGER}`);
    const sealed = await registerFeature(c, 'pat');
    await c.d.ctl('fault no-reply 1000');
    const t0 = Date.now();
    const alone = await c.protocol(c.rp.regRequest('unopened'), { timeoutMs: OPENING_MS + DEVICE_LIMIT_MS });
    const aloneMs = Date.now() - t0;

    await c.d.ctl('clear-log');
    const reg = c.protocol(c.rp.regRequest('unopened'), { timeoutMs: OPENING_MS + DEVICE_LIMIT_MS });
    reg.catch(() => {});
    await waitFor('the Reg to reach the mouse', async () => (await c.d.ctl('log')) !== 'ok', 30000, 5);
    const t1 = Date.now();
    const cancel = await c.call('fpCancel');
    const cancelled = await reg;
    const cancelledMs = Date.now() - t1;

    const t2 = Date.now();
    const pub = await c.call('fpPubAuth', { userName: 'pat', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's',
      fpData: [sealed] } }, { timeoutMs: OPENING_MS + DEVICE_LIMIT_MS });
    const pubMs = Date.now() - t2;
    await c.d.ctl('clear-faults');
    const next = await c.call('getDeviceInfo', undefined, { timeoutMs: 60000 });
    c.figures.push(`the mouse silent at a device opening (${build()}): a Reg left alone answered ${alone.statusCode} `
      + `${aloneMs} ms after it was sent; one cancelled (${cancel.statusCode}) during its opening ${cancelled.statusCode} `
      + `${cancelledMs} ms after the cancel; an fpPubAuth ${pub.statusCode} after ${pubMs} ms; once the mouse answered `
      + `getDeviceInfo ${next.statusCode}`);
    assert.equal(alone.statusCode, NO_DEVICE, JSON.stringify(alone));
    // Not given up before the module's time: both tries waited it out.
    assert.ok(aloneMs >= OPENING_MS - 500, `answered after ${aloneMs} ms, before the opening's ${OPENING_MS} ms`);
    assert.equal(cancel.statusCode, OK);
    assert.equal(cancelled.statusCode, CANCELLED, JSON.stringify(cancelled));
    assert.ok(cancelledMs < FREED_WITHIN, `the cancelled Reg answered ${cancelledMs} ms after the cancel`);
    assert.equal(pub.statusCode, NO_DEVICE, JSON.stringify(pub));
    assert.equal(next.statusCode, OK);
  }],
  [`a mouse that answers late is not a silent one: with one command kind answered ${LATE_MS / 1000} s late (the `
    + `device opening, the key generation, the signature, the feature registration, decryption and signature), `
    + `each operation completes; a cancel in a key generation the mouse answers ${SLOW_KEY_MS / 1000} s late answers `
    + `${CANCELLED} within ${FREED_WITHIN} ms, and the next page is served once the mouse is done`,
  async (c) => {
    await c.d.ctl(`store 12 ${FINGER}`);
    const figures = [];
    const timed = async (what, late, run) => {
      await c.d.ctl(`late ${late} ${LATE_MS} 1`);
      const t0 = Date.now();
      const result = await run();
      figures.push(`${what} ${result} after ${Date.now() - t0} ms`);
      return result;
    };
    const late = { timeoutMs: STEP_MS + 2 * LATE_MS };
    let keyID;
    assert.equal(await timed('a Reg, its opening late', 'a1', async () => {
      keyID = (await c.register('late opening', late)).keyID;
      return OK;
    }), OK);
    assert.equal(await timed('a Reg, its key generation late', '3402', async () => {
      keyID = (await c.register('late key', late)).keyID;
      return OK;
    }), OK);
    assert.equal(await timed('an Auth, its signature late', '3403', async () => {
      await c.authenticate([keyID], late);
      return OK;
    }), OK);
    let sealed;
    assert.equal(await timed('an fpPubReg, its feature registration late', '3420', async () => {
      sealed = await registerFeature(c, 'late');
      return OK;
    }), OK);
    for (const [what, kind] of [['decryption', '3421'], ['signature', '3422']]) {
      const code = await timed(`an fpPubAuth, its feature ${what} late`, kind, async () => {
        await c.d.ctl('clear-log');
        const pending = c.call('fpPubAuth', { userName: 'late', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's',
          fpData: [sealed] } }, late);
        pending.catch(() => {});
        await waitFor(`the fpPubAuth (${what} late) to poll for the finger`, async () => (await c.d.ctl('log')).includes(' f1/'),
          STEP_MS, 20);
        await c.d.ctl(`press ${FEATURE_FINGER}`);
        return (await pending).statusCode;
      });
      assert.equal(code, OK, `an fpPubAuth with its ${what} late answered ${code}`);
    }

    // A cancel while the mouse makes the key: the page gets its cancel at
    // once, though the mouse answers only later.
    const req = c.rp.regRequest('slow key');
    const { answer } = await c.startVerifying(req, { timeoutMs: STEP_MS + SLOW_KEY_MS });
    await c.d.ctl(`late 3402 ${SLOW_KEY_MS} 1`);
    await c.d.ctl('uaf clear-log');
    await c.d.ctl(`press ${FINGER}`);
    await waitFor('the key generation to reach the mouse', async () => (await c.d.ctl('uaf log')).includes('3402/'), STEP_MS, 20);
    const t0 = Date.now();
    assert.equal((await c.call('fpCancel')).statusCode, OK);
    const cancelled = await answer;
    const cancelledMs = Date.now() - t0;
    const next = await c.call('fpQuery', undefined, { timeoutMs: STEP_MS + SLOW_KEY_MS });
    figures.push(`a Reg cancelled in a key generation ${SLOW_KEY_MS / 1000} s late: ${cancelled.statusCode} after `
      + `${cancelledMs} ms; the next fpQuery ${next.statusCode} after ${Date.now() - t0} ms`);
    c.figures.push(`a mouse that answers late (${build()}): ${figures.join('; ')}`);
    assert.equal(cancelled.statusCode, CANCELLED, JSON.stringify(cancelled));
    assert.ok(cancelledMs < FREED_WITHIN, `the cancel answered after ${cancelledMs} ms`);
    assert.equal(next.statusCode, OK, JSON.stringify(next));
  }],
  [`a single reply the mouse misses is asked again and the operation goes on: a Reg's finger poll, a Reg's `
    + 'device opening; each Reg then completes with the finger',
  async (c) => {
    assert.equal(c.d.env.USBDOUBLE_GUARD_MS, SILENT_DAEMON_ENV.USBDOUBLE_GUARD_MS);
    await c.d.ctl(`store 12 ${FINGER}`);
    const asked = () => (c.d.logSinceStart().match(/asked once more|opened once more/g) || []).length;
    const results = [];
    for (const where of ['finger poll', 'device opening']) {
      const before = asked();
      const req = c.rp.regRequest(`missed${Date.now() % 100000}`);
      let answer;
      if (where === 'finger poll') {
        ({ answer } = await c.startVerifying(req, { timeoutMs: 3 * DEVICE_LIMIT_MS }));
        await c.d.ctl('fault no-reply 1');
      } else {
        await c.d.ctl('fault no-reply 1');
        await c.d.ctl('clear-log');
        answer = c.protocol(req, { timeoutMs: 3 * DEVICE_LIMIT_MS });
        answer.catch(() => {});
      }
      // The missed reply was waited out and asked again; then the finger.
      await waitFor(`the ${where} to be asked again`, () => asked() > before, CALL_MS + 30000, 20);
      await c.d.ctl(`press ${FINGER}`);
      const a = await answer;
      results.push(`${where}: ${a.statusCode}`);
      if (a.statusCode === OK) c.rp.verifyReg(a.uafResponse, req.pending);
    }
    c.figures.push(`a missed reply (${build()}): ${results.join(', ')}`);
    assert.deepEqual(results, [`finger poll: ${OK}`, `device opening: ${OK}`]);
  }],
];
