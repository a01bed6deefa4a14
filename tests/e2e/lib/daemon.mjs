// uafhostd as a user's desktop runs it, but on the simulated mouse: started
// through fpsim_run in a working directory of its own that holds a DER
// certificate pair made with the openssl command line. Every wait is
// bounded and the process is killed at the end. With a private_home
// launcher (E2E_PRIVATE_HOME) the daemon gets a /home of its own, so its
// daily log is private and read through /proc/<pid>/root.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { HTTP_PORT, HTTPS_PORT } from './codes.mjs';

export { HTTP_PORT, HTTPS_PORT };
export const APP_DIR = '/opt/apps/com.vesk.fido';
export const PID_FILE = `${APP_DIR}/fidouaf.pid`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The harness's own commands (openssl, a guide's shell line) take well
// under a second; a loaded runner that stalls for tens of seconds is no
// fault of the daemon's. This only ends one that hangs.
export const COMMAND_WAIT_MS = 180000;

export async function waitFor(what, fn, timeoutMs, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(stepMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

export function portOpen(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const s = net.connect({ port, host });
    const done = (ok) => { s.destroy(); resolve(ok); };
    s.setTimeout(1000, () => done(false));
    s.once('connect', () => done(true));
    s.once('error', () => done(false));
  });
}

// A self-signed certificate for localhost and 127.0.0.1 and its RSA key,
// both DER, the key as PKCS#8: the deployment form the daemon reads.
export function makeDerPair(dir) {
  const pemKey = path.join(dir, 'key.pem');
  const pemCert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
    '-addext', 'extendedKeyUsage=serverAuth', '-keyout', pemKey, '-out', pemCert], { stdio: 'ignore', timeout: COMMAND_WAIT_MS });
  execFileSync('openssl', ['pkcs8', '-topk8', '-nocrypt', '-in', pemKey, '-outform', 'DER',
    '-out', path.join(dir, 'server.pvk')], { stdio: 'ignore', timeout: COMMAND_WAIT_MS });
  execFileSync('openssl', ['x509', '-in', pemCert, '-outform', 'DER', '-out', path.join(dir, 'server.cer')],
    { stdio: 'ignore', timeout: COMMAND_WAIT_MS });
  fs.rmSync(pemKey);
  fs.rmSync(pemCert);
}

// One line to the simulator's control socket, one answer line back.
export function control(socketPath, line, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(socketPath);
    let buf = '';
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`control "${line}": no answer`)); }, timeoutMs);
    s.once('connect', () => s.write(line + '\n'));
    s.on('data', (d) => {
      buf += d.toString();
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        s.destroy();
        resolve(buf.slice(0, nl));
      }
    });
    s.once('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

// The daily log files the daemon appends to (below the root it sees), and
// where each one stood.
function logDir(root = '/') {
  return path.join(root, 'home', os.userInfo().username, 'fidoUaf', 'logs');
}
function logSizes(root) {
  const sizes = new Map();
  try {
    for (const f of fs.readdirSync(logDir(root))) sizes.set(f, fs.statSync(path.join(logDir(root), f)).size);
  } catch { /* no log yet */ }
  return sizes;
}

class OtherInstance extends Error {}
// The machine gives the launcher no mount namespace: the group is skipped.
export class NoPrivateHome extends Error {}
export const SKIPPED = 77;

export class Daemon {
  constructor({ uafhostd, fpsimRun, privateHome, workDir, withCerts = true, env = {} }) {
    this.uafhostd = uafhostd;
    this.fpsimRun = fpsimRun;
    this.privateHome = privateHome;
    this.workDir = workDir;
    this.withCerts = withCerts;
    this.env = env;
    this.socket = path.join(workDir, 'fpsim.sock');
    this.outFile = path.join(workDir, 'uafhostd.out');
    this.proc = null;
    this.exit = null;
  }

  // Another uafhostd of this machine (another test run) may take the ports
  // or the pid file first: then ours ends, and we wait and try again.
  async start(timeoutMs = 60000, tries = 3) {
    for (let t = 1; ; t++) {
      try {
        await this.startOnce(timeoutMs);
        return;
      } catch (e) {
        if (t >= tries || !(e instanceof OtherInstance)) throw e;
        await this.stop();
        await sleep(2000);
      }
    }
  }

  // Spawns the daemon once the ports are free, and returns at once.
  async launch(timeoutMs = 60000) {
    this.proc = null;
    this.exit = null;
    fs.mkdirSync(this.workDir, { recursive: true });
    fs.mkdirSync(APP_DIR, { recursive: true });
    if (this.withCerts) makeDerPair(this.workDir);
    // The ports belong to one daemon at a time: wait for an earlier one to go.
    await waitFor('the fixed ports to be free', async () => !(await portOpen(HTTP_PORT)) && !(await portOpen(HTTPS_PORT)),
      timeoutMs, 200);
    // The launcher execs fpsim_run, which execs the daemon: one process id.
    const command = [this.fpsimRun, '--socket', this.socket, '--', this.uafhostd];
    if (this.privateHome) command.unshift(this.privateHome);
    this.logStart = this.privateHome ? new Map() : logSizes();
    const out = fs.openSync(this.outFile, 'w');
    this.proc = spawn(command[0], command.slice(1), {
      cwd: this.workDir, stdio: ['ignore', out, out], env: { ...process.env, ...this.env },
    });
    fs.closeSync(out);
    this.proc.once('exit', (code, signal) => { this.exit = { code, signal }; });
  }

  async startOnce(timeoutMs) {
    await this.launch(timeoutMs);
    await waitFor('the HTTP listener', async () => {
      if (this.exit?.code === SKIPPED && this.output().includes('private_home:')) throw new NoPrivateHome(this.output().trim());
      if (this.exit?.code === 1 && this.output().includes('already_running')) throw new OtherInstance('another uafhostd runs');
      if (this.exit) throw new Error(`uafhostd ended at start (${JSON.stringify(this.exit)}):\n${this.output().slice(-3000)}`);
      return portOpen(HTTP_PORT);
    }, timeoutMs);
    if (this.withCerts) await waitFor('the HTTPS listener', () => portOpen(HTTPS_PORT), timeoutMs);
    await waitFor('the simulated mouse', async () => {
      if (this.exit?.code === 1 && this.output().includes('already_running')) throw new OtherInstance('another uafhostd runs');
      if (this.exit) throw new Error(`uafhostd ended at start (${JSON.stringify(this.exit)}):\n${this.output().slice(-3000)}`);
      return (await this.control('ping').catch(() => '')) === 'ok';
    }, timeoutMs);
    // Ours holds the single-instance lock, not another one's.
    const pid = fs.readFileSync(PID_FILE, 'latin1').replace(/\0.*$/s, '');
    if (pid !== String(this.proc.pid)) throw new OtherInstance(`the pid file names ${pid}, not our uafhostd ${this.proc.pid}`);
  }

  control(line, timeoutMs) {
    return control(this.socket, line, timeoutMs);
  }

  async ctl(line) {
    const answer = await this.control(line);
    if (!answer.startsWith('ok')) throw new Error(`simulator refused "${line}": ${answer}`);
    return answer;
  }

  alive() {
    return this.proc !== null && this.exit === null;
  }

  output() {
    try {
      return fs.readFileSync(this.outFile, 'latin1');
    } catch {
      return '';
    }
  }

  // The root the running daemon sees: its /home is its own under the launcher.
  root() {
    return this.privateHome ? `/proc/${this.proc.pid}/root` : '/';
  }

  // What the daemon appended to its daily log files since it started (read
  // while it runs: a private /home goes away with the process).
  logSinceStart() {
    let text = '';
    const root = this.root();
    for (const [f] of logSizes(root)) {
      const from = this.logStart?.get(f) ?? 0;
      const all = fs.readFileSync(path.join(logDir(root), f));
      text += all.subarray(Math.min(from, all.length)).toString('latin1');
    }
    return text;
  }

  // Ends the daemon as a service manager does, and waits for its exit.
  async terminate(timeoutMs) {
    if (!this.alive()) return this.exit;
    this.proc.kill('SIGTERM');
    await waitFor('uafhostd to end on SIGTERM', () => this.exit !== null, timeoutMs).catch(() => {});
    if (this.exit === null) {
      await this.stop();
      return { timeout: timeoutMs };
    }
    return this.exit;
  }

  async stop() {
    if (!this.alive()) return this.exit;
    this.proc.kill('SIGKILL');
    await waitFor('uafhostd to end', () => this.exit !== null, 10000).catch(() => {});
    return null;
  }
}
