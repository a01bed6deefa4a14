// Load figures with wrk: the daemon's checkConnect against a bare
// cpp-httplib server answering the same bytes, and the progress polls while
// a protocolProcess waits for a finger. Figures are printed, not asserted
// against a time: the machine running the tests decides them.
import { execFile, spawn } from 'node:child_process';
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

function query(doc) {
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

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const fmt = (s) => `${s.rps.toFixed(0)} req/s, p50 ${(s.p50_us / 1000).toFixed(3)} ms, p99 ${(s.p99_us / 1000).toFixed(3)} ms` +
  `, ${s.requests} requests, ${s.errors} socket errors, ${s.non2xx} non-2xx`;

export async function compareThroughput({ bareServer, work, port }) {
  const path_ = query({ opt: 'checkConnect' });
  const body = await get(`http://127.0.0.1:${port}${path_}`);
  const bodyFile = path.join(work, 'bare-body.txt');
  fs.writeFileSync(bodyFile, body);
  const barePort = await freePort();
  const bare = spawn(bareServer, [String(barePort), bodyFile], { stdio: 'ignore' });
  try {
    await waitFor('the bare server', () => portOpen(barePort), 20000);
    const check = await get(`http://127.0.0.1:${barePort}${path_}`);
    if (!check.equals(body)) throw new Error('the bare server does not answer the same bytes');
    const expect = body.toString('latin1');
    // Alternate the two so that neither gets the quieter moment.
    const daemonRuns = [];
    const bareRuns = [];
    for (let i = 0; i < 2; i++) {
      daemonRuns.push(await wrk(`http://127.0.0.1:${port}${path_}`, { expect }));
      bareRuns.push(await wrk(`http://127.0.0.1:${barePort}${path_}`, { expect }));
    }
    const best = (runs) => runs.reduce((a, b) => (b.rps > a.rps ? b : a));
    const d = best(daemonRuns);
    const b = best(bareRuns);
    for (const s of [...daemonRuns, ...bareRuns]) {
      if (s.requests === 0 || s.unexpected !== 0 || s.non2xx !== 0) {
        throw new Error(`a run had no or unexpected answers: ${JSON.stringify(s)}`);
      }
    }
    const ratio = d.rps / b.rps;
    return {
      ratio,
      lines: [
        `checkConnect uafhostd: ${fmt(d)}`,
        `checkConnect bare cpp-httplib server (same bytes): ${fmt(b)}`,
        `checkConnect throughput ratio uafhostd/bare: ${(ratio * 100).toFixed(1)}% (goal 80% or more; this build: ${process.env.E2E_BUILD_KIND || 'unknown'})`,
      ],
    };
  } finally {
    bare.kill('SIGKILL');
  }
}

export async function pollLoadDuringFingerWait({ port, kind }) {
  const verify = await wrk(`http://127.0.0.1:${port}${query({ opt: 'fpGetVerifyStatus', authType: kind })}`,
    { expect: '"statusCode":5701' });
  const enroll = await wrk(`http://127.0.0.1:${port}${query({ opt: 'fpGetStatus', authType: kind })}`, { seconds: 2 });
  return {
    requests: verify.requests + enroll.requests,
    errors: verify.errors + enroll.errors,
    non2xx: verify.non2xx + enroll.non2xx,
    allVerifying: verify.unexpected === 0,
    p99_us: verify.p99_us,
    lines: [
      `fpGetVerifyStatus polls during a finger wait: ${fmt(verify)} (goal p99 under 1 ms)`,
      `fpGetStatus polls during a finger wait: ${fmt(enroll)}`,
    ],
  };
}
