// Rows of the stall group (run.mjs): a cancel stops the finger operations
// whose requests were sent before it and none sent after it, whichever
// connection or port each came by, fresh or kept alive, however late the
// daemon reads them. Each arrangement runs TRIALS times; every Reg that
// a cancel must stop has to end 5002 by that cancel, within ENDS_WITHIN
// (else a later cancel frees the device and the trial counts wrong).
import net from 'node:net';
import tls from 'node:tls';
import { HTTP_PORT, HTTPS_PORT, sleep, waitFor } from './daemon.mjs';

const TRIALS = 20;
const ENDS_WITHIN = 8000; // ms from the cancel's answer to the cancelled Reg's answer
const BUILD = process.env.E2E_BUILD_KIND || 'unknown';

function jsonpGet(doc, b64url, close) {
  return `GET /fidoUaf?callback=cb&params=${b64url(JSON.stringify(doc))} HTTP/1.1\r\nHost: 127.0.0.1\r\n`
    + `${close ? 'Connection: close\r\n' : ''}\r\n`;
}

// A kept-alive connection whose requests are written at once, each answer
// read in turn by its Content-Length.
function keptConnection(port, b64url) {
  const secure = port === HTTPS_PORT;
  return new Promise((resolve, reject) => {
    const s = secure ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false })
      : net.connect({ port, host: '127.0.0.1' });
    let received = '';
    const waiting = [];
    const settle = () => {
      while (waiting.length) {
        const head = received.indexOf('\r\n\r\n');
        if (head < 0) return;
        const length = /content-length: *(\d+)/i.exec(received.slice(0, head));
        const end = head + 4 + Number(length?.[1] ?? 0);
        if (received.length < end) return;
        const body = received.slice(head + 4, end);
        received = received.slice(end);
        const w = waiting.shift();
        if (body.startsWith('cb(') && body.endsWith(')')) w.resolve(JSON.parse(body.slice(3, -1)));
        else w.reject(new Error(`not a JSONP answer: ${body.slice(0, 200)}`));
      }
    };
    s.on('data', (d) => { received += d.toString('latin1'); settle(); });
    s.on('close', () => waiting.splice(0).forEach((w) => w.reject(new Error('the daemon closed the connection'))));
    s.on('error', () => {});
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no connection to ${port}`)); }, 10000);
    s.once(secure ? 'secureConnect' : 'connect', () => {
      clearTimeout(timer);
      resolve({
        send(doc) {
          s.write(jsonpGet(doc, b64url, false));
          return new Promise((ok, fail) => waiting.push({ resolve: ok, reject: fail }));
        },
        close() { s.destroy(); },
        socket: s,
      });
    });
  });
}

// The answer, or null when none came within ms.
function answerWithin(promise, ms) {
  let timer;
  return Promise.race([promise.finally(() => clearTimeout(timer)),
    new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); })]);
}

const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
const slowest = (list) => Math.max(...list);

// h: run.mjs's own helpers (KIND, FINGER, RESULT, b64url, openConnection,
// answerOn, closingRequest, within).
export function stallOrderRows(h) {
  const { KIND, FINGER, RESULT } = h;
  const regDoc = (c, user) => ({ opt: 'protocolProcess', authType: KIND,
    optValue: JSON.stringify({ uafRequest: c.rp.regRequest(user).text }) });
  const cancelDoc = { opt: 'fpCancel', authType: KIND };

  // A Reg the cancel must have stopped: 5002 within the bound, else the
  // trial is wrong and a later cancel ends the Reg.
  async function judgeStopped(c, trial, reg, wrong, ends, t0) {
    const a = await answerWithin(reg, ENDS_WITHIN);
    if (a === null) {
      wrong.push(`${trial}: the Reg still ran ${ENDS_WITHIN} ms after the cancel`);
      await c.call('fpCancel');
      await h.within(reg, 30000, `${trial}: the Reg after a later cancel`);
      return;
    }
    ends.push(Date.now() - t0);
    if (a.statusCode !== RESULT.CANCELLED) wrong.push(`${trial}: the Reg answered ${JSON.stringify(a)}`);
  }

  return [
    ['a Reg on a fresh HTTPS connection, a cancel 1-5 ms later on an open HTTP or HTTPS connection: every Reg ends 5002, '
      + `${TRIALS} trials each`, async (c) => {
      const wrong = [];
      const figures = [];
      for (const cancelPort of [HTTP_PORT, HTTPS_PORT]) {
        const ends = [];
        for (let i = 0; i < TRIALS; i++) {
          const trial = `cancel on ${cancelPort}, trial ${i}`;
          const cancelConn = await h.openConnection(cancelPort, { secure: cancelPort === HTTPS_PORT });
          let regConn = null;
          try {
            await sleep(30); // waiting in the daemon's poll set
            regConn = await h.openConnection(HTTPS_PORT, { secure: true });
            const reg = h.answerOn(regConn, `${trial}: the Reg`, 120000);
            reg.catch(() => {});
            const cancel = h.answerOn(cancelConn, `${trial}: the cancel`, 30000);
            regConn.socket.write(h.closingRequest(regDoc(c, `fresh${cancelPort}x${i}`)));
            await sleep(1 + (i % 5));
            cancelConn.socket.write(h.closingRequest(cancelDoc));
            const t0 = Date.now();
            const answered = await cancel;
            if (answered.statusCode !== RESULT.OK) wrong.push(`${trial}: the cancel answered ${JSON.stringify(answered)}`);
            await judgeStopped(c, trial, reg, wrong, ends, t0);
          } finally {
            cancelConn.socket.destroy();
            regConn?.socket.destroy();
          }
        }
        figures.push(`cancel on ${cancelPort === HTTP_PORT ? 'HTTP' : 'HTTPS'}: ${ends.length} Regs ended by it, `
          + `median ${median(ends)} ms, slowest ${slowest(ends)} ms after it was sent`);
      }
      c.figures.push(`a Reg on a fresh HTTPS connection, a cancel 1-5 ms later (${BUILD}, ${TRIALS} trials each): `
        + `${figures.join('; ')}; ${wrong.length} wrong`);
      assert(wrong);
    }],
    [`two kept-alive connections, a Reg on the newer and right after it a cancel on the older: every Reg ends 5002, ${TRIALS} trials`,
      async (c) => {
        const wrong = [];
        const ends = [];
        for (let i = 0; i < TRIALS; i++) {
          const port = i % 2 ? HTTPS_PORT : HTTP_PORT;
          const trial = `trial ${i} on ${port}`;
          const older = await keptConnection(port, h.b64url);
          let newer = null;
          try {
            await older.send({ opt: 'checkConnect' });
            newer = await keptConnection(port, h.b64url);
            await newer.send({ opt: 'checkConnect' });
            await sleep(20); // both back in the daemon's poll set
            const reg = newer.send(regDoc(c, `kept${i}`));
            reg.catch(() => {});
            const cancel = older.send(cancelDoc);
            const t0 = Date.now();
            const answered = await h.within(cancel, 30000, `${trial}: the cancel`);
            if (answered.statusCode !== RESULT.OK) wrong.push(`${trial}: the cancel answered ${JSON.stringify(answered)}`);
            await judgeStopped(c, trial, reg, wrong, ends, t0);
          } finally {
            older.close();
            newer?.close();
          }
        }
        c.figures.push(`a Reg, then at once a cancel on an older kept-alive connection (${BUILD}, ${TRIALS} trials, HTTP and `
          + `HTTPS alternately): ${ends.length} Regs ended by it, median ${median(ends)} ms, slowest ${slowest(ends)} ms `
          + `after it was sent; ${wrong.length} wrong`);
        assert(wrong);
      }],
    [`a Reg waits for the finger; a cancel and at once a new Reg on an older kept-alive connection: the cancel stops the first `
      + `Reg only, ${TRIALS} trials`, async (c) => {
      await c.d.ctl(`store 12 ${FINGER}`);
      const wrong = [];
      const outcomes = new Map();
      const firstEnds = [];
      for (let i = 0; i < TRIALS; i++) {
        const port = i % 2 ? HTTPS_PORT : HTTP_PORT;
        const trial = `trial ${i} on ${port}`;
        const older = await keptConnection(port, h.b64url);
        let newer = null;
        let running = null;
        try {
          await older.send({ opt: 'checkConnect' });
          newer = await keptConnection(port, h.b64url);
          await newer.send({ opt: 'checkConnect' });
          await c.d.ctl('clear-log');
          running = await h.openConnection(HTTP_PORT);
          const first = h.answerOn(running, `${trial}: the running Reg`, 120000);
          first.catch(() => {});
          running.socket.write(h.closingRequest(regDoc(c, `running${i}`)));
          await waitFor(`${trial}: the mouse to be polled for a finger`, async () => (await c.d.ctl('log')).includes(' f1/'),
            30000, 10);
          await sleep(20); // the kept-alive pair back in the daemon's poll set
          const cancel = newer.send(cancelDoc);
          const next = older.send(regDoc(c, `next${i}`));
          next.catch(() => {});
          const t0 = Date.now();
          const answered = await h.within(cancel, 30000, `${trial}: the cancel`);
          if (answered.statusCode !== RESULT.OK) wrong.push(`${trial}: the cancel answered ${JSON.stringify(answered)}`);
          await judgeStopped(c, `${trial}, the running Reg`, first, wrong, firstEnds, t0);
          // The new Reg either found the device held (5015) or runs:
          // once the mouse is polled for its finger, the finger comes.
          await c.d.ctl('clear-log');
          let a = await Promise.race([next, waitFor(`${trial}: the new Reg to answer or wait for a finger`,
            async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 10).then(() => null)]);
          if (a === null) {
            await c.d.ctl(`press ${FINGER}`);
            a = await h.within(next, 30000, `${trial}: the new Reg after the finger`);
          }
          outcomes.set(a.statusCode, (outcomes.get(a.statusCode) || 0) + 1);
          if (![RESULT.OK, RESULT.BUSY].includes(a.statusCode)) wrong.push(`${trial}: the new Reg answered ${JSON.stringify(a)}`);
        } finally {
          older.close();
          newer?.close();
          running?.socket.destroy();
        }
      }
      c.figures.push(`a cancel, then at once a new Reg on an older kept-alive connection, a Reg running (${BUILD}, ${TRIALS} `
        + `trials, HTTP and HTTPS alternately): the running Reg ended by it ${firstEnds.length} times, median `
        + `${median(firstEnds)} ms, slowest ${slowest(firstEnds)} ms after it was sent; the new Reg answered `
        + [...outcomes].map(([code, n]) => `${n}x ${code}`).join(', ') + `; ${wrong.length} wrong`);
      assert(wrong);
    }],
  ];
}

// What a program that is not a browser must do for the cancel rule (the
// guide's fpCancel): requests count in the order their bytes reached this
// host. Run by the front group (the stall group's time is taken); h as for
// stallOrderRows.
export function stallArrivalRows(h) {
  const { KIND, FINGER, RESULT } = h;
  const regDoc = (c, user) => ({ opt: 'protocolProcess', authType: KIND,
    optValue: JSON.stringify({ uafRequest: c.rp.regRequest(user).text }) });
  const cancelDoc = { opt: 'fpCancel', authType: KIND };
  const cancelNow = async (trial) => {
    const conn = await h.openConnection(HTTP_PORT);
    const answer = h.answerOn(conn, `${trial}: the cancel`, 30000);
    conn.socket.write(h.closingRequest(cancelDoc));
    return answer;
  };
  const PIPELINED = 6;
  const NAGLE = 20;

  return [
    [`two Regs pipelined on one connection reach the host in one piece after a cancel that the program wrote after handing `
      + `it the first: the cancel stops neither, the next cancel both, ${PIPELINED} trials`, async (c) => {
      await c.d.ctl(`store 12 ${FINGER}`);
      const wrong = [];
      for (let i = 0; i < PIPELINED; i++) {
        const port = i % 2 ? HTTPS_PORT : HTTP_PORT;
        const trial = `trial ${i} on ${port}`;
        const conn = await keptConnection(port, h.b64url);
        try {
          await conn.send({ opt: 'checkConnect' });
          await c.d.ctl('clear-log');
          // The first Reg is handed to the socket but held in the program
          // (as the kernel holds a segment it merges with the next).
          conn.socket.cork();
          const first = conn.send(regDoc(c, `pipedA${i}`));
          first.catch(() => {});
          const early = await cancelNow(trial);
          if (early.statusCode !== RESULT.OK) wrong.push(`${trial}: the cancel answered ${JSON.stringify(early)}`);
          const second = conn.send(regDoc(c, `pipedB${i}`));
          second.catch(() => {});
          conn.socket.uncork();
          // Not stopped: the first Reg waits for the finger.
          const ended = await Promise.race([first.then((a) => a), waitFor(`${trial}: the first Reg to wait for a finger`,
            async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 10).then(() => null)]);
          if (ended !== null) wrong.push(`${trial}: the first Reg answered ${JSON.stringify(ended)} after the earlier cancel`);
          const late = await cancelNow(trial);
          if (late.statusCode !== RESULT.OK) wrong.push(`${trial}: the second cancel answered ${JSON.stringify(late)}`);
          for (const [what, reg] of [['first', first], ['second', second]]) {
            const a = await answerWithin(reg, ENDS_WITHIN);
            if (a?.statusCode !== RESULT.CANCELLED) {
              wrong.push(`${trial}: the ${what} Reg answered ${JSON.stringify(a)} after the second cancel`);
              await cancelNow(trial);
              await answerWithin(reg, 30000);
            }
          }
        } finally {
          conn.close();
        }
      }
      c.figures.push(`two pipelined Regs arriving together after a cancel (${BUILD}, ${PIPELINED} trials): ${wrong.length} wrong`);
      assert(wrong);
    }],
    [`a Reg written right after a TLS handshake, then a cancel on another connection: with TCP_NODELAY every Reg ends `
      + `5002 by it (${NAGLE} trials); with Nagle's algorithm on, how many it stops is printed`, async (c) => {
      const wrong = [];
      const stopped = { nodelay: 0, nagle: 0 };
      for (const noDelay of [true, false]) {
        for (let i = 0; i < NAGLE; i++) {
          const trial = `${noDelay ? 'TCP_NODELAY' : 'Nagle'} trial ${i}`;
          const cancelConn = await h.openConnection(HTTP_PORT);
          cancelConn.socket.setNoDelay(true);
          const raw = net.connect({ port: HTTPS_PORT, host: '127.0.0.1' });
          raw.setNoDelay(noDelay);
          const s = tls.connect({ socket: raw, rejectUnauthorized: false });
          s.on('error', () => {});
          try {
            const reg = h.answerOn({ socket: s }, `${trial}: the Reg`, 120000);
            reg.catch(() => {});
            await new Promise((resolve, reject) => {
              const timer = setTimeout(() => reject(new Error(`${trial}: no TLS handshake`)), 10000);
              s.once('secureConnect', () => {
                clearTimeout(timer);
                // The cancel once the Reg's bytes are with the kernel.
                s.write(h.closingRequest(regDoc(c, `nagle${i}`)), () => {
                  cancelConn.socket.write(h.closingRequest(cancelDoc));
                  resolve();
                });
              });
            });
            const cancel = h.answerOn(cancelConn, `${trial}: the cancel`, 30000);
            const answered = await cancel;
            if (answered.statusCode !== RESULT.OK) wrong.push(`${trial}: the cancel answered ${JSON.stringify(answered)}`);
            const a = await answerWithin(reg, noDelay ? ENDS_WITHIN : 2000);
            if (a?.statusCode === RESULT.CANCELLED) {
              stopped[noDelay ? 'nodelay' : 'nagle']++;
            } else {
              if (noDelay) wrong.push(`${trial}: the Reg answered ${JSON.stringify(a)}`);
              await cancelNow(trial);
              await h.within(reg, 30000, `${trial}: the Reg after a later cancel`);
            }
          } finally {
            cancelConn.socket.destroy();
            s.destroy();
          }
        }
      }
      c.figures.push(`a Reg right after its TLS handshake, then a cancel on another connection (${BUILD}, ${NAGLE} trials each): `
        + `TCP_NODELAY ${stopped.nodelay} stopped; Nagle on ${stopped.nagle} stopped (not asserted); ${wrong.length} wrong`);
      assert(wrong);
    }],
  ];
}

function assert(wrong) {
  if (wrong.length) throw new Error(`${wrong.length} wrong:\n${wrong.join('\n')}`);
}
