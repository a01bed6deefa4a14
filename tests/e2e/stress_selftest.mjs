// The stress group's checkers (stress.mjs) on small hand-made records, most
// of them meeting within one millisecond: a checker that counted too few in
// flight or ordered by the clock alone would fail a correct daemon, one that
// skipped close pairs would pass a faulty one. Each row: records, what the
// checker must say (null: nothing), and the cases it must have judged. Some
// rows add stalls of the host ([from, to, what] on the records' clock): a
// verdict they decide is set aside, every other one stands.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { Run, checkers } from './stress.mjs';
import { DAEMON_WAIT, OWN, OWN_WAIT, StallWatch, judgeTime, othersPart, othersShare, ranWithin, waitOf } from './lib/stalls.mjs';
import { HTTP_PORT as HTTP } from './lib/codes.mjs';


// A record: [op, kind, sent ms, answered ms, code, sentSeq, writtenSeq, answeredSeq, extra].
let nextId = 0;
function rec(op, kind, sent, answered, code, sentSeq, writtenSeq, answeredSeq, extra = {}) {
  return { id: nextId++, client: 0, port: HTTP, action: 'req', op, kind, sent, written: sent, answered, code, outcome: 'answer',
    http: 200, body: 'cb({})', sentSeq, writtenSeq, answeredSeq, ...extra };
}
const reg = (sent, answered, code, s, w, a) => rec('protocolProcess', '00', sent, answered, code, s, w, a, { finger: true, msgOps: 'Reg' });
const cancel = (sent, answered, s, w, a) => rec('fpCancel', '00', sent, answered, 5000, s, w, a);
const poll = (sent, answered, code, s, w, a) => rec('fpGetStatus', '00', sent, answered, code, s, w, a);
// A finger request whose client closed its connection at leftAt, unanswered (Run.leave).
const leftReg = (sent, leftAt, s, w, f) => ({ ...reg(sent, undefined, undefined, s, w, undefined), outcome: 'left', leftAt,
  failedAt: leftAt + 2500, failedSeq: f });
const enrol = (sent, answered, s, w, a) => rec('fpEnroll', '00', sent, answered, 5000, s, w, a, { finger: true });

// One checker's verdicts: the violations, the cases judged (and the notes
// on them), the cases set aside for the stalls.
function check(name, records, { sim = [], stalls = [] } = {}) {
  const r = checkers.judgeRecords(records, { sim, state: { markers: ['never-1'] }, stalls }, [checkers[name]]);
  return { out: r.violations, judged: { ...r.judged, ...r.notes }, setAside: r.setAside, asides: r.asides };
}

test('busy: in flight and holders counted with inclusive windows', () => {
  const burst = (n, code) => Array.from({ length: n }, (_, i) => rec('fpQuery', '00', 100, 100, i === 0 ? code : 5000, 1 + i, 20 + i, 40 + i));
  const rows = [
    // A 5015 answered in the millisecond its burst of ten was sent: nine in flight beside it.
    ['5015 in its burst\'s millisecond, nine beside it', burst(10, 5015), false],
    ['5015 with two beside it and no holder', burst(3, 5015), true],
    // Behind a Reg that waits for a finger: within the bound after it could take the device.
    ['5015 400 ms behind a Reg', [reg(0, 5000, 5002, 1, 2, 9), rec('fpQuery', '00', 100, 500, 5015, 3, 4, 5)], false],
    ['5015 3 s behind a Reg', [reg(0, 5000, 5002, 1, 2, 9), rec('fpQuery', '00', 100, 3100, 5015, 3, 4, 5)], true],
    // The Reg waited for an operation written before it, which ended at 2500 ms.
    ['5015 behind a Reg that waited in line', [rec('getDeviceInfo', '00', 0, 2500, 5000, 1, 2, 8),
      reg(10, 6000, 5002, 3, 4, 9), rec('fpQuery', '00', 100, 2900, 5015, 5, 6, 7)], false],
    // A Reg whose client left at 1000 ms: the daemon may hold the device
    // until LEAVE_TAKES (2.5 s here) after that, never later.
    ['5015 500 ms after a Reg\'s client left', [leftReg(0, 1000, 1, 2, 9), rec('fpQuery', '00', 1400, 1900, 5015, 3, 4, 5)], false],
    ['5015 3.5 s after a Reg\'s client left', [leftReg(0, 1000, 1, 2, 9), rec('fpQuery', '00', 4500, 5000, 5015, 10, 11, 12)], true],
    // The daemon holds the device for an fpPubAuth of any kind as for a
    // finger wait, also while it decodes the features (here refused 5320).
    ['5015 behind an fpPubAuth of kind 24', [rec('protocolProcess', '15', 0, 521, 5015, 1, 2, 7, { msgOps: 'Dereg,Reg' }),
      rec('fpPubAuth', '24', 7, 529, 5320, 3, 4, 8)], false],
    // A Reg answered its cancel code may have been stopped in line: no
    // proof that the enrolment before it had let go of the device.
    ['5015 behind an enrolment, after a Reg cancelled in line', [enrol(0, 10, 1, 2, 3), reg(20, 300, 5002, 4, 5, 6),
      rec('fpQuery', '00', 1000, 1400, 5015, 7, 8, 9)], false],
    ['5015 behind an enrolment that a Reg then run proved ended', [enrol(0, 10, 1, 2, 3), reg(20, 300, 5000, 4, 5, 6),
      rec('fpQuery', '00', 1000, 1400, 5015, 7, 8, 9)], true],
    ['5015 beside an fpPubAuth of an unknown kind, refused', [rec('protocolProcess', '15', 0, 521, 5015, 1, 2, 7, { msgOps: 'Dereg,Reg' }),
      rec('fpPubAuth', '99', 7, 10, 5099, 3, 4, 5)], true],
  ];
  for (const [title, records, red] of rows) {
    const { out, judged } = check('checkBusy', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged.busy, 1, title);
  }
});

test('busy: a request\'s clock (pipelined, a fresh TLS handshake) and the half second behind a finger holder', () => {
  // Four pipelined behind a Reg's finger wait: each waits its own half second
  // after the answer before it.
  const piped = (answers) => {
    const recs = answers.map((a, i) => rec('getDevicesState', '00', 100, a, 5015, 3, 4, 5 + i, { pipelined: answers.length, place: i }));
    recs.forEach((x, i) => { if (i > 0) x.afterId = recs[i - 1].id; });
    return recs;
  };
  const rows = [
    ['four pipelined, each 5015 half a second after the one before', [reg(0, 6000, 5002, 1, 2, 20), ...piped([600, 1100, 1600, 2300])], false],
    ['the last of four pipelined 5015 2.6 s after the one before', [reg(0, 6000, 5002, 1, 2, 20), ...piped([600, 1100, 1600, 4200])], true],
    // A fresh TLS connection: its request can be read once the daemon ended the handshake.
    ['5015 1.5 s after the daemon ended the handshake', [reg(0, 6000, 5002, 1, 2, 9),
      rec('fpQuery', '00', 100, 3000, 5015, 3, 4, 5, { tlsReady: 1500 })], false],
    ['5015 2.9 s after its sending, the handshake ended at once', [reg(0, 6000, 5002, 1, 2, 9),
      rec('fpQuery', '00', 100, 3000, 5015, 3, 4, 5)], true],
    // The 5 s line does not excuse a 5015 behind a holder that kept the
    // device: the daemon must have answered after about half a second.
    ['5015 after 4.8 s behind a Reg waiting for a finger', [reg(0, 6000, 5002, 1, 2, 9), rec('fpQuery', '00', 100, 4900, 5015, 3, 4, 5)], true],
    ['5015 after 4.8 s in line, the Reg before it ended at once', [reg(0, 300, 5002, 1, 2, 5),
      rec('fpQuery', '00', 100, 4900, 5015, 3, 4, 9)], false],
  ];
  for (const [title, records, red] of rows) {
    const { out, judged } = check('checkBusy', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.ok(judged.busy >= 1, title);
  }
  // A pipelined poll's quick bound counts from the answer before it too.
  const polls = [rec('getDevicesState', '00', 0, 2400, 5000, 1, 2, 3, { pipelined: 2, place: 0 }),
    rec('fpGetStatus', '00', 0, 2600, 5000, 1, 2, 4, { pipelined: 2, place: 1 })];
  polls[1].afterId = polls[0].id;
  assert.deepEqual(check('checkAnswered', polls).out, []);
  delete polls[1].afterId;
  assert.equal(check('checkAnswered', polls).out.length, 1);
});

test('answers: a device operation within the line\'s bound, unless the mouse left a command unanswered meanwhile', () => {
  const query = (answered, sent = 1000) => rec('fpQuery', '00', sent, answered, 5000, 1, 2, 3);
  const silent = [[5000, 'fault no-reply 2', 4], [40000, 'clear-faults', 5]];
  const silentBefore = [[100, 'fault no-reply 2', 0], [200, 'clear-faults', 0]];
  const rows = [
    ['answered within the line\'s 13 s', query(13500), [], false],
    ['answered at 20 s, the mouse answering throughout', query(21000), [], true],
    ['answered at 20 s, the mouse silent and its exchanges ended before it was sent', query(30000, 10000), silentBefore, true],
    ['answered at 35 s, a command left unanswered meanwhile', query(36000), silent, false],
  ];
  for (const [title, record, sim, red] of rows) assert.equal(check('checkAnswered', [record], { sim }).out.length > 0, red, title);
});

test('answers: a request carried in a body or a POST gets the answer the daemon must give', () => {
  const carried = (method, http, body, expect = method === 'POST' ? [404] : [200]) => ({ id: nextId++, client: 0, port: HTTP,
    action: 'carried', op: `a ${method}`, sent: 0, answered: 5, outcome: 'answer', http, body, expect, sentSeq: 1, writtenSeq: 2, answeredSeq: 3 });
  const rows = [
    ['a POST answered 404', carried('POST', 404, 'not found'), false],
    ['a POST served like a GET', carried('POST', 200, 'cb({"statusCode":5000})'), true],
    ['a POST of a form refused', carried('POST', 400, '', [400, 404]), false],
    ['a POST of a form served like a GET', carried('POST', 200, 'cb({"statusCode":5000})', [400, 404]), true],
    ['a GET carrying a request answered as itself', carried('GET', 200, 'cb({"statusCode":5703})'), false],
    ['a GET carrying a request refused', carried('GET', 400, ''), true],
  ];
  for (const [title, record, red] of rows) assert.equal(check('checkAnswered', [record]).out.length > 0, red, title);
});

test('resources: the log\'s descriptors at most one a thread, the others by themselves', () => {
  const at = (fds, logs, tasks) => ({ fds, logs, tasks });
  const rows = [
    ['three workers opened the log during the run', at(17, 5, 20), at(20, 8, 20), false],
    ['the log reopened past one a thread', at(17, 5, 6), at(20, 8, 6), true],
    ['three sockets left open, the log unchanged', at(17, 5, 20), at(20, 5, 20), true],
    ['two more of anything: the slack', at(17, 5, 20), at(19, 5, 20), false],
    ['threads grew by three', at(17, 5, 20), at(17, 5, 23), true],
  ];
  for (const [title, base, now, red] of rows) assert.equal(checkers.resourcesGrew(base, now), red, title);
});

test('status: a setter answered in the reading poll\'s millisecond counts; no setter, no change', () => {
  const rows = [
    ['fpEnroll answered in the millisecond the next poll was sent',
      [poll(0, 10, 5101, 1, 2, 3), enrol(100, 200, 4, 5, 6), poll(200, 201, 5111, 7, 8, 9)], false],
    // All three in one millisecond: the enrolment's answer may have come after the final read on the daemon.
    ['final read, fpEnroll answered and the next poll in one millisecond',
      [enrol(100, 200, 1, 2, 5), poll(200, 200, 5101, 3, 4, 6), poll(200, 201, 5111, 7, 8, 9)], false],
    ['progress after a final state, nothing since', [poll(0, 10, 5101, 1, 2, 3), poll(200, 201, 5111, 4, 5, 6)], true],
    ['another final state, nothing since (a device event shows)', [poll(0, 10, 5000, 1, 2, 3), poll(200, 201, 5023, 4, 5, 6)], true],
    ['the same final state', [poll(0, 10, 5000, 1, 2, 3), poll(10, 11, 5000, 4, 5, 6)], false],
    // Read in the same millisecond, but the final read was answered after the poll was sent: not ordered.
    ['unordered in one millisecond', [poll(10, 10, 5101, 1, 2, 5), poll(10, 11, 5111, 3, 4, 6)], false],
  ];
  for (const [title, records, red] of rows) {
    const { out } = check('checkStatus', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
  }
});

test('cancel: pairs ordered by the client\'s writes, however close', () => {
  const rows = [
    // Reg's last byte handed over before the cancel's first, one millisecond apart or the same.
    ['cancel written right after a Reg, Reg registered', [reg(100, 900, 5000, 1, 2, 7), cancel(100, 101, 3, 4, 5)], 'cancel before', true],
    ['cancel written right after a Reg, Reg cancelled', [reg(100, 140, 5002, 1, 2, 7), cancel(100, 101, 3, 4, 5)], 'cancel before', false],
    ['... an fpPubReg that failed 5001', [rec('fpPubReg', '00', 100, 140, 5001, 1, 2, 7, { finger: true }), cancel(100, 101, 3, 4, 5)],
      'cancel before', true],
    ['... an fpPubReg that registered', [rec('fpPubReg', '00', 100, 900, 5000, 1, 2, 7,
      { finger: true, answer: { statusCode: 5000, uafResponse: 'x' } }), cancel(100, 101, 3, 4, 5)], 'cancel before', true],
    // One that joined a running enrolment answers 5000 at once with no
    // uafResponse: no finger wait of its own to stop.
    ['... an fpPubReg that joined a running enrolment', [rec('fpPubReg', '00', 100, 101, 5000, 1, 2, 7,
      { finger: true, answer: { statusCode: 5000, uafResponse: '' } }), cancel(100, 101, 3, 4, 5)], null, false],
    // The cancel's last byte before the Reg's first: it must not stop it.
    ['Reg written right after a cancel, cancelled', [cancel(100, 101, 1, 2, 5), reg(100, 140, 5002, 3, 4, 7)], 'cancel after', true],
    ['Reg written right after a cancel, ran', [cancel(100, 101, 1, 2, 5), reg(100, 3000, 5013, 3, 4, 7)], 'cancel after', false],
    // Writes that overlap: not ordered, judged neither way.
    ['overlapping writes', [reg(100, 140, 5002, 1, 3, 7), cancel(100, 101, 2, 4, 5)], null, false],
  ];
  for (const [title, records, rule, red] of rows) {
    const { out, judged } = check('checkCancel', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    if (rule) assert.ok(judged[rule] >= 1, `${title}: ${JSON.stringify(judged)}`);
    else assert.ok(!judged['cancel before'] && !judged['cancel after'], `${title}: ${JSON.stringify(judged)}`);
  }
  // A user event beside the cancel leaves the pair unjudged.
  const { out, judged } = check('checkCancel', [reg(100, 900, 5000, 1, 2, 7), cancel(100, 101, 3, 4, 5)], { sim: [[500, 'press 7', 6]] });
  assert.deepEqual(out, []);
  assert.ok(!judged['cancel before']);
  // A press long before, never taken while nothing polled, may still wait
  // in the mouse's queue and end the Reg at its first poll, before the
  // cancel came; it cannot have made the cancel's own end.
  const queued = [
    ['a press queued 3 s before, the Reg registered', [[-2900, 'press 7', 0]], 5000, false, false],
    ['... the queue cleared since', [[-2900, 'press 7', 0], [-2000, 'clear-events', 0]], 5000, true, true],
    ['... a wrong finger queued, the Reg failed 5001', [[-2900, 'wrong', 0]], 5001, false, false],
    ['... a store only', [[-2900, 'store 12 7', 0]], 5000, true, true],
    ['a press queued 3 s before, the Reg cancelled', [[-2900, 'press 7', 0]], 5002, false, true],
    // Still waiting once the cancel took effect: the queue was empty.
    ['a press queued 3 s before, the Reg registered 5 s after the cancel', [[-2900, 'press 7', 0]], 5000, true, true, 5100],
  ];
  for (const [title, sim, code, red, judgedBefore, answered = 900] of queued) {
    const r = check('checkCancel', [reg(100, answered, code, 1, 2, 7), cancel(100, 101, 3, 4, 5)], { sim });
    assert.equal(r.out.length > 0, red, `${title}: ${r.out}`);
    assert.equal(Boolean(r.judged['cancel before']), judgedBefore, `${title}: ${JSON.stringify(r.judged)}`);
  }
});

test('cancel: enrolments, polled before the cancel, and one sent at once after it', () => {
  const rows = [
    ['running at the cancel, then 5101', [enrol(0, 5, 1, 2, 3), poll(300, 301, 5104, 4, 5, 6), cancel(301, 302, 7, 8, 9),
      poll(302, 303, 5101, 10, 11, 12)], 'enrolment cancelled', false],
    ['running at the cancel, then enrolled', [enrol(0, 5, 1, 2, 3), poll(300, 301, 5104, 4, 5, 6), cancel(301, 302, 7, 8, 9),
      poll(302, 303, 5000, 10, 11, 12)], 'enrolment cancelled', true],
    // Sent once the cancel answered: it must start its own enrolment, not join the stopped one.
    ['fpEnroll after the cancel reads its 5101', [cancel(0, 1, 1, 2, 3), enrol(1, 2, 4, 5, 6), poll(2, 3, 5101, 7, 8, 9)],
      'enrolment uncancelled', true],
    ['fpEnroll after the cancel runs', [cancel(0, 1, 1, 2, 3), enrol(1, 2, 4, 5, 6), poll(2, 3, 5111, 7, 8, 9), poll(900, 901, 5000, 10, 11, 12)],
      'enrolment uncancelled', false],
  ];
  for (const [title, records, rule, red] of rows) {
    const { out, judged } = check('checkCancel', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.ok(judged[rule] >= 1, `${title}: ${JSON.stringify(judged)}`);
  }
  // A press queued long before may be taken at the enrolment's first poll
  // after the cancel (its check of the finger: 5108); once the queue was
  // cleared, the next final state must be the cancel's.
  const enrolled = () => [enrol(0, 5, 1, 2, 3), poll(3000, 3001, 5111, 4, 5, 6), cancel(3001, 3002, 7, 8, 9),
    poll(3100, 3101, 5108, 10, 11, 12)];
  const queued = check('checkCancel', enrolled(), { sim: [[-9000, 'press 7', 0]] });
  assert.deepEqual(queued.out, []);
  assert.ok(!queued.judged['enrolment cancelled'], JSON.stringify(queued.judged));
  assert.equal(check('checkCancel', enrolled(), { sim: [[-9000, 'press 7', 0], [-8000, 'clear-events', 1]] }).out.length, 1);
  // Still starting a while after the cancel (its answer at 302 ms): late
  // at 1.6 s with a mouse that answers; while it does not, its opening's
  // call may first run out (at most 2 s).
  const silent = [[-3000, 'fault no-reply 2', 1], [3000, 'clear-faults', 2]];
  for (const [title, sim, stillAt, red] of [['the mouse answering', [], 1902, true],
    ['the mouse silent', silent, 1902, false],
    ['the mouse silent until 6 s before', [[-9000, 'fault no-reply 2', 1], [-6000, 'clear-faults', 2]], 1902, true],
    ['the mouse silent, still starting 3.7 s after', silent, 4002, true]]) {
    const records = [enrol(0, 5, 1, 2, 3), poll(300, 301, 5111, 4, 5, 6), cancel(301, 302, 7, 8, 9),
      poll(stillAt, stillAt + 1, 5111, 10, 11, 12), poll(stillAt + 100, stillAt + 101, 5101, 13, 14, 15)];
    const r = check('checkCancel', records, { sim });
    assert.equal(r.out.length > 0, red, `${title}: ${r.out}`);
    assert.ok(r.judged['enrolment cancelled'] >= 1, `${title}: ${JSON.stringify(r.judged)}`);
  }
});

test('markers: never read back', () => {
  const read = (uuid) => rec('userGetUUID', '00', 0, 1, 5000, 1, 2, 3, { answer: { uafResponse: { uuid } } });
  assert.equal(check('checkMarkers', [read('stress-a')]).out.length, 0);
  assert.equal(check('checkMarkers', [read('never-1')]).out.length, 1);
});

test('line: requests whose clients left while in line never take the device; the next is served soon after', () => {
  // A Reg waiting for a finger and two in line, all half-closed at 1000
  // ms: the Reg read its cancel code, those in line what they read; then
  // tries of a device operation, the last one served.
  const group = (inLine, tries, extra = {}) => {
    const g = nextId;
    const first = { ...leftReg(0, 1000, 1, 2, 30), half: true, leaveAnswer: { code: 5002, at: 1080 }, lineLeave: g, role: 'first',
      ...extra.first };
    const queued = inLine.map((code, i) => ({ ...rec('getDeviceInfo', '00', 300, undefined, undefined, 3 + i, 5 + i, undefined),
      outcome: 'left', leftAt: 1000, half: true, failedAt: 3500, failedSeq: 31 + i, lineLeave: g, role: 'queued',
      ...(code === null ? {} : { leaveAnswer: { code, at: 1050 } }), ...extra.queued?.[i] }));
    const next = tries.map(([sent, answered, code], i) => rec('fpQuery', '00', sent, answered, code, 10 + 3 * i, 11 + 3 * i, 12 + 3 * i,
      { lineLeave: g, role: 'next' }));
    return [first, ...queued, ...next];
  };
  const rows = [
    ['both read 5015, the next served 300 ms after the closes', group([5015, 5015], [[1001, 1300, 5021]]), false, 2],
    ['one read 5002: it took the device', group([5015, 5002], [[1001, 1300, 5021]]), true, 2],
    ['one read 5000: it ran', group([5000, null], [[1001, 1300, 5000]]), true, 1],
    ['the next served after two 5015', group([5015, 5015], [[1001, 1500, 5015], [1501, 2000, 5015], [2001, 2100, 5000]]), false, 2],
    ['the next served only 3 s after the closes', group([5015, 5015], [[1001, 1500, 5015], [1501, 4000, 5000]]), true, 2],
    ['the device never served', group([5015, 5015], [[1001, 1500, 5015], [1501, 2000, 5015]]), true, 2],
    ['the first try sent 8 s after the closes, served 300 ms after it', group([5015, 5015], [[9000, 9300, 5000]]), false, 2],
    ['the first try sent 8 s after the closes, served 3 s after it', group([5015, 5015], [[9000, 12000, 5000]]), true, 2],
    // No other cancel could have stopped it: its end was the leave's, however soon.
    ['the Reg read its end 5 ms after it left, no cancel before', group([5015, 5015], [[1001, 1300, 5021]],
      { first: { leaveAnswer: { code: 5002, at: 1005 } } }), false, 2],
    ['the same, one in line read 5002', group([5015, 5002], [[1001, 1300, 5021]],
      { first: { leaveAnswer: { code: 5002, at: 1005 } } }), true, 2],
    // The device may have been free before its client left.
    ['one in line left 2 ms after the Reg\'s client and read 5000', group([5015, 5000], [[1001, 1300, 5021]],
      { queued: [{}, { leftAt: 1002 }] }), false, 1],
    ['one in line left as the Reg\'s client did and read 5000', group([5015, 5000], [[1001, 1300, 5021]],
      { queued: [{}, { leftAt: 1000 }] }), true, 2],
  ];
  for (const [title, records, red, inLine] of rows) {
    const { out, judged } = check('checkLineLeave', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged['left in line'], inLine, title);
    assert.equal(judged['served after the leave'], 1, title);
  }
  // Not judged: a user event beside it; a Reg answered before its client
  // left, or one that read its end at once when another client's cancel
  // may have ended it before, or not as a cancel ends it: the device may
  // have been free before the clients left.
  const unjudged = [
    ['a press beside it', group([5002, 5002], [[1001, 1300, 5021]]), [[200, 'press 7', 4]]],
    ['the Reg answered before', group([5002], [[1001, 1300, 5021]], { first: { outcome: 'answer', code: 5000, answered: 900 } })],
    ['the Reg read its end 5 ms after it left, another client\'s cancel before', [...group([5002], [[1001, 1300, 5021]],
      { first: { leaveAnswer: { code: 5002, at: 1005 } } }), { ...cancel(500, 501, 20, 21, 22), client: 1 }]],
    ['the Reg read 5013', group([5002], [[1001, 1300, 5021]], { first: { leaveAnswer: { code: 5013, at: 1200 } } })],
  ];
  for (const [title, records, sim] of unjudged) {
    const { out, judged } = check('checkLineLeave', records, { sim });
    assert.deepEqual([out, judged], [[], {}], title);
  }  // Another client's Reg sent before the closes may take the device
  // first: the bound counts from its end. Not one that ended soon after the
  // closes, nor one sent after them; one that held the device past the
  // last try leaves nothing to judge.
  const otherReg = (sent, answered, s0, w0) => ({ ...reg(sent, answered, 5002, s0, w0, 90), client: 1 });
  const slow = [[1001, 1500, 5015], [1501, 4000, 5000]];
  for (const [title, other, red] of [['a Reg sent before them, ended at 3 s', otherReg(-500, 3000, 0, 0.5), false],
    ['a Reg sent between the first and those in line, ended at 3 s', otherReg(200, 3000, 2.5, 2.6), false],
    ['a Reg sent before them, ended at 1.2 s', otherReg(-500, 1200, 0, 0.5), true],
    ['a Reg sent after the closes, ended at 3 s', otherReg(1000.5, 3000, 9.5, 9.6), true]]) {
    const { out, judged } = check('checkLineLeave', [...group([5015, 5015], slow), other]);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged['served after the leave'], 1, title);
  }
  // A silent mouse cleared just before the Reg: a cancel sent to it meanwhile
  // waits the USB double's guard and holds the Reg's own (4.5 s here).
  for (const [title, sim, red] of [['the mouse silent until 7 ms before the Reg', [[-5000, 'fault no-reply 2', 1], [-7, 'clear-faults', 2]], false],
    ['the mouse silent until 6 s before the Reg', [[-9000, 'fault no-reply 2', 1], [-6000, 'clear-faults', 2]], true]]) {
    const { out, judged } = check('checkLineLeave', group([5015, 5015], slow), { sim });
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged['served after the leave'], 1, title);
  }
  const enrolling = { ...enrol(200, 210, 2.5, 2.6, 2.7), client: 1 };
  const never = check('checkLineLeave', [...group([5015, 5015], [[1001, 1500, 5015], [1501, 2000, 5015]]), enrolling]);
  assert.deepEqual([never.out, never.judged['served after the leave']], [[], undefined], 'an enrolment started before the closes');
  // An enrolment shown to have ended only by the try that was served.
  const ended = check('checkLineLeave', [...group([5015, 5015], [[1001, 1068, 5000]]), { ...enrol(-400, -390, 0.1, 0.2, 0.3), client: 1 }]);
  assert.deepEqual([ended.out, ended.judged['served after the leave']], [[], 1], 'an enrolment whose end the served try shows');
});

test('stalls: a timing verdict a stall decided is set aside with it; every other verdict stands', () => {
  const quick = (sent, answered, s) => poll(sent, answered, 5000, s, s + 1, s + 2);
  const timedOut = (sent, waited, bound) => ({ ...rec('fpQuery', '00', sent, undefined, undefined, 1, 2, undefined),
    outcome: 'timeout', failedAt: sent + waited, failedSeq: 3, bound });
  const stall = (from, to) => [from, to, 'host, CPU 6'];
  const rows = [
    // [title, records, stalls, violations, judged, set aside]
    ['a poll 3.1 s late, 1 s of it stalled', [quick(1000, 4100, 1)], [stall(2000, 3000)], 0, 0, 1],
    ['a poll 3.1 s late, 200 ms of it stalled: still late without the stall', [quick(1000, 4100, 1)], [stall(2000, 2200)], 1, 1, 0],
    ['a poll 3.1 s late, the stall before it was sent', [quick(1000, 4100, 1)], [stall(0, 900)], 1, 1, 0],
    ['a late poll in a stall, another late one outside it', [quick(1000, 4100, 1), quick(9000, 12100, 4)],
      [stall(2000, 3000)], 1, 1, 1],
    ['a poll in time across a stall', [quick(1000, 1500, 1)], [stall(1100, 1400)], 0, 1, 0],
    // The client gave up after its bound, 2 s of which were a stall: it
    // waited too little to say.
    ['no answer within 5 s, 2 s of them stalled', [timedOut(1000, 5000, 5000)], [stall(2000, 4000)], 0, 0, 1],
    ['no answer within 7 s, stall-free 5 s of them', [timedOut(1000, 7000, 5000)], [stall(2000, 4000)], 1, 1, 0],
  ];
  for (const [title, records, stalls, violations, judged, aside] of rows) {
    const r = check('checkAnswered', records, { stalls });
    assert.equal(r.out.length, violations, `${title}: ${r.out}`);
    assert.equal(r.judged.answers ?? 0, judged, title);
    assert.equal(r.setAside.answers ?? 0, aside, title);
    assert.equal(r.asides.length, aside, title);
    if (aside) assert.match(r.asides[0], /host, CPU 6/, title);
  }
  // This process late: what it saw at the end of its lateness can have
  // come at its start; what it did was done when stamped.
  const own = (from, to) => [from, to, 'this process'];
  assert.equal(check('checkAnswered', [quick(1000, 4100, 1)], { stalls: [own(2000, 4080)] }).setAside.answers, 1);
  assert.equal(check('checkAnswered', [quick(1000, 4100, 1)], { stalls: [own(2000, 3000)] }).out.length, 1);
  const pair = [reg(3000, 9000, 5000, 1, 2, 7), cancel(3000, 3001, 3, 4, 5)];
  const pressed = { sim: [[1000, 'press 7', 6]] };
  const lateBetween = check('checkCancel', pair, { ...pressed, stalls: [own(1200, 2000)] });
  assert.equal(lateBetween.judged['cancel before'], 1, 'a late loop between a press and a cancel moves neither');
  assert.equal(lateBetween.out.length, 1);
  assert.equal(check('checkCancel', pair, { ...pressed, stalls: [stall(1200, 2000)] }).setAside['cancel before'], 1,
    'a stall of the host between them: the press may have met the cancel');
  // Reusing a kept connection: its last answer read 22.7 s after its
  // request was sent, 15.8 s of them stalled: the daemon's 5 s idle clock
  // may have started 6.9 s after the sending, so 300 ms after the reading
  // it may have run out. Without the stall it started at the reading.
  assert.equal(checkers.daemonIdleFrom(0, 22700, 15800), 6900);
  assert.equal(checkers.daemonIdleFrom(0, 22700, 0), 22700);
  assert.equal(checkers.daemonIdleFrom(0, 2000, 15800), 0, 'never before the sending');
  // A kept connection the daemon closed: its idle clock ran on while its
  // last answer was read late in a stall.
  const reused = (stalls) => check('checkAnswered', [{ ...rec('fpQuery', '00', 6500, undefined, undefined, 5, 6, undefined),
    outcome: 'closed', failedAt: 6510, failedSeq: 7, reused: true, idleFrom: 4000, idleFromEarliest: 0 }], { stalls });
  assert.equal(reused([stall(500, 3900)]).setAside.answers, 1);
  assert.equal(reused([]).out.length, 1);
  // A 5015 read 4.9 s in the line, 4.5 s of which a stall: whether it
  // waited the line's 5 s is not known, so not taken as excused.
  const line = [rec('getDeviceInfo', '00', 0, 300, 5000, 1, 2, 3), rec('fpQuery', '00', 100, 5000, 5015, 4, 5, 6)];
  assert.equal(check('checkBusy', line).judged.busy, 1);
  const stalled = check('checkBusy', line, { stalls: [stall(400, 4900)] });
  assert.equal(stalled.setAside.busy, 1);
  assert.deepEqual(stalled.out, []);
});

test('busy wait: the half second behind a finger wait, beside a poll sent with it', () => {
  // A Reg waiting for a finger, the probe and its reference sent together.
  // Thread 7 of the daemon served the probe, thread 8 the reference.
  const pair = (probe, ref) => {
    const holder = reg(0, 8000, 5002, 1, 2, 20);
    const r = rec('fpGetVerifyStatus', '00', 1000, 1000 + ref, 5701, 3, 4, 5, { servedBy: 8 });
    const p = rec('getDeviceInfo', '00', 1000, 1000 + probe, 5015, 3, 4, 6, { refId: r.id, holderId: holder.id, servedBy: 7 });
    return [holder, r, p];
  };
  const rows = [
    ['5015 520 ms after the poll', pair(560, 40), false],
    ['both late together: 5015 at 2.3 s, the poll at 1.8 s', pair(2300, 1800), false],
    // The lock's wait put back to 1.5 s: it passes the 2 s of the busy rule.
    ['5015 1.5 s after the poll', pair(1540, 40), true],
    ['5015 at once', pair(45, 40), true],
  ];
  for (const [title, records, red] of rows) {
    const { out, judged } = check('checkBusyWait', records);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged['busy wait'], 1, title);
  }
  assert.deepEqual(check('checkBusy', pair(1540, 40)).out, []);
  // Judged behind that one holder only: an enrolment of another client
  // held the device before it, or a cancel ended it meanwhile (each new
  // holder starts the half second again).
  const late = pair(830, 5);
  assert.equal(check('checkBusyWait', late).out.length, 1);
  for (const [title, extra] of [['an enrolment before the Reg', [enrol(900, 905, 1, 2, 3)]],
    ['a cancel while it waited', [cancel(1100, 1110, 4, 5, 6)]]]) {
    const { out, judged } = check('checkBusyWait', [...late, ...extra]);
    assert.deepEqual(out, [], title);
    assert.equal(judged['busy wait'], undefined, title);
  }
  // A second of the 1.5 s stalled: neither passes nor fails; half a
  // second of it does not explain it.
  const stalled = check('checkBusyWait', pair(1540, 40), { stalls: [[1100, 2100, 'host, CPU 7']] });
  assert.deepEqual(stalled.out, []);
  assert.equal(stalled.setAside['busy wait'], 1);
  assert.equal(check('checkBusyWait', pair(1540, 40), { stalls: [[1200, 1700, 'host, CPU 7']] }).out.length, 1);
  // The probe's thread waited for a CPU while other processes ran: as a
  // stall, but only it, and only what the others took.
  const waited = (from, to, tid = 7, share = 1) => [from, to, DAEMON_WAIT, tid, share];
  const starved = check('checkBusyWait', pair(1540, 40), { stalls: [waited(1100, 1700), waited(1800, 2200)] });
  assert.deepEqual([starved.out, starved.setAside['busy wait']], [[], 1], '1 s of the 1.5 s the daemon waited for a CPU');
  assert.match(starved.asides[0], /its serving thread 7/);
  assert.equal(check('checkBusyWait', pair(1540, 40), { stalls: [waited(1100, 1400)] }).out.length, 1, '300 ms of it');
  assert.equal(check('checkBusyWait', pair(1540, 40), { stalls: [waited(1100, 1700, 9), waited(1800, 2200, 9)] }).out.length, 1,
    'the waits of a thread that did not serve it');
  assert.equal(check('checkBusyWait', pair(1540, 40), { stalls: [waited(1100, 1700, 7, 0.2), waited(1800, 2200, 7, 0.2)] }).out.length, 1,
    'the waits of a daemon that kept its CPUs busy itself');
  // A slow reference (a fresh TLS connection, 323 ms) beside a correct
  // probe: its slowness is not the probe's unless measured elsewhere. Its
  // own measured delay keeps the probe's wait in bounds; unmeasured, the
  // 5015 may have come 179 ms after the probe arrived.
  const slowRef = pair(502, 323);
  for (const [title, stalls, red] of [['the daemon waited 200 ms in the reference\'s time', [waited(1050, 1250, 8)], false],
    ['another thread of the daemon waited 200 ms then', [waited(1050, 1250, 7)], true],
    ['this process waited 150 ms then (printed only)', [[1100, 1250, OWN_WAIT]], true],
    ['nothing measured', [], true], ['the daemon waited 200 ms after the reference\'s answer', [waited(1330, 1530, 8)], true]]) {
    const r = check('checkBusyWait', slowRef, { stalls });
    assert.equal(r.out.length > 0, red, `${title}: ${r.out}`);
    assert.equal(r.judged['busy wait'], 1, title);
  }
  // This process late from before the reference's answer to after the
  // probe's: each answer came somewhere in the lateness. Not a 5015 too
  // early for one bound and too late for the other: set aside.
  const lagged = check('checkBusyWait', pair(1540, 40), { stalls: [[1030, 2540, 'this process']] });
  assert.deepEqual([lagged.out, lagged.setAside['busy wait']], [[], 1]);
  // A fault put back: a 5015 1.5 s late beside a daemon that waited for
  // no CPU is red whatever else the host did after it.
  assert.equal(check('checkBusyWait', pair(1540, 40), { stalls: [waited(2600, 4000)] }).out.length, 1);
});

test('answers: a late answer is set aside for its serving thread\'s waits that other processes made, never for others\'', () => {
  // A poll 3.1 s after its sending against 2.5 s, served by the daemon's thread 7.
  const late = (stalls, extra = { servedBy: 7 }) => check('checkAnswered', [rec('fpGetStatus', '00', 1000, 4100, 5101, 1, 2, 3, extra)], { stalls });
  // Waits in readings of 10 ms, with the share of them other processes' CPU use explains.
  const waits = (tid, from, ms, share = 1) => Array.from({ length: ms / 10 }, (_, i) => [from + 20 * i, from + 20 * i + 10, DAEMON_WAIT, tid, share]);
  const rows = [
    ['no wait measured', [], 1, 0],
    ['its thread waited 1 s while other processes ran', waits(7, 1500, 1000), 0, 1],
    // A daemon that keeps its own CPUs busy is judged: 30% of the waits are the others'.
    ['its thread waited 1 s while the daemon itself kept the CPUs busy', waits(7, 1500, 1000, 0.3), 1, 0],
    ['another thread of the daemon waited 1 s', waits(8, 1500, 1000), 1, 0],
    // Some thread of a busy daemon always waits: the waits of several are not added up.
    ['four threads waited 250 ms each, its own among them', [7, 8, 9, 10].flatMap((tid, i) => waits(tid, 1500 + 500 * i, 250)), 1, 0],
    ['its thread waited 400 ms beside a stall of the host of 300 ms', [...waits(7, 1500, 400), [2400, 2700, 'host, CPU 6']], 0, 1],
    ['its thread waited 1 s before the request was sent', waits(7, 0, 400).concat(waits(7, 4200, 600)), 1, 0],
    // This process's waits are printed only (a long one is its loop's lateness).
    ['this process waited 1 s', [[1500, 2500, OWN_WAIT]], 1, 0],
  ];
  for (const [title, stalls, violations, aside] of rows) {
    const r = late(stalls);
    assert.equal(r.out.length, violations, `${title}: ${r.out}`);
    assert.equal(r.setAside.answers ?? 0, aside, title);
    if (aside) assert.match(r.asides[0], /(its serving thread 7|without the stalls).*waited for a CPU/, title);
  }
  assert.equal(late(waits(7, 1500, 1000), {}).out.length, 1, 'its serving thread not known');
  // fpCancel answers at once: 1 s at most.
  const cancelTook = (ms, stalls = []) => check('checkAnswered', [cancel(1000, 1000 + ms, 1, 2, 3)], { stalls });
  assert.equal(cancelTook(900).out.length, 0);
  assert.match(cancelTook(1600).out[0] ?? '', /fpCancel answered 1600 ms after its sending \(bound 1000 ms\)/);
  assert.equal(cancelTook(1600, [[1200, 1900, 'host, CPU 6']]).setAside.answers, 1);
});

test('stalls: the share of a wait that other processes\' CPU use explains', () => {
  // What the daemon's threads ran, by reading of 10 ms.
  const ran = (ms) => Array.from({ length: 100 }, (_, i) => [1000 + 10 * i, 1010 + 10 * i, ms]);
  const rows = [
    ['the daemon ran nothing', [], 2, 1],
    ['one thread of it kept one of 2 CPUs busy', ran(10), 2, 0.5],
    ['it kept both of 2 CPUs busy', ran(20), 2, 0],
    ['it kept one of 8 busy', ran(10), 8, 0.875],
    ['it ran 1 ms a reading on one CPU', ran(1), 1, 0.9],
  ];
  for (const [title, list, cpus, share] of rows) assert.ok(Math.abs(othersShare(list, cpus, 1200, 1700) - share) < 1e-9, title);
  // A reading half inside the window counts for its half.
  assert.equal(ranWithin([[1000, 1010, 10], [1010, 1020, 10]], 1005, 1020), 15);
  assert.deepEqual(othersPart([1000, 1400, DAEMON_WAIT, 7, 0.25]), [1300, 1400, DAEMON_WAIT, 7]);
  // Through a watch: "ran" lines before the waits of their reading.
  const w = new StallWatch('');
  w.stop();
  w.watching = ['2 real-time', '3 real-time'];
  w.whose.set(100, DAEMON_WAIT);
  const feed = (line) => {
    const m = /^ran (\d+) (\d+) (\d+) (\d+)$/.exec(line);
    if (m) w.ran.set(100, [...(w.ran.get(100) ?? []), [Number(m[2]), Number(m[3]), Number(m[4]) / 1000]]);
    const wait = waitOf(line, w.whose);
    if (wait) wait.push(othersShare(w.ran.get(100) ?? [], w.cpus, wait[0], wait[1]));
    return wait;
  };
  feed('ran 100 1000 1100 100000');
  assert.deepEqual(feed('wait 100 101 1000 1100 100000 1'), [1000, 1100, DAEMON_WAIT, 101, 0.5]);
});

test('answers: a new connection closed unanswered is set aside when a stall can have run out the daemon\'s deadline', () => {
  // An HTTPS poll on a new connection begun at 1000 ms, sent at 1300 ms,
  // closed unanswered at 7000 ms: the daemon's 5 s for its handshake and
  // request ran from the accept.
  const closed = (stalls, extra = {}) => check('checkAnswered', [{ ...rec('fpGetStatus', '00', 1300, undefined, undefined, 1, 2, undefined),
    port: 7997, outcome: 'closed', failedAt: 7000, failedSeq: 3, connectAt: 1000, ...extra }], { stalls });
  assert.equal(closed([]).out.length, 1);
  assert.equal(closed([[1100, 4100, 'host, CPU 6']]).setAside.answers, 1, 'the host stalled 3 s');
  assert.equal(closed([[1100, 4100, 'this process']]).setAside.answers, 1, 'this process was late 3 s');
  assert.equal(closed([[1100, 2100, 'host, CPU 6']]).out.length, 1, 'a stall of 1 s');
  assert.equal(closed([[1100, 4100, DAEMON_WAIT, 7, 1]]).out.length, 1, 'the daemon\'s waits run no deadline out');
  assert.equal(closed([[1100, 4100, 'host, CPU 6']], { reused: true, idleFrom: 900, idleFromEarliest: 800 }).out.length, 1,
    'a kept connection is judged by its idle clock');
});

test('serving threads: each answer read gets the thread that wrote it on its connection', () => {
  const t0 = 1000000;
  const dir = fs.mkdtempSync('/tmp/stress-selftest-');
  const tap = `${dir}/answers.tap`;
  fs.writeFileSync(tap, [
    'answer 55 101 7998 40000 1000005', // a kept connection's first answer
    'answer 55 102 7998 40000 1000105', // its second
    'answer 56 103 7998 40000 1000106', // another daemon
    'answer 55 104 7997 40001 1000200', // three pipelined, in order
    'answer 55 105 7997 40001 1000201',
    'answer 55 104 7997 40001 1000203',
  ].join('\n'));
  const recs = [
    rec('fpGetStatus', '00', 0, 6, 5101, 1, 2, 3, { localPort: 40000, seenAt: 6 }),
    rec('fpGetStatus', '00', 100, 106, 5101, 4, 5, 6, { localPort: 40000, seenAt: 106 }),
    ...[0, 1, 2].map((place) => rec('checkConnect', '00', 199, 204, 5000, 7, 8, 9 + place,
      { port: 7997, localPort: 40001, seenAt: 204, pipelined: 3, place })),
    rec('fpGetStatus', '00', 300, 310, 5101, 12, 13, 14, { localPort: 40002, seenAt: 310 }),
  ];
  assert.deepEqual(checkers.assignServingThreads(recs, tap, 55, t0), { known: 5, answered: 6 });
  assert.deepEqual(recs.map((x) => x.servedBy), [101, 102, 104, 105, 104, undefined]);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('rules: one whose only case was set aside reports that it judged none, without failing', () => {
  const rules = [['answers', 'every request answered', null, ['answers']], ['line', 'the line', null, ['left in line', 'served after the leave']]];
  const r = checkers.rulesWithoutCases(rules, { judged: { answers: 3, 'left in line': 1 }, setAside: { 'served after the leave': 1 } });
  assert.deepEqual(r.violations, []);
  assert.deepEqual(r.noneJudged, ['the line: no case of "served after the leave" judged (1 set aside for stalls)']);
  const none = checkers.rulesWithoutCases(rules, { judged: { answers: 3, 'left in line': 1 }, setAside: {} });
  assert.deepEqual(none.violations, ['the line: no case of "served after the leave" judged in this run']);
  // A rule whose cases a run may lack says so and fails nothing.
  const optional = [['press', 'the press', null, [], ['press to Reg answer', 'press to Auth answer']]];
  const said = checkers.rulesWithoutCases(optional, { judged: { 'press to Reg answer': 2 }, setAside: { 'press to Auth answer': 1 } });
  assert.deepEqual(said, { violations: [], noneJudged: ['the press: no case of "press to Auth answer" judged (1 set aside for stalls)'] });
  assert.deepEqual(checkers.rulesWithoutCases(optional, { judged: {}, setAside: {} }).noneJudged.length, 2);
});

test('press: a press that ends a Reg\'s or an Auth\'s finger wait is answered within 1 s of it', () => {
  // A Reg or an Auth sent at 0 ms and answered 5000; the mouse seen waiting
  // 5 ms before the press at 1000 ms (Run.press), seq 3; its answer seq 9.
  const uaf = (answered, { op = 'Reg', code = 5000, sent = 0, extra = {} } = {}) => rec('protocolProcess', '00', sent, answered, code, 1, 2, 9,
    { finger: true, msgOps: op, servedBy: 7, ...extra });
  const press = (at = 1000, note = { waiting: true, lookedBefore: 5 }, line = 'press 7', seq = 3) => [at, line, seq, note];
  const rows = [
    // [title, records, user events, violations, cases judged]
    ['a Reg answered 300 ms after the press', [uaf(1300)], [press()], 0, 1],
    // The fault this rule is for: 1.5 s after the match before the answer.
    ['an Auth answered 1.6 s after the press', [uaf(2600, { op: 'Auth' })], [press()], 1, 1],
    ['a Reg answered 1.6 s after the press', [uaf(2600)], [press()], 1, 1],
    // Not surely the press that ended the wait: not judged.
    ['the mouse not seen waiting', [uaf(2600)], [press(1000, null)], 0, 0],
    ['a lift between the press and the answer', [uaf(2600)], [press(), [1500, 'lift', 5]], 0, 0],
    ['a wrong finger then the press', [uaf(2600)], [[900, 'wrong', 2], press()], 1, 1],
    ['an enrolment beside it', [uaf(2600), enrol(500, 510, 4, 5, 6)], [press()], 0, 0],
    ['the Reg sent after the mouse was seen waiting', [uaf(2600, { sent: 997 })], [press()], 0, 0],
    ['answered its cancel code', [uaf(2600, { code: 5002 })], [press()], 0, 0],
    ['a Reg and an Auth in one message', [uaf(2600, { op: 'Reg,Auth' })], [press()], 0, 0],
    ['a Dereg', [uaf(2600, { op: 'Dereg', extra: { finger: false } })], [press()], 0, 0],
  ];
  for (const [title, records, sim, violations, judged] of rows) {
    const r = check('checkPressAnswer', records, { sim });
    assert.equal(r.out.length, violations, `${title}: ${r.out}`);
    const op = records[0].msgOps === 'Auth' ? 'Auth' : 'Reg';
    assert.equal(r.judged[`press to ${op} answer`] ?? 0, judged, title);
  }
  assert.match(check('checkPressAnswer', [uaf(2600, { op: 'Auth' })], { sim: [press()] }).out[0],
    /\[Auth\]: waiting for the finger pressed at 1000 ms, answered 5000 only 1600 ms after the press \(bound 1000 ms\)/);
  // Set aside as the other rules: a stall of the host, or its serving
  // thread's waits that other processes made; never another thread's.
  const waited = (from, to, tid = 7) => [from, to, DAEMON_WAIT, tid, 1];
  for (const [title, stalls, violations, aside] of [['the host stalled 800 ms', [[1200, 2000, 'host, CPU 6']], 0, 1],
    ['its serving thread waited 800 ms', [waited(1200, 2000)], 0, 1], ['another thread waited 800 ms', [waited(1200, 2000, 8)], 1, 0]]) {
    const r = check('checkPressAnswer', [uaf(2600)], { sim: [press()], stalls });
    assert.equal(r.out.length, violations, `${title}: ${r.out}`);
    assert.equal(r.setAside['press to Reg answer'] ?? 0, aside, title);
  }
});

test('stalls: a host monitor that could not run at real-time priority sets nothing aside, and says so', () => {
  for (const [watching, realTime] of [[['6 real-time', '7 real-time'], true], [['6 real-time', '7 ordinary'], false], [[], false]]) {
    const w = new StallWatch('');
    w.stop();
    w.watching = watching;
    w.stalls = [[1000, 2000, 'host, CPU 6'], [3000, 3200, 'this process']];
    w.waits = [[4000, 4010, DAEMON_WAIT, 25]];
    assert.equal(w.realTime, realTime, `${watching}`);
    assert.deepEqual(w.measured().map(([, , what]) => what),
      [...(realTime ? ['host, CPU 6'] : []), 'this process', DAEMON_WAIT], `${watching}`);
    if (watching.length) assert.equal(/not real-time: its stalls set nothing aside/.test(w.describe()), !realTime);
  }
});

// The stop group's times (lib/stop.mjs): an exit 3.5 s after the signal
// at 1000 ms, against 3 s.
test('stalls: a time past its bound is set aside only for what was measured in its window', () => {
  const host = (a, b) => [a, b, 'host, CPU 6'];
  const rows = [
    ['on time', 2500, [], true, false],
    ['nothing measured', 3500, [], false, false],
    ['the host stalled 600 ms', 3500, [host(2000, 2600)], true, true],
    ['the host stalled 600 ms before the signal', 3500, [host(200, 800)], false, false],
    ['the host stalled 300 ms', 3500, [host(2000, 2300)], false, false],
    ['this process was late 600 ms', 3500, [[2000, 2600, OWN]], true, true],
    ['one thread of the daemon waited 700 ms', 3500, [[2000, 2700, DAEMON_WAIT, 7]], true, true],
    // Some thread of a busy daemon always waits: never added up.
    ['three threads of the daemon waited 300 ms each', 3500, [7, 8, 9].map((tid, i) => [1500 + 300 * i, 1800 + 300 * i, DAEMON_WAIT, tid]),
      false, false],
    // A daemon that slept: nothing waited for a CPU, however busy the host.
    ['this process waited 2 s for a CPU', 3500, [[1500, 3500, OWN_WAIT, 200]], false, false],
  ];
  for (const [title, ms, stalls, ok, aside] of rows) {
    const t = judgeTime(stalls, 'the exit', ms, 3000, 1000);
    assert.equal(t.ok, ok, `${title}: ${JSON.stringify(t)}`);
    assert.equal(t.aside !== undefined, aside, title);
    if (aside) assert.match(t.aside, /^the exit 3500 ms, past its bound 3000 ms, set aside: \d+ ms explained/, title);
    if (!ok) assert.match(t.text, /^the exit 3500 ms, past its bound 3000 ms \(measured from its start: /, title);
  }
  // Through a watch: a host monitor without real-time priority sets nothing aside.
  for (const [watching, ok] of [[['6 real-time'], true], [['6 ordinary'], false]]) {
    const w = new StallWatch('');
    w.stop();
    w.watching = watching;
    w.stalls = [host(2000, 2600)];
    assert.equal(w.judge('the exit', 3500, 3000, 1000).ok, ok, `${watching}`);
  }
});

test('busy: a request whose client left while the mouse did not answer holds the device 3 s at most', () => {
  const noReply = (from, to) => [[from, 'fault no-reply 2', 1], [to, 'clear-faults', 2]];
  const probe = (sent, s) => rec('fpQuery', '00', sent, sent + 500, 5015, s, s + 1, s + 2);
  // The client left at 1000 ms.
  const rows = [
    ['5015 3.5 s after the leave, the mouse silent', [probe(4000, 10)], noReply(500, 20000), false],
    ['5015 9 s after the leave, the mouse silent', [probe(9500, 10)], noReply(500, 20000), true],
    ['5015 31 s after the leave, the mouse silent', [probe(31500, 10)], noReply(500, 40000), true],
    // A 50 ms stall of the mouse, over before the client left.
    ['5015 9 s after the leave, a 50 ms stall before it', [probe(9500, 10)], noReply(200, 250), true],
    ['5015 3.5 s after the leave, the mouse answering', [probe(4000, 10)], [], true],
    ['5015 1.5 s after the leave, the mouse answering', [probe(2000, 10)], [], false],
  ];
  for (const [title, records, sim, red] of rows) {
    const { out, judged } = check('checkBusy', [leftReg(0, 1000, 1, 2, 9), ...records], { sim });
    assert.equal(out.length > 0, red, `${title}: ${out}`);
    assert.equal(judged.busy, 1, title);
  }
});

test('answers: a pipelined request is answered within its bound of its sending and what its predecessors were promised', () => {
  const piped = (ops, answers) => {
    const recs = ops.map((op, i) => rec(op, '00', 0, answers[i], 5000, 1, 2, 3 + i, { pipelined: ops.length, place: i }));
    recs.forEach((x, i) => { if (i > 0) x.afterId = recs[i - 1].id; });
    return recs;
  };
  const rows = [
    // Polls answer at once: four of them share the first one's slack.
    ['four polls answered 2.4 s apart', piped(Array(4).fill('fpGetStatus'), [2400, 4800, 7200, 9600]), 3],
    ['four polls answered within 2 s', piped(Array(4).fill('fpGetStatus'), [500, 1000, 1500, 2000]), 0],
    // A device operation's own time counts, up to its bound.
    ['three device operations 2.4 s apart, then a poll', piped(['getDevicesState', 'userGetUUID', 'fpQuery', 'fpGetStatus'],
      [2400, 4800, 7200, 9600]), 0],
    ['a poll behind a device operation answered after 20 s', piped(['getDevicesState', 'fpGetStatus'], [20000, 20100]), 1],
  ];
  for (const [title, records, violations] of rows) {
    const { out } = check('checkAnswered', records);
    assert.equal(out.length, violations, `${title}: ${out}`);
  }
});

test('status: the operations the daemon runs on the mouse whatever their kind set it', () => {
  const op = (name, kind, s) => rec(name, kind, 100, 200, 5000, s, s + 1, s + 2);
  const rows = [
    ['otpRegisterPre of kind 24', op('otpRegisterPre', '24', 4), false],
    ['otpRegister of kind 15', op('otpRegister', '15', 4), false],
    ['fpPubAuth of kind 24', { ...op('fpPubAuth', '24', 4), code: 5320 }, false],
    ['getDeviceInfo of kind 24 (no mouse)', op('getDeviceInfo', '24', 4), true],
  ];
  for (const [title, setter, red] of rows) {
    const { out } = check('checkStatus', [poll(0, 10, 5101, 1, 2, 3), setter, poll(150, 300, 5111, 10, 11, 12)]);
    assert.equal(out.length > 0, red, `${title}: ${out}`);
  }
});

test('stalls: a thread\'s waits for a CPU count when it waited long for each time it ran', () => {
  const whose = new Map([[100, DAEMON_WAIT], [200, OWN_WAIT]]);
  const rows = [
    // One wait of 300 ms, counted when the thread ran at last: 300 ms up to the reading.
    ['wait 100 101 1000 1010 300000 1', [710, 1010, DAEMON_WAIT, 101]],
    ['wait 100 101 1000 1010 4000 2', [1006, 1010, DAEMON_WAIT, 101]],
    // A poller: 9 ms in 10 runs delays no one answer by much.
    ['wait 100 101 1000 1010 9000 10', null],
    ['wait 100 101 1000 1010 1500 0', null],
    ['wait 200 200 1000 1010 5000 1', [1005, 1010, OWN_WAIT, 200]],
    ['wait 200 201 1000 1010 5000 1', null], // not this process's main thread
    ['wait 300 301 1000 1010 5000 1', null], // not watched
    ['stall 6 1000 1200', null],
  ];
  for (const [line, stall] of rows) assert.deepEqual(waitOf(line, whose), stall, line);
});

// The monitor itself (when built): two busy processes on one CPU each wait
// for it about half the time, in waits of a slice or more.
test('stalls: the monitor reads the waits for a CPU of a process it is told of', { skip: !process.env.E2E_LAG_MONITOR && 'E2E_LAG_MONITOR unset' },
  async () => {
    const cpu = /Cpus_allowed_list:\s*(\d+)/.exec(fs.readFileSync('/proc/self/status', 'latin1'))[1];
    const busy = [0, 1].map(() => spawn('taskset', ['-c', cpu, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
    const watch = new StallWatch();
    try {
      await new Promise((resolve) => { setTimeout(resolve, 200); });
      watch.watchPid(busy[0].pid, DAEMON_WAIT);
      for (let t = 0; t < 100 && !watch.waits.some(([, , , tid]) => tid === busy[0].pid); t++) {
        await new Promise((resolve) => { setTimeout(resolve, 50); });
      }
      assert.ok(watch.waits.some(([a, b, what, tid]) => what === DAEMON_WAIT && tid === busy[0].pid && b - a >= 2), JSON.stringify(watch.waits));
      assert.ok(watch.watching.length > 0, 'watching lines');
    } finally {
      watch.stop();
      for (const p of busy) p.kill('SIGKILL');
    }
  });

// A mark is answered once the monitor's readings begun after it are out;
// a monitor that ended answers nothing, and settled() does not wait for it.
test('stalls: the monitor answers a mark after its readings, and settled() ends with it', { skip: !process.env.E2E_LAG_MONITOR && 'E2E_LAG_MONITOR unset' },
  async () => {
    const cpu = /Cpus_allowed_list:\s*(\d+)/.exec(fs.readFileSync('/proc/self/status', 'latin1'))[1];
    const busy = [0, 1].map(() => spawn('taskset', ['-c', cpu, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
    const watch = new StallWatch();
    try {
      watch.watchPid(busy[0].pid, DAEMON_WAIT);
      // Each mark's answer comes after a reading: the busy one's waits show
      // within a few.
      const waited = () => watch.waits.some(([, , what, tid]) => what === DAEMON_WAIT && tid === busy[0].pid);
      for (let n = 0; n < 500 && !waited(); n++) await watch.settled();
      assert.ok(watch.waits.some(([, , what, tid]) => what === DAEMON_WAIT && tid === busy[0].pid), JSON.stringify(watch.waits));
      assert.equal(watch.marked.size, 0, 'a mark left unanswered');
      const pending = watch.settled();
      watch.proc.kill('SIGKILL');
      await pending;
    } finally {
      watch.stop();
      for (const p of busy) p.kill('SIGKILL');
    }
    await watch.settled();
  });

test('alone: a second scenario waits for the first to let go; a take beside another is named', async () => {
  const run = new Run({}, {}, 1, 1);
  const [a, b, c] = [0, 1, 2].map((n) => ({ n }));
  await run.alone(a, 5000);
  let bAlone = false;
  const second = run.alone(b, 1000).then(() => { bAlone = true; });
  // Three of its polls: still behind a.
  await new Promise((res) => setTimeout(res, 70));
  assert.equal(bAlone, false, 'b was made alone while a was');
  assert.ok(run.held(c) && run.held(b) && !run.held(a));
  run.solo(a, 0);
  await second;
  assert.equal(run.soloOwner, 1);
  assert.deepEqual(run.soloClashes, []);
  assert.equal(run.judged.alone, 2);
  // A take that skipped the wait (the fault this rule is for).
  run.solo(c, 1000);
  assert.equal(run.soloClashes.length, 1);
  assert.match(run.soloClashes[0], /^c2 at \d+ ms while c1 was alone/);
});

test('sleeps: a request\'s serving thread that keeps a CPU busy while it waits is red', () => {
  // A Reg answered 2 s after its sending; its serving thread on a CPU so long meanwhile.
  const served = (cpu, took = 2000) => check('checkSleeps', [rec('protocolProcess', '00', 1000, 1000 + took, 5000, 1, 2, 3,
    { finger: true, msgOps: 'Reg', servedBy: 7, servingCpu: cpu })]);
  const rows = [
    ['its thread slept', served(2), 0, 1],
    // Spinning beside two busy loops, measured: 79 ms of 2184 ms, 244 ms of 1066 ms.
    ['its thread spun beside two busy loops, on a CPU 4% of the time', served(80), 1, 1],
    ['its thread spun for 1 s, 244 ms on a CPU', served(244, 1066), 1, 1],
    ['its thread unloaded, spinning all the time', served(2000), 1, 1],
    ['its thread on a CPU 2% and its steps\' 30 ms', served(70), 0, 1],
    // Under a second nothing is judged: a busy answer's half second, a poll.
    ['answered in 900 ms, on a CPU all of it', served(900, 900), 0, 0],
    ['its serving thread not known', check('checkSleeps', [reg(1000, 3000, 5000, 1, 2, 3)]), 0, 0],
    // An ordinary device operation's worker runs its calls itself after the line.
    ['a device operation 2 s in the line', check('checkSleeps', [rec('getDeviceInfo', '00', 1000, 3000, 5000, 1, 2, 3,
      { servedBy: 7, servingCpu: 300 })]), 0, 0],
    ['a 5015 after 2 s in the line, on a CPU 300 ms', check('checkSleeps', [rec('getDeviceInfo', '00', 1000, 3000, 5015, 1, 2, 3,
      { servedBy: 7, servingCpu: 300 })]), 1, 1],
  ];
  for (const [title, r, red, judged] of rows) {
    assert.equal(r.out.length, red, `${title}: ${r.out}`);
    assert.equal(r.judged['serving thread sleeps'] ?? 0, judged, title);
  }
  assert.match(served(1320).out[0], /its serving thread 7 on a CPU 1320 ms of them \(66%; at most 2% and 30 ms\): it kept a CPU busy/);
});
