// Load figures with wrk: the daemon's checkConnect against a bare
// cpp-httplib server answering the same bytes, and the progress polls while
// a protocolProcess waits for a finger. Figures are printed, not asserted
// against a time: the machine running the tests decides them.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor, portOpen } from './daemon.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = path.join(here, '..', 'load', 'report.lua');
const WRK = process.env.E2E_WRK || 'wrk';

function b64url(text) {
  return Buffer.from(text, 'utf8').toString('base64url');
}

export function query(doc) {
  return `/fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))}`;
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { agent: false, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve(Buffer.concat(chunks)));
    }).on('error', reject).on('timeout', function onTimeout() { this.destroy(new Error('timeout')); });
  });
}

// One bounded wrk run; resolves with its summary.
export function wrk(url, { seconds = 3, connections = 8, threads = 2, expect = '' } = {}) {
  return new Promise((resolve, reject) => {
    execFile(WRK, ['-t', String(threads), '-c', String(connections), '-d', `${seconds}s`, '--timeout', '2s',
      '-s', SCRIPT, url], { timeout: (seconds + 20) * 1000, env: { ...process.env, E2E_EXPECT: expect } },
    (err, stdout, stderr) => {
      const line = stdout.split('\n').find((l) => l.startsWith('E2E-SUMMARY '));
      if (!line) {
        reject(new Error(`wrk gave no summary: ${err || ''} ${stdout} ${stderr}`));
        return;
      }
      const s = JSON.parse(line.slice('E2E-SUMMARY '.length));
      s.rps = s.requests / (s.duration_us / 1e6);
      resolve(s);
    });
  });
}

// The CPU time (user and system) a process has used, in seconds, from
// /proc: unlike requests per second it hardly moves with the machine's
// load, so the two servers' CPU per request compare on a busy machine too.
let clockTicks = 0;
function cpuSeconds(pid) {
  if (!clockTicks) {
    try {
      clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'latin1' }).trim()) || 100;
    } catch {
      clockTicks = 100;
    }
  }
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;  // utime, stime
}

// A wrk run with the server's CPU time per answered request (s.cpu_us).
async function wrkWithCpu(pid, url, options) {
  const before = cpuSeconds(pid);
  const s = await wrk(url, options);
  s.cpu_us = s.requests > 0 ? ((cpuSeconds(pid) - before) * 1e6) / s.requests : 0;
  return s;
}

const cpu = (s) => `${s.cpu_us.toFixed(0)} us CPU per request`;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const fmt = (s) => `${s.rps.toFixed(0)} req/s, p50 ${(s.p50_us / 1000).toFixed(3)} ms, p99 ${(s.p99_us / 1000).toFixed(3)} ms` +
  `, ${s.requests} requests, ${s.errors} socket errors, ${s.non2xx} non-2xx`;

const best = (runs) => runs.reduce((a, b) => (b.rps > a.rps ? b : a));
const goal = (met) => (met ? 'goal met' : 'goal NOT met');

function checkRuns(runs) {
  for (const r of runs) {
    if (r.requests === 0 || r.unexpected !== 0 || r.non2xx !== 0) {
      throw new Error(`a run had no or unexpected answers: ${JSON.stringify(r)}`);
    }
  }
}

// The bare server answering `body` (the daemon's own answer) for the
// duration of fn(its port).
async function withBareServer({ bareServer, work, body, path_ }, fn) {
  const bodyFile = path.join(work, 'bare-body.txt');
  fs.writeFileSync(bodyFile, body);
  const barePort = await freePort();
  const bare = spawn(bareServer, [String(barePort), bodyFile], { stdio: 'ignore' });
  try {
    await waitFor('the bare server', () => portOpen(barePort), 20000);
    const check = await get(`http://127.0.0.1:${barePort}${path_}`);
    if (!check.equals(body)) throw new Error('the bare server does not answer the same bytes');
    return await fn(barePort, bare.pid);
  } finally {
    bare.kill('SIGKILL');
  }
}

export async function compareThroughput({ bareServer, work, port, pid }) {
  const path_ = query({ opt: 'checkConnect' });
  const body = await get(`http://127.0.0.1:${port}${path_}`);
  return withBareServer({ bareServer, work, body, path_ }, async (barePort, barePid) => {
    const expect = body.toString('latin1');
    // Alternate the two so that neither gets the quieter moment.
    const daemonRuns = [];
    const bareRuns = [];
    for (let i = 0; i < 2; i++) {
      daemonRuns.push(await wrkWithCpu(pid, `http://127.0.0.1:${port}${path_}`, { expect }));
      bareRuns.push(await wrkWithCpu(barePid, `http://127.0.0.1:${barePort}${path_}`, { expect }));
    }
    checkRuns([...daemonRuns, ...bareRuns]);
    const d = best(daemonRuns);
    const b = best(bareRuns);
    const ratio = d.rps / b.rps;
    const leastCpu = (runs) => runs.reduce((a, r) => (r.cpu_us < a.cpu_us ? r : a));
    const dc = leastCpu(daemonRuns);
    const bc = leastCpu(bareRuns);
    return {
      ratio,
      lines: [
        `checkConnect uafhostd: ${fmt(d)}`,
        `checkConnect bare cpp-httplib server (same bytes): ${fmt(b)}`,
        `checkConnect throughput ratio uafhostd/bare: ${(ratio * 100).toFixed(1)}% (goal 80% or more: ${goal(ratio >= 0.8)}; ` +
          `this build: ${process.env.E2E_BUILD_KIND || 'unknown'})`,
        // What the ratio would be where the servers' CPU is the limit; the
        // machine's load moves it far less than the requests per second.
        `checkConnect CPU per request: uafhostd ${cpu(dc)}, bare server ${cpu(bc)}; ` +
          `bare/uafhostd ${((bc.cpu_us / dc.cpu_us) * 100).toFixed(1)}%`,
      ],
    };
  });
}

// The listener serves each connection on one of its 8 workers for as long
// as the connection stays open: during the wait the page's pending
// protocolProcess holds one and the browser's kept-alive connections may
// hold more. The poll load keeps within what is left, as a page's polls
// do; more connections would queue for a worker and measure the queue.
const POLL_CONNECTIONS = 4;

export async function pollLoadDuringFingerWait({ bareServer, work, port, pid, kind }) {
  const verifyPath = query({ opt: 'fpGetVerifyStatus', authType: kind });
  const options = { expect: '"statusCode":5701', connections: POLL_CONNECTIONS };
  const verify = await wrkWithCpu(pid, `http://127.0.0.1:${port}${verifyPath}`, options);
  const enroll = await wrk(`http://127.0.0.1:${port}${query({ opt: 'fpGetStatus', authType: kind })}`,
    { seconds: 2, connections: POLL_CONNECTIONS });
  // What this machine allows at that moment: the bare server answering the
  // same poll answer over as many connections.
  const body = await get(`http://127.0.0.1:${port}${verifyPath}`);
  const bare = await withBareServer({ bareServer, work, body, path_: verifyPath },
    (barePort, barePid) => wrkWithCpu(barePid, `http://127.0.0.1:${barePort}${verifyPath}`, options));
  checkRuns([bare]);
  return {
    requests: verify.requests + enroll.requests,
    errors: verify.errors + enroll.errors,
    non2xx: verify.non2xx + enroll.non2xx,
    allVerifying: verify.unexpected === 0,
    p99_us: verify.p99_us,
    lines: [
      `fpGetVerifyStatus polls during a finger wait (${POLL_CONNECTIONS} connections): ${fmt(verify)} ` +
        `(goal p99 under 1 ms: ${goal(verify.p99_us < 1000)}), ${cpu(verify)}`,
      `fpGetStatus polls during a finger wait (${POLL_CONNECTIONS} connections): ${fmt(enroll)}`,
      `the same poll answer from the bare cpp-httplib server (${POLL_CONNECTIONS} connections): ${fmt(bare)}, ${cpu(bare)}`,
    ],
  };
}
