// The relying-party check on its own: assertions made by the simulated
// mouse's authenticator (e2e_sim_assertions) are accepted, and a flipped
// signature bit, a falling counter, a wrong challenge, a foreign key and a
// cut assertion are each refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { COMMAND_WAIT_MS } from './lib/daemon.mjs';
import { RelyingParty, RpError, sm3 } from './lib/rp.mjs';

const tool = process.env.E2E_SIM_ASSERTIONS;
const APP = 'https://127.0.0.1/e2e/app';
const FACET = 'windows:' + Buffer.from('org.example.e2e.relyingparty.').toString('base64').replace(/=+$/, '');

function fcParamsFor(challenge, appID = APP) {
  const text = JSON.stringify({ appID, challenge, channelbinding: '', facetID: FACET });
  return Buffer.from(text).toString('base64url');
}

// A UAF response as the client would build it around one assertion.
function response(pending, fcParams, assertion, scheme = 'UAFV1TLV') {
  const h = pending.msg.header;
  return JSON.stringify([{
    assertions: [{ assertion, assertionScheme: scheme }],
    fcParams,
    header: { appID: h.appID, op: h.op, serverData: h.serverData, upv: h.upv },
  }]);
}

// Three requests, the simulator's three assertions for them.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-rp-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function run(flags = []) {
  const rp = new RelyingParty({ appID: APP, tmpDir: tmp });
  const reg = rp.regRequest('alice');
  const auth1 = rp.authRequest();
  const auth2 = rp.authRequest();
  const fcs = [reg, auth1, auth2].map((r) => fcParamsFor(r.pending.msg.challenge));
  const out = execFileSync(tool, [...flags, APP, ...fcs.map((f) => sm3(Buffer.from(f)).toString('hex'))],
    { timeout: COMMAND_WAIT_MS }).toString().trim().split('\n');
  assert.equal(out.length, 3);
  const asserts = out.map((line) => Buffer.from(line.split(' ')[1], 'hex').toString('base64url'));
  return { rp, tmp, reqs: [reg, auth1, auth2], fcs, asserts };
}

test('accepts the simulator\'s registration and two signatures with rising counters', () => {
  const { rp, reqs, fcs, asserts } = run();
  const r = rp.verifyReg(response(reqs[0].pending, fcs[0], asserts[0]), reqs[0].pending);
  assert.equal(r.publicKey.length, 65);
  const a1 = rp.verifyAuth(response(reqs[1].pending, fcs[1], asserts[1]), reqs[1].pending);
  const a2 = rp.verifyAuth(response(reqs[2].pending, fcs[2], asserts[2]), reqs[2].pending);
  assert.equal(a1.keyID, r.keyID);
  assert.ok(a2.signCounter > a1.signCounter);
  assert.equal(rp.verified, 3);
});

test('refuses a flipped signature bit', () => {
  const { rp, reqs, fcs, asserts } = run(['--bad-signature']);
  assert.throws(() => rp.verifyReg(response(reqs[0].pending, fcs[0], asserts[0]), reqs[0].pending),
    (e) => e instanceof RpError && /signature does not verify/.test(e.message));
});

test('refuses a counter that falls', () => {
  const { rp, reqs, fcs, asserts } = run(['--counter-back']);
  rp.verifyReg(response(reqs[0].pending, fcs[0], asserts[0]), reqs[0].pending);
  assert.throws(() => rp.verifyAuth(response(reqs[1].pending, fcs[1], asserts[1]), reqs[1].pending),
    (e) => e instanceof RpError && /sign counter/.test(e.message));
});

test('refuses responses that do not bind our challenge, application or key', () => {
  const { rp, reqs, fcs, asserts } = run();
  const p = reqs[0].pending;
  const table = [
    ['another challenge in fcParams', response(p, fcParamsFor('x' + p.msg.challenge), asserts[0]), /challenge/],
    ['another application in fcParams', response(p, fcParamsFor(p.msg.challenge, 'https://evil'), asserts[0]), /appID/],
    ['the hash of other fcParams', response(p, fcs[1], asserts[0]), /challenge|final challenge hash/],
    ['a padded fcParams', response(p, fcs[0] + '=', asserts[0]), /fcParams/],
    ['a cut assertion', response(p, fcs[0], asserts[0].slice(0, -8)), /cut|canonical/],
    ['another scheme', response(p, fcs[0], asserts[0], 'UAFV1'), /scheme/],
    ['an authentication assertion', response(p, fcs[0], asserts[1]), /tag/],
  ];
  for (const [what, text, pattern] of table) {
    assert.throws(() => rp.verifyReg(text, p), (e) => e instanceof RpError && pattern.test(e.message), what);
  }
  // Never registered: the signature cannot be checked against any key.
  assert.throws(() => rp.verifyAuth(response(reqs[1].pending, fcs[1], asserts[1]), reqs[1].pending),
    (e) => e instanceof RpError && /never registered/.test(e.message));
});
