// Stalls of the host, measured in the same run as the records they may
// spoil. A stall here is time in which nothing could run: the machine (or
// a CPU of a pinned pair) frozen, so that the daemon answered late, or
// answered in time and was read late, for reasons of no program's own.
// Two measures, on one clock with the records (Date.now()):
//
// - the host: e2e_lag_monitor (lag_monitor.cpp), a process of its own with
//   a real-time thread on each CPU it may use, beside the daemon; it sees
//   a stall of the host however busy the CPUs are;
// - this process: its event loop's own lateness (a tick every 10 ms), as a
//   loop that ran late read answers late whatever the daemon did.
//
// Beside them, what delayed the daemon and this process without freezing
// the host: the time their threads waited for a CPU (the monitor reads
// each thread's run-queue wait every tick). A thread that waited w ms in a
// reading counts as stalled for w ms up to it (the kernel counts a wait
// when it ends), when it waited WAIT_PER_RUN_MS or more for each time it
// ran: a thread that wakes often and waits a little each time (a poller)
// delays no one answer by much, however much its waits add up to, while
// one that answers late waited long before it ran. A late verdict is
// explained by the waits of the one thread that served its request
// (known from the daemon's answers, answer_tap.c), within its window, and
// only by their part that other processes' use of the CPUs explains: the
// monitor also reads how long the daemon's own threads ran, and a wait
// beside a daemon that kept its CPUs busy itself counts for what the
// others took (othersShare). A daemon that spins is judged, not excused.
// This process's main thread's waits are printed only: they delay what it
// reads only when they meet an answer, and a long one shows as the
// loop's lateness.
//
// Each stall is [from, to, what], from and to in Date.now() milliseconds;
// a wait of the daemon's has its thread's id after them, and the share of
// it other processes' CPU use explains (othersShare; missing: all of it).
import { spawn } from 'node:child_process';
import readline from 'node:readline';

// Lateness below this is the ordinary jitter of a loaded machine, left to
// the bounds; from it on a stall is recorded.
export const STALL_MIN_MS = 100;
const TICK_MS = 10;

// The stalls as disjoint intervals in order (those touching merged).
export function union(stalls) {
  const sorted = stalls.map(([a, b]) => [a, b]).filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const out = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

// Milliseconds of [from, to] within the stalls.
export function stalledWithin(stalls, from, to) {
  let ms = 0;
  for (const [a, b] of union(stalls)) ms += Math.max(0, Math.min(b, to) - Math.max(a, from));
  return ms;
}

// The run's clock with the stalls taken out: each moment moves back by the
// stalled time before it, a moment within a stall to the stall's start.
// What took longer than a bound only because of a stall keeps its bound on
// this clock.
export function withoutStalls(stalls) {
  const spans = union(stalls);
  if (!spans.length) return (t) => t;
  return (t) => {
    if (typeof t !== 'number' || !Number.isFinite(t)) return t;
    let back = 0;
    for (const [a, b] of spans) {
      if (a >= t) break;
      back += Math.min(b, t) - a;
    }
    return t - back;
  };
}

// The clock without the stalls, for each kind of time. The host's stalls
// froze everything: every moment moves back by them (withoutStalls). This
// process's own lateness froze only this process: what it did is stamped
// when it did it, but what it saw (an answer, a close) it saw at the end
// of its lateness, having come at any moment since its start; so a moment
// seen within a lateness, or just after it, moves back to its start (not
// before notBefore, the sending it answers).
export const OWN = 'this process';
const SEEN_AFTER_MS = 50; // callbacks run in a row after the loop was late
export function clockWithout(stalls) {
  const host = withoutStalls(stalls.filter(([, , what]) => what !== OWN));
  const own = union(stalls.filter(([, , what]) => what === OWN));
  return {
    did: host,
    saw(t, notBefore = -Infinity) {
      if (typeof t !== 'number' || !Number.isFinite(t)) return t;
      const lag = own.find(([a, b]) => t >= a && t <= b + SEEN_AFTER_MS);
      return host(lag ? Math.min(t, Math.max(lag[0], notBefore)) : t);
    },
  };
}

// The waits for a CPU, by whose they were (stalls of their own kind).
export const DAEMON_WAIT = 'the daemon waited for a CPU';
export const OWN_WAIT = 'this process waited for a CPU';
export const WAITS = new Set([DAEMON_WAIT, OWN_WAIT]);
export const WAIT_PER_RUN_MS = 2;

// A monitor's "wait PID TID FROM TO WAITED_US RUNS" line as a stall
// [from, to, whose, tid], or null: not a process watched (whose: pid ->
// DAEMON_WAIT or OWN_WAIT), not this process's main thread, or waits
// shorter than WAIT_PER_RUN_MS each.
export function waitOf(line, whose) {
  const wait = /^wait (\d+) (\d+) (\d+) (\d+) (\d+) (\d+)$/.exec(line);
  if (!wait) return null;
  const [pid, tid, , to, us, runs] = wait.slice(1).map(Number);
  const who = whose.get(pid);
  if (!who || (who === OWN_WAIT && tid !== pid) || us / 1000 < WAIT_PER_RUN_MS * Math.max(1, runs)) return null;
  return [to - us / 1000, to, who, tid];
}
export const isHost = ([, , what]) => what !== OWN && !WAITS.has(what);

// The daemon's waits by thread: Map tid -> its stalls.
export function daemonThreads(stalls) {
  const threads = new Map();
  for (const st of stalls) {
    if (st[2] !== DAEMON_WAIT) continue;
    if (!threads.has(st[3])) threads.set(st[3], []);
    threads.get(st[3]).push(st);
  }
  return threads;
}

// Milliseconds the daemon's threads ran within [from, to], from the
// monitor's "ran" readings ([from, to, ms], in order), each prorated.
export function ranWithin(ran, from, to) {
  let lo = 0;
  let hi = ran.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ran[mid][1] <= from) lo = mid + 1;
    else hi = mid;
  }
  let ms = 0;
  for (let i = lo; i < ran.length && ran[i][0] < to; i++) {
    const [a, b, took] = ran[i];
    ms += b > a ? took * Math.max(0, Math.min(b, to) - Math.max(a, from)) / (b - a) : took;
  }
  return ms;
}

// The share of a wait of one of the daemon's threads over [from, to] that
// other processes' use of the CPUs explains: while it waited, the cpus it
// may use gave cpus * (to - from) of time, and the daemon's own threads
// took what they ran of it; the rest went to other processes.
export function othersShare(ran, cpus, from, to) {
  if (!(to > from)) return 1;
  return Math.min(1, Math.max(0, 1 - ranWithin(ran, from, to) / (Math.max(1, cpus) * (to - from))));
}

// A wait of the daemon's as the stall other processes made of it: its
// last share of its length (the kernel counts a wait when it ends).
export function othersPart([a, b, what, tid, share = 1]) {
  return [b - (b - a) * share, b, what, tid];
}

// What the stalls explain of [from, to]: the host's stalls and the loop's
// lateness, with other processes' part of the waits of the daemon's
// thread tid (the one that served what is judged). Without a tid (a time
// no one request's thread serves, as the stop's exit), the one thread of
// the daemon that adds most. { ms, tid } (tid undefined: no wait counted).
export function explainedWithin(stalls, from, to, tid) {
  const base = stalls.filter(([, , what]) => !WAITS.has(what));
  const near = stalls.filter(([a, b, what]) => what === DAEMON_WAIT && a <= to && b >= from).map(othersPart);
  const threads = daemonThreads(near);
  if (tid !== undefined) {
    const mine = threads.get(tid) ?? [];
    return { ms: stalledWithin([...base, ...mine], from, to), tid: mine.length ? tid : undefined };
  }
  let best = { ms: stalledWithin(base, from, to), tid: undefined };
  for (const [t, mine] of threads) {
    const ms = stalledWithin([...base, ...mine], from, to);
    if (ms > best.ms) best = { ms, tid: t };
  }
  return best;
}

// A run's stalls in a few words: the host's and the loop's listed, the
// waits for a CPU summed (they come in thousands), with the most of one
// thread of the daemon.
export function describeStalls(stalls, t0 = 0) {
  const listed = stalls.filter(([, , what]) => !WAITS.has(what)).map(([a, b, what]) => `${Math.round(a - t0)}-${Math.round(b - t0)} ms `
    + `(${Math.round(b - a)} ms; ${what})`);
  const threads = [...daemonThreads(stalls)].map(([tid, mine]) => [tid, stalledWithin(mine, -Infinity, Infinity)]).sort((x, y) => y[1] - x[1]);
  if (threads.length) {
    const others = stalledWithin(stalls.filter(([, , what]) => what === DAEMON_WAIT).map(othersPart), -Infinity, Infinity);
    listed.push(`${DAEMON_WAIT} ${Math.round(threads.reduce((ms, [, t]) => ms + t, 0))} ms in ${threads.length} threads, `
      + `the most thread ${threads[0][0]}: ${Math.round(threads[0][1])} ms; other processes' CPU use in them `
      + `${Math.round(others)} ms`);
  }
  const own = stalls.filter(([, , what]) => what === OWN_WAIT);
  if (own.length) listed.push(`${OWN_WAIT} ${Math.round(stalledWithin(own, -Infinity, Infinity))} ms (its main thread)`);
  return listed;
}

// A time of `ms` from `from` against `bound` (Date.now() milliseconds):
// { ok, text } judged as it stands, or { ok: true, aside } when what the
// stalls explain of its window (explainedWithin) brings it under the bound.
export function judgeTime(stalls, what, ms, bound, from) {
  const window = (list) => list.filter(([a, b]) => b > from && a < from + ms);
  const near = () => describeStalls(window(stalls), from).join(', ') || 'nothing measured';
  if (ms < bound) return { ok: true, text: `${what} ${ms} ms (bound ${bound} ms)` };
  const explained = explainedWithin(stalls, from, from + ms);
  if (ms - explained.ms < bound) {
    return { ok: true, aside: `${what} ${ms} ms, past its bound ${bound} ms, set aside: ${Math.round(explained.ms)} ms `
      + `explained by the stalls and waits measured meanwhile${explained.tid === undefined ? '' : ` (the daemon's thread ${explained.tid})`}`
      + ` (${near()} from its start)` };
  }
  return { ok: false, text: `${what} ${ms} ms, past its bound ${bound} ms (measured from its start: ${near()})` };
}

// The monitors of one group. E2E_LAG_MONITOR names the host's monitor; the
// group fails without one (a stall could then not be told from a fault).
export class StallWatch {
  constructor(monitorPath = process.env.E2E_LAG_MONITOR) {
    this.stalls = [];
    this.waits = []; // [from, to, what, tid, share of it other processes made]
    this.whose = new Map(); // pid -> DAEMON_WAIT or OWN_WAIT
    this.ran = new Map(); // pid of the daemon -> [from, to, ms] its threads ran, by reading
    this.cpu = new Map(); // tid of the daemon's -> [from, to, ms] on a CPU, by reading of 1 ms or more
    this.waitsMeasured = true;
    this.watching = [];
    this.problem = null;
    this.lastTick = Date.now();
    this.marked = new Map(); // mark number -> its settled() resolver
    this.marks = 0;
    this.ticker = setInterval(() => {
      const now = Date.now();
      if (now - this.lastTick >= STALL_MIN_MS) this.stalls.push([this.lastTick, now, OWN]);
      this.lastTick = now;
    }, TICK_MS);
    this.ticker.unref();
    if (!monitorPath) {
      this.problem = 'no host monitor (E2E_LAG_MONITOR unset)';
      return;
    }
    this.proc = spawn(monitorPath, [String(STALL_MIN_MS), String(TICK_MS)], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.proc.stdin.on('error', () => {}); // the monitor's end is reported by its exit
    this.proc.on('error', (e) => { this.problem = `the host monitor did not start: ${e.message}`; });
    this.proc.on('exit', (code, signal) => {
      if (!this.stopped) this.problem = `the host monitor ended: ${code ?? signal}`;
    });
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const stall = /^stall (\d+) (\d+) (\d+)$/.exec(line);
      if (stall) this.stalls.push([Number(stall[2]), Number(stall[3]), `host, CPU ${stall[1]}`]);
      const watching = /^watching (\d+) (\S+)$/.exec(line);
      if (watching) this.watching.push(`${watching[1]} ${watching[2]}`);
      const ran = /^ran (\d+) (\d+) (\d+) (\d+)$/.exec(line);
      if (ran && this.whose.get(Number(ran[1])) === DAEMON_WAIT) {
        if (!this.ran.has(Number(ran[1]))) this.ran.set(Number(ran[1]), []);
        this.ran.get(Number(ran[1])).push([Number(ran[2]), Number(ran[3]), Number(ran[4]) / 1000]);
      }
      const cpu = /^cpu (\d+) (\d+) (\d+) (\d+) (\d+)$/.exec(line);
      if (cpu && this.whose.get(Number(cpu[1])) === DAEMON_WAIT) {
        const [, , tid, from, to, us] = cpu.map(Number);
        if (!this.cpu.has(tid)) this.cpu.set(tid, []);
        this.cpu.get(tid).push([from, to, us / 1000]);
      }
      const wait = waitOf(line, this.whose);
      // The monitor prints what the daemon ran in a reading before its waits.
      if (wait?.[2] === DAEMON_WAIT) wait.push(othersShare(this.ran.get(Number(line.split(' ')[1])) ?? [], this.cpus, wait[0], wait[1]));
      if (wait) this.waits.push(wait);
      if (line === 'waits unmeasured') this.waitsMeasured = false;
      const mark = /^mark (\d+)$/.exec(line);
      if (mark) this.marked.get(Number(mark[1]))?.();
    });
    this.watchPid(process.pid, OWN_WAIT);
  }

  // Measures the waits for a CPU of process pid (the daemon's, or this one's).
  watchPid(pid, whose = DAEMON_WAIT) {
    if (!this.proc || this.stopped || this.whose.get(pid) === whose) return;
    this.whose.set(pid, whose);
    this.proc.stdin.write(`pid ${pid}\n`);
  }

  // Whether the host monitor runs each of its threads at real-time
  // priority. Without it a CPU kept busy looks like a stall of the host:
  // its stalls are then printed and set nothing aside.
  get realTime() {
    return this.watching.length > 0 && this.watching.every((w) => w.endsWith(' real-time'));
  }

  // The CPUs the daemon's threads may use: the monitor watches each of
  // them (it runs with the group's, and so the daemon's, affinity).
  get cpus() {
    return Math.max(1, this.watching.length);
  }

  // What may set verdicts aside: the host's stalls (only from a real-time
  // monitor), this process's lateness, and the waits for a CPU.
  measured() {
    return [...this.known().filter((st) => this.realTime || !isHost(st)), ...this.waits];
  }

  // The stalls known now, with this process's lateness still going on
  // (an answer read in a callback that ran late comes before the tick).
  known() {
    const now = Date.now();
    const lag = now - this.lastTick >= STALL_MIN_MS ? [[this.lastTick, now, OWN]] : [];
    return [...this.stalls, ...lag];
  }

  stalledWithin(from, to) {
    return stalledWithin(this.known(), from, to);
  }

  // Once the monitor has printed what it measured until now (its answer
  // to a mark), or has ended.
  settled() {
    if (!this.proc || this.stopped || this.proc.exitCode !== null || this.proc.signalCode !== null) return Promise.resolve();
    const n = ++this.marks;
    return new Promise((resolve) => {
      const done = () => {
        this.marked.delete(n);
        this.proc.off('exit', done);
        resolve();
      };
      this.marked.set(n, done);
      this.proc.once('exit', done);
      this.proc.stdin.write(`mark ${n}\n`);
    });
  }

  // A time judged beside what was measured (judgeTime).
  judge(what, ms, bound, from) {
    return judgeTime(this.measured(), what, ms, bound, from);
  }

  // What was measured within [from, to], in a few words.
  describeWithin(from, to) {
    const list = describeStalls(this.measured().filter(([a, b]) => b > from && a < to), from);
    return list.length ? list.join(', ') : 'nothing measured';
  }

  stop() {
    this.stopped = true;
    clearInterval(this.ticker);
    if (this.proc && this.proc.exitCode === null) {
      this.proc.stdin.end();
      this.proc.kill('SIGTERM');
    }
  }

  describe() {
    return `stalls measured by ${this.watching.length ? `the host monitor on CPUs ${this.watching.join(', ')}` : 'no host monitor'}`
      + `${this.watching.length && !this.realTime ? ' (not real-time: its stalls set nothing aside)' : ''}`
      + ` and this process's event loop (from ${STALL_MIN_MS} ms); waits for a CPU of the daemon and this process `
      + `${this.waitsMeasured ? 'read each tick' : 'unmeasured (no schedstat)'}`;
  }
}
