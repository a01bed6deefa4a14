// A row of the interrupt group: the mouse is unplugged and plugged again
// and again after an enrolment ended, while pages keep polling its state.
// Each move makes the daemon rebuild the library's device objects; a poll
// must read the final state throughout, never once anything else.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { waitFor } from './daemon.mjs';
import { sendJsonp } from './jsonp.mjs';
import { ENROLL_PROGRESS, RESULT } from './codes.mjs';

const KIND = '00';
const { OK, ENROLL_CANCELLED } = RESULT;
const FINGER = 9; // not enrolled on the simulated mouse
const POLLERS = 4;
const CYCLES = 60;
// Each device event makes a new client object, which says so on stdout.
const EVENT_DONE = /clientFactory Uninit/g;

// A page's kept-alive connection.
function page() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return {
    call(opt, optValue) { return sendJsonp(KIND, opt, optValue, { agent }).answer; },
    close() { agent.destroy(); },
  };
}

// Counts what the daemon has written to stdout matching `re`, reading only
// what was added since the last call.
function outputCounter(file, re) {
  let offset = 0;
  let tail = ''; // the end of what was read, for a match cut in two
  let count = 0;
  const matches = (text) => (text.match(re) || []).length;
  return () => {
    const fd = fs.openSync(file, 'r');
    try {
      const size = fs.fstatSync(fd).size;
      if (size > offset) {
        const buf = Buffer.alloc(size - offset);
        fs.readSync(fd, buf, 0, buf.length, offset);
        offset = size;
        const text = tail + buf.toString('latin1');
        count += matches(text) - matches(tail);
        tail = text.slice(-64);
      }
    } finally {
      fs.closeSync(fd);
    }
    return count;
  };
}

// Unplugs and plugs the mouse `CYCLES` times, each move's device event
// done before the next move, while `POLLERS` pages poll fpGetStatus.
async function pollThroughCycles(c, expected) {
  const pages = Array.from({ length: POLLERS }, () => page());
  const events = outputCounter(c.d.outFile, EVENT_DONE);
  let stop = false;
  let reads = 0;
  const other = new Map();
  const pollers = pages.map(async (p) => {
    while (!stop) {
      const s = (await p.call('fpGetStatus')).statusCode;
      reads++;
      if (s !== expected) other.set(s, (other.get(s) || 0) + 1);
    }
  });
  const t0 = Date.now();
  try {
    const before = events();
    for (let i = 0; i < CYCLES * 2; i++) {
      const seen = events();
      await c.d.ctl(i % 2 === 0 ? 'unplug' : 'plug');
      await waitFor(`the device event of move ${i + 1}`, async () => events() > seen, 20000, 5);
      // The pages read between any two moves.
      const read = reads;
      await waitFor(`the pages to poll after move ${i + 1}`, async () => reads >= read + POLLERS, 5000, 2);
    }
    stop = true;
    await Promise.all(pollers);
    return { reads, other, events: events() - before, ms: Date.now() - t0 };
  } finally {
    stop = true;
    await Promise.allSettled(pollers);
    pages.forEach((p) => p.close());
  }
}

export const interruptHotplugRows = [
  ['four pages poll through 60 unplug/plug cycles after a 5101 and after a 5000: they read that state only', async (c) => {
    const p = page();
    try {
      // A cancelled enrolment.
      assert.equal((await p.call('fpEnroll', { aliasName: 'hot-plug left' })).statusCode, OK);
      await waitFor('the enrolment to start', async () => ENROLL_PROGRESS.has((await p.call('fpGetStatus')).statusCode),
        30000, 20);
      assert.equal((await p.call('fpCancel')).statusCode, OK);
      await waitFor('the cancelled enrolment to end',
        async () => (await p.call('fpGetStatus')).statusCode === ENROLL_CANCELLED, 30000, 20);
      const cancelled = await pollThroughCycles(c, ENROLL_CANCELLED);

      // An enrolment of a new finger: the duplicate check, then presses.
      assert.equal((await p.call('fpEnroll', { aliasName: 'hot-plug right' })).statusCode, OK);
      let state = 0;
      await waitFor('the enrolment to end', async () => {
        state = (await p.call('fpGetStatus')).statusCode;
        if (!ENROLL_PROGRESS.has(state)) return true;
        if ((await c.d.ctl('events')) === 'ok 0') await c.d.ctl(`press ${FINGER}`);
        return false;
      }, 30000, 50);
      assert.equal(state, OK, `the enrolment ended ${state}`);
      const enrolled = await pollThroughCycles(c, OK);

      for (const [name, r] of [[ENROLL_CANCELLED, cancelled], [OK, enrolled]]) {
        c.figures.push(`${POLLERS} pages polling through ${CYCLES} unplug/plug cycles after a ${name} `
          + `(${process.env.E2E_BUILD_KIND || 'unknown'}): ${r.reads} reads, ${r.events} device events in ${r.ms} ms, `
          + `other values: ${r.other.size === 0 ? 'none' : [...r.other].map(([s, n]) => `${n}x ${s}`).join(', ')}`);
      }
      for (const r of [cancelled, enrolled]) {
        assert.deepEqual([...r.other], []);
        assert.ok(r.events >= CYCLES * 2, `only ${r.events} device events`);
      }
    } finally {
      p.close();
    }
  }],
];
