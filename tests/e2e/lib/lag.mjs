// A lag monitor: a worker thread of the test process wakes every STEP ms
// and notes each wake-up that came more than MIN ms late. A late wake-up
// is a stall of the host (or of this whole process), measured in the same
// run as the times it may explain. A time verdict subtracts the stalls
// that overlap its window before it compares with its bound: a late time
// that the stalls explain is set aside and reported, never passed or
// failed by itself; any other is judged as it stands.
import { Worker } from 'node:worker_threads';

// Absolute milliseconds, the same in every thread of the process.
export const now = () => performance.timeOrigin + performance.now();

const STEP_MS = 10;
const MIN_MS = 50;

const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const at = () => performance.timeOrigin + performance.now();
let last = at();
setInterval(() => {
  const t = at();
  if (t - last - workerData.step > workerData.min) parentPort.postMessage({ from: last + workerData.step, to: t });
  last = t;
}, workerData.step);
`;

export class LagMonitor {
  constructor({ stepMs = STEP_MS, minMs = MIN_MS } = {}) {
    this.stalls = [];
    this.worker = new Worker(WORKER, { eval: true, workerData: { step: stepMs, min: minMs } });
    this.worker.on('message', (s) => this.stalls.push(s));
    this.worker.unref();
  }

  stop() {
    return this.worker.terminate();
  }

  // The messages of stalls that have ended reach this thread a turn later.
  async settled() {
    await new Promise((r) => setTimeout(r, 3 * STEP_MS));
  }

  // The stalls overlapping [from, to] (absolute ms), cut to the window.
  within(from, to) {
    return this.stalls.filter((s) => s.to > from && s.from < to)
      .map((s) => ({ from: Math.max(s.from, from), to: Math.min(s.to, to) }));
  }

  stalledMs(from, to) {
    return Math.round(this.within(from, to).reduce((sum, s) => sum + (s.to - s.from), 0));
  }

  describe(from, to) {
    const list = this.within(from, to);
    return list.length === 0 ? 'no stall'
      : list.map((s) => `${Math.round(s.to - s.from)} ms stall at +${Math.round(s.from - from)} ms`).join(', ');
  }

  // A time of `ms` measured from `from` (absolute ms) against `bound`:
  // { ok, text } judged, or { ok: true, aside } when only the stalls in
  // its window made it pass the bound.
  judge(what, ms, bound, from) {
    if (ms < bound) return { ok: true, text: `${what} ${ms} ms (bound ${bound} ms)` };
    const stalled = this.stalledMs(from, from + ms);
    if (ms - stalled < bound) {
      return { ok: true, aside: `${what} ${ms} ms, past its bound ${bound} ms, set aside: the host stalled `
        + `${stalled} ms meanwhile (${this.describe(from, from + ms)})` };
    }
    return { ok: false, text: `${what} ${ms} ms, past its bound ${bound} ms (${this.describe(from, from + ms)})` };
  }
}
