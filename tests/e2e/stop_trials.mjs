// Repeats one stop scenario on fresh daemons and prints a line per trial:
// the time from SIGTERM to the exit, the exit status, what the waiting
// request got, and how long each thread of the daemon lived after the
// signal (its /proc tasks polled until the process is gone). A tool for
// chasing a stop's rare outcome, not a test: it judges nothing.
//
//   node stop_trials.mjs SCENARIO TRIALS
//
// Scenarios:
//   reg-silent   a Reg waits for a finger, the mouse stops answering, then
//                SIGTERM (0-1.5 s later)
//   auth-match   an Auth's finger matched (the press taken), SIGTERM
//                0-30 ms after the match shows in the mouse's log
//   tls-late     a Reg waits for a finger; a checkConnect over TLS is
//                written whole 100 ms before SIGTERM
// Environment as run.mjs: E2E_UAFHOSTD, E2E_FPSIM_RUN, E2E_PRIVATE_HOME.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import http from 'node:http';
import { Daemon, HTTPS_PORT, sleep, waitFor } from './lib/daemon.mjs';
import { RelyingParty } from './lib/rp.mjs';
import { HTTP_BASE, RESULT } from './lib/codes.mjs';

const [scenario, trialsText] = process.argv.slice(2);
const trials = Number(trialsText || 1);
const FINGER = 7;
const APP_ID = 'https://127.0.0.1/e2e/uaf/app.json';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'stop-trials-'));
let rp;

function call(opt, optValue, timeoutMs = 90000) {
  const doc = { opt, authType: '00' };
  if (optValue !== undefined) doc.optValue = optValue;
  const url = `${HTTP_BASE}/fidoUaf?callback=cb&params=${Buffer.from(JSON.stringify(doc)).toString('base64url')}`;
  return new Promise((resolve) => {
    const req = http.get(url, { agent: false, timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { body += d; });
      res.on('end', () => {
        try {
          resolve(JSON.parse(body.slice(3, -1)));
        } catch {
          resolve({ error: `not JSONP: ${body.slice(0, 80)}` });
        }
      });
      res.on('error', (e) => resolve({ error: e.code || e.message }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve({ error: e.code || e.message }));
  });
}
const got = (a) => a.statusCode ?? a.error;

// A checkConnect over TLS; `written` resolves once its bytes went to the
// kernel, the answer (or how the connection ended) with `answer`.
function tlsRequest() {
  let written;
  const writtenP = new Promise((r) => { written = r; });
  const answer = new Promise((resolve) => {
    let data = '';
    const s = tls.connect({ port: HTTPS_PORT, host: '127.0.0.1', rejectUnauthorized: false });
    s.once('secureConnect', () => {
      const params = Buffer.from('{"opt":"checkConnect"}').toString('base64url');
      s.write(`GET /fidoUaf?callback=cb&params=${params} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`,
        () => written(Date.now()));
    });
    s.on('data', (d) => { data += d; });
    s.setTimeout(15000, () => s.destroy(new Error('timeout')));
    s.once('error', (e) => resolve(data ? 'answered' : `error ${e.code || e.message}`));
    s.once('close', () => resolve(data.startsWith('HTTP/1.1 200') ? 'answered' : data ? `odd ${data.slice(0, 20)}` : 'closed unanswered'));
  });
  return { writtenP, answer };
}

async function verifying(d, request) {
  await d.ctl('clear-log');
  const answer = call('protocolProcess', JSON.stringify({ uafRequest: request.text }));
  await waitFor('5701', async () => (await call('fpGetVerifyStatus')).statusCode === RESULT.VERIFYING, 30000, 50);
  await waitFor('the finger poll', async () => (await d.ctl('log')).includes(' f1/'), 30000, 20);
  return { answer };  // wrapped: an async function would wait for it
}

// Every thread's last sight after tKill, and the state of the ones seen
// past 2.2 s (their kernel stack, as root).
function watchThreads(pid, tKill) {
  const seen = new Map();
  const late = new Map();
  let running = true;
  const done = (async () => {
    while (running) {
      let tids;
      try {
        tids = fs.readdirSync(`/proc/${pid}/task`);
      } catch {
        break;
      }
      const t = Date.now() - tKill;
      for (const tid of tids) {
        let stat = '';
        try {
          stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'latin1');
        } catch { continue; }
        const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const s = seen.get(tid) ?? { comm, first: t };
        s.last = t;
        s.state = state;
        if (state === 'Z' && s.zombieAt === undefined) s.zombieAt = t;
        seen.set(tid, s);
        if (t > 2200 && state !== 'Z' && !late.has(tid)) {
          let stack = '';
          try { stack = fs.readFileSync(`/proc/${pid}/task/${tid}/stack`, 'latin1').trim().split('\n').slice(0, 8).join(' | '); } catch {}
          let wchan = '';
          try { wchan = fs.readFileSync(`/proc/${pid}/task/${tid}/wchan`, 'latin1'); } catch {}
          late.set(tid, `${tid}(${comm}) ${state} wchan=${wchan} at ${t} ms: ${stack}`);
        }
      }
      await sleep(2);
    }
  })();
  return { stop: async () => { running = false; await done; }, seen, late };
}

let current = null;
async function trial(n) {
  const t0 = Date.now();
  const env = scenario === 'reg-silent' ? { USBDOUBLE_GUARD_MS: '65000' } : {};
  const d = new Daemon({
    uafhostd: process.env.E2E_UAFHOSTD, fpsimRun: process.env.E2E_FPSIM_RUN, privateHome: process.env.E2E_PRIVATE_HOME,
    workDir: path.join(work, `d${n}`), env,
  });
  current = d;
  await d.start(60000, 1);
  rp = new RelyingParty({ appID: APP_ID, tmpDir: work });  // a fresh mouse's counters start again
  await d.ctl(`store 12 ${FINGER}`);
  let answer;
  let extra = '';
  let tlsAnswer = null;
  let delay = 0;
  if (scenario === 'reg-silent') {
    ({ answer } = await verifying(d, rp.regRequest('stop')));
    extra = `verifying after ${Date.now() - t0} ms`;
    await d.ctl('fault no-reply 1000');
    delay = Math.floor(Math.random() * 1500);
    await sleep(delay);
  } else if (scenario === 'auth-match') {
    const reg = rp.regRequest('alice');
    const { answer: regAnswer } = await verifying(d, reg);
    await d.ctl(`press ${FINGER}`);
    const r = await regAnswer;
    if (r.statusCode !== RESULT.OK) throw new Error(`Reg answered ${JSON.stringify(r).slice(0, 200)}`);
    const keyID = rp.verifyReg(r.uafResponse, reg.pending).keyID;
    ({ answer } = await verifying(d, rp.authRequest([keyID])));
    await d.ctl('uaf clear-log');
    await d.ctl('clear-log');
    await d.ctl(`press ${FINGER}`);
    // The match: a finger poll answered 00.
    await waitFor('the match', async () => / f1\/[pe]\/\d+\/00/.test(await d.ctl('log')), 10000, 1);
    delay = Math.floor(Math.random() * 30);
    await sleep(delay);
  } else if (scenario === 'tls-late') {
    ({ answer } = await verifying(d, rp.regRequest('stop')));
    const t = tlsRequest();
    tlsAnswer = t.answer;
    const writtenAt = await t.writtenP;
    await sleep(Math.max(0, writtenAt + 100 - Date.now()));
  } else {
    throw new Error(`no scenario ${scenario}`);
  }
  const setupMs = Date.now() - t0;
  const pid = d.proc.pid;
  let exitedAt = 0;
  d.proc.once('exit', () => { exitedAt = Date.now(); });
  const tKill = Date.now();
  const threads = watchThreads(pid, tKill);
  d.proc.kill('SIGTERM');
  const a = await answer;
  const answeredAt = Date.now() - tKill;
  const tlsGot = tlsAnswer ? await tlsAnswer : null;
  await waitFor('the exit', () => d.exit !== null, 120000, 5);
  await threads.stop();
  const exitMs = exitedAt - tKill;
  const leader = threads.seen.get(String(pid));
  const lastThread = Math.max(0, ...[...threads.seen.values()].map((s) => s.last));
  const out = d.output();
  const said = ['a device call did not end', 'teardown did not end', 'signal 15, stopped', 'ERROR: AddressSanitizer', 'LeakSanitizer']
    .filter((s) => out.includes(s)).join('; ');
  const line = `trial ${n}: set up ${setupMs} ms, delay ${delay} ms; exit ${exitMs} ms ${JSON.stringify(d.exit)}; answer ${got(a)} at ${answeredAt} ms`
    + `${tlsGot ? `; tls request ${tlsGot}` : ''}; leader zombie at ${leader?.zombieAt ?? '-'} ms; last thread seen ${lastThread} ms`
    + `; threads ${threads.seen.size}; said: ${said}${extra ? `; ${extra}` : ''}`;
  console.log(line);
  for (const l of threads.late.values()) console.log(`  late thread: ${l}`);
  const odd = (d.exit?.code !== 0) || exitMs > 3000 || lastThread > 2600
    || (scenario !== 'auth-match' && got(a) !== RESULT.CANCELLED) || (tlsGot && tlsGot !== 'answered');
  if (odd) {
    const keep = path.join(process.env.TRIALS_KEEP || work, `odd-${scenario}-${n}.out`);
    fs.writeFileSync(keep, `${line}\n${[...threads.late.values()].join('\n')}\n${out}`);
    console.log(`  kept: ${keep}`);
  }
  return odd;
}

let odd = 0;
for (let n = 1; n <= trials; n++) {
  try {
    if (await trial(n)) odd++;
  } catch (e) {
    odd++;
    console.log(`trial ${n}: FAILED ${e.stack || e}`);
    await current?.stop();
  }
}
console.log(`${scenario}: ${trials} trials, ${odd} odd`);
fs.rmSync(work, { recursive: true, force: true });
