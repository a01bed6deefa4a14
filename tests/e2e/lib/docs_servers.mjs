// Servers written from docs/web-api.md alone, for the docs group's claims:
// the fingerprint-feature server ("fpPubAuth" under Operations) and the
// OTP server ("otpRegisterPre" and "otpRegister"). They read the bytes as
// the guide describes them, with their own TLV walk, node's SM3 and BigInt,
// and verify SM2 with the guide's own recipe (its two conversions and its
// openssl command line, read from the guide); none of the daemon's code.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sm3 } from './rp.mjs';
import { COMMAND_WAIT_MS, waitFor } from './daemon.mjs';
import { codeBlock, indentedCommand, pressUntilEnded } from './docs.mjs';

const AAID = '7E21#0C4B';
const SM2_SM3_RAW = 7; // the signature algorithm of the assertion information
const RECIPE_ID = 'distid:1234567812345678';

// The guide's recipe for SM2 signatures: its two conversions (the js block
// with sm2PublicKeyPem) and its openssl command line, run by bash as a
// reader types it, in a folder holding key.pem, sig.der and signed.bin.
export function guideSm2Recipe(guideText, workDir) {
  const code = codeBlock(guideText, 'function sm2PublicKeyPem');
  // eslint-disable-next-line no-new-func
  const { sm2PublicKeyPem, sm2SignatureDer } = new Function('Buffer',
    `${code}\nreturn { sm2PublicKeyPem, sm2SignatureDer };`)(Buffer);
  const command = indentedCommand(guideText, 'openssl dgst');
  assert.ok(command.includes(RECIPE_ID), `the guide's command line names no user ID: ${command}`);
  let seq = 0;
  // The command's status and output for one signature (`line` replaces the
  // guide's command, to show what it needs).
  const run = (point, data, rs, line = command) => {
    const dir = path.join(workDir, `sm2-recipe-${process.pid}-${seq++}`);
    fs.mkdirSync(dir, { recursive: true });
    try {
      fs.writeFileSync(path.join(dir, 'key.pem'), sm2PublicKeyPem(point));
      fs.writeFileSync(path.join(dir, 'sig.der'), sm2SignatureDer(rs));
      fs.writeFileSync(path.join(dir, 'signed.bin'), data);
      const r = spawnSync('bash', ['-c', line], { cwd: dir, timeout: COMMAND_WAIT_MS });
      return { status: r.status, out: `${r.stdout}${r.stderr}` };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  const verify = (point, data, rs) => {
    const r = run(point, data, rs);
    return r.status === 0 && r.out.includes('Verified OK');
  };
  // The guide's check that a raw key is a point of the curve: its
  // openssl pkey line in a folder holding key.pem.
  const pointCommand = indentedCommand(guideText, 'openssl pkey');
  const checkPoint = (point) => {
    const dir = path.join(workDir, `sm2-point-${process.pid}-${seq++}`);
    fs.mkdirSync(dir, { recursive: true });
    try {
      fs.writeFileSync(path.join(dir, 'key.pem'), sm2PublicKeyPem(point));
      const r = spawnSync('bash', ['-c', pointCommand], { cwd: dir, timeout: COMMAND_WAIT_MS });
      return { status: r.status, out: `${r.stdout}${r.stderr}` };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  const isPoint = (point) => {
    const r = checkPoint(point);
    return r.status === 0 && r.out === '';
  };
  return { run, verify, command, sm2PublicKeyPem, pointCommand, checkPoint, isPoint };
}

// Standard Base64 with its padding, as the guide says these texts are.
function standardBase64(text, what) {
  assert.ok(typeof text === 'string' && /^[A-Za-z0-9+/]*={0,2}$/.test(text) && text.length % 4 === 0,
    `${what} is not standard Base64 with padding: ${text}`);
  const bytes = Buffer.from(text, 'base64');
  assert.equal(bytes.toString('base64'), text, `${what} is not canonical Base64`);
  return bytes;
}

// The elements of a run: 2 bytes tag, 2 bytes length (little-endian), value.
function elements(bytes, what) {
  const out = [];
  for (let at = 0; at < bytes.length;) {
    assert.ok(at + 4 <= bytes.length, `${what}: a cut element header`);
    const tag = bytes.readUInt16LE(at);
    const len = bytes.readUInt16LE(at + 2);
    assert.ok(at + 4 + len <= bytes.length, `${what}: element 0x${tag.toString(16)} cut`);
    out.push({ tag, value: bytes.subarray(at + 4, at + 4 + len), whole: bytes.subarray(at, at + 4 + len) });
    at += 4 + len;
  }
  return out;
}

function tags(list) {
  return list.map((e) => e.tag.toString(16)).join(',');
}

// A UAF registration assertion 0x3E01 as "The server side" lays it out:
// the key registration data (signed whole), the key in it and the
// attestation's signature.
function registrationAssertion(bytes, what) {
  const [krd, attestation] = elements(bytes, what);
  assert.equal(tags([krd, attestation]), '3e03,3e08', what);
  const f = Object.fromEntries(elements(krd.value, '0x3E03').map((e) => [e.tag, e.value]));
  assert.equal(f[0x2e0b]?.toString('latin1'), AAID, 'the AAID');
  assert.equal(f[0x2e0e]?.length, 7, 'the assertion information 0x2E0E is not 7 bytes');
  assert.equal(f[0x2e0e].readUInt16LE(3), SM2_SM3_RAW, 'the signature algorithm of the assertion information 0x2E0E');
  const signature = elements(attestation.value, '0x3E08').find((e) => e.tag === 0x2e06)?.value;
  assert.ok(signature, 'no signature 0x2E06 in the attestation');
  return { signed: krd.whole, publicKey: f[0x2e0c], signature, fields: f };
}

// The registration of a protocolProcess answer (a JSONP body): its signed
// key registration data, key and signature.
export function uafRegistration(body) {
  const { uafResponse } = JSON.parse(body.slice(3, -1));
  const { assertion } = JSON.parse(uafResponse)[0].assertions[0];
  const [reg] = elements(Buffer.from(assertion, 'base64url'), 'the registration assertion');
  assert.equal(reg.tag, 0x3e01, 'not a registration assertion 0x3E01');
  return registrationAssertion(reg.value, '0x3E01');
}

// The guide's recipe on a UAF registration: it verifies; a flipped bit of
// the signed bytes does not; and the command without its user ID verifies
// nothing, as the guide warns.
export function checkSm2Recipe(c, body, recipe) {
  const reg = uafRegistration(body);
  const good = recipe.run(reg.publicKey, reg.signed, reg.signature);
  assert.ok(good.status === 0 && good.out.includes('Verified OK'), `the guide's recipe: ${good.status} ${good.out}`);
  const flipped = Buffer.from(reg.signed);
  flipped[flipped.length - 1] ^= 1;
  const bad = recipe.run(reg.publicKey, flipped, reg.signature);
  assert.ok(bad.status === 1 && bad.out.includes('Verification failure'), `a flipped bit: ${bad.status} ${bad.out}`);
  const bare = recipe.run(reg.publicKey, reg.signed, reg.signature, recipe.command.replace(` -sigopt ${RECIPE_ID}`, ''));
  assert.ok(bare.status !== 0 && !bare.out.includes('Verified OK'), `without the user ID: ${bare.status} ${bare.out}`);
  // The key is a point of the curve; with the last bit of Y flipped it is
  // none (only Y and p-Y, of another parity, lie on the curve with X).
  assert.ok(recipe.isPoint(reg.publicKey), `the guide's point check on the key: ${JSON.stringify(recipe.checkPoint(reg.publicKey))}`);
  const offCurve = Buffer.from(reg.publicKey);
  offCurve[offCurve.length - 1] ^= 1;
  const off = recipe.checkPoint(offCurve);
  assert.ok(off.status === 1 && off.out.includes('Could not read key'), `a key off the curve: ${off.status} ${off.out}`);
  c.figures.push('the guide\'s SM2 recipe: the registration "Verified OK", a flipped bit "Verification failure", '
    + `without -sigopt status ${bare.status}; the point check: the key status 0, one bit of Y flipped status ${off.status}`);
}

// The UAF assertions as "The server side" lays them out: each element in
// its place, with the size the guide gives (null: any).
const REG_LAYOUT = [[0x3e03, null], [0x3e08, null]];
const KEY_REGISTRATION_DATA = [[0x2e0b, 9], [0x2e0e, 7], [0x2e0a, 32], [0x2e09, null], [0x2e0d, 8], [0x2e0c, 65]];
const AUTH_LAYOUT = [[0x3e04, null], [0x2e06, 64]];
const SIGNED_DATA = [[0x2e0b, 9], [0x2e0e, 5], [0x2e0f, null], [0x2e0a, 32], [0x2e10, 0], [0x2e09, null], [0x2e0d, 4]];

function laidOut(bytes, layout, what) {
  const list = elements(bytes, what);
  assert.equal(tags(list), layout.map(([tag]) => tag.toString(16)).join(','), `${what}: its elements in their order`);
  list.forEach((e, i) => {
    const size = layout[i][1];
    assert.ok(size === null || e.value.length === size, `${what}: 0x${e.tag.toString(16)} of ${e.value.length} bytes`);
  });
  return Object.fromEntries(list.map((e) => [e.tag, e]));
}

// The one assertion of a protocolProcess answer (a JSONP body), decoded
// from unpadded Base64url, and the one element it holds.
function uafAssertion(body, tag) {
  const { assertion } = JSON.parse(jsonp(body).uafResponse)[0].assertions[0];
  assert.match(assertion, /^[A-Za-z0-9_-]+$/, 'the assertion is not unpadded Base64url');
  const [outer, ...rest] = elements(Buffer.from(assertion, 'base64url'), 'the assertion');
  assert.ok(outer && rest.length === 0 && outer.tag === tag, `the assertion is not one element 0x${tag.toString(16)}`);
  return outer.value;
}

function assertionInfo(info) {
  assert.equal(info.readUInt16LE(3), SM2_SM3_RAW, 'the signature algorithm of the assertion information 0x2E0E');
}

// A UAF server that reads the bytes as the guide lays them out: what it
// keeps from a registration (the key ID text, the key, the sign counter)
// and its check of an authentication.
export class UafServer {
  constructor(recipe) {
    this.recipe = recipe;
    this.keys = new Map(); // key ID text -> { publicKey, signCounter }
  }

  registration(body) {
    const parts = laidOut(uafAssertion(body, 0x3e01), REG_LAYOUT, '0x3E01');
    const krd = laidOut(parts[0x3e03].value, KEY_REGISTRATION_DATA, '0x3E03');
    assert.equal(krd[0x2e0b].value.toString('latin1'), AAID, 'the AAID');
    assertionInfo(krd[0x2e0e].value);
    const publicKey = krd[0x2e0c].value;
    assert.ok(this.recipe.isPoint(publicKey), 'the public key is not a point of the curve');
    const [signature] = Object.values(laidOut(parts[0x3e08].value, [[0x2e06, 64]], '0x3E08'));
    assert.ok(this.recipe.verify(publicKey, parts[0x3e03].whole, signature.value),
      'the attestation does not verify over the whole 0x3E03 with the key it carries');
    const keyID = krd[0x2e09].value.toString('base64url');
    const counters = krd[0x2e0d].value;
    const kept = { keyID, publicKey, signCounter: counters.readUInt32LE(0), regCounter: counters.readUInt32LE(4) };
    this.keys.set(keyID, kept);
    return kept;
  }

  // The key ID must be one the server kept and asked for, the counter above
  // the one kept, the signature that key's over the whole 0x3E04.
  authentication(body, keyIDs) {
    const parts = laidOut(uafAssertion(body, 0x3e02), AUTH_LAYOUT, '0x3E02');
    const sd = laidOut(parts[0x3e04].value, SIGNED_DATA, '0x3E04');
    assert.equal(sd[0x2e0b].value.toString('latin1'), AAID, 'the AAID');
    assertionInfo(sd[0x2e0e].value);
    const keyID = sd[0x2e09].value.toString('base64url');
    const kept = this.keys.get(keyID);
    assert.ok(kept && keyIDs.includes(keyID), `the key ID ${keyID} is not one kept and asked for`);
    const counter = sd[0x2e0d].value.readUInt32LE(0);
    assert.ok(counter > kept.signCounter, `the sign counter ${counter} is not above the one kept, ${kept.signCounter}`);
    assert.ok(this.recipe.verify(kept.publicKey, parts[0x3e04].whole, parts[0x2e06].value),
      'the signature does not verify over the whole 0x3E04 with the kept key');
    const before = kept.signCounter;
    kept.signCounter = counter;
    return { keyID, before, counter };
  }
}

// The claim "uaf-bytes NAME": the answered protocolProcess NAME (a Reg or
// an Auth) read by that server; a registration's key ID text is the one
// getDeviceRegister lists for its application and user.
export async function uafBytes(c, { answered, args }, server, listed) {
  const named = answered.get(args[0]);
  assert.ok(named, `no answered request "${args[0]}"`);
  const msg = JSON.parse(JSON.parse(named.doc.optValue).uafRequest)[0];
  if (msg.header.op === 'Reg') {
    const kept = server.registration(named.body);
    const regs = await listed();
    assert.ok(regs.some((r) => r.keyID === kept.keyID && r.appID === msg.header.appID && r.userName === msg.username),
      `getDeviceRegister lists no ${kept.keyID} for ${msg.username}: ${JSON.stringify(regs)}`);
    c.figures.push(`${args[0]}: key ID ${kept.keyID} as listed, counters 0x2E0D: sign ${kept.signCounter}, `
      + `registration ${kept.regCounter}`);
  } else {
    assert.equal(msg.header.op, 'Auth', `${args[0]} is neither a Reg nor an Auth`);
    const keyIDs = msg.policy.accepted.flat().flatMap((a) => a.keyIDs || []);
    const { keyID, before, counter } = server.authentication(named.body, keyIDs);
    c.figures.push(`${args[0]}: signed by ${keyID}, sign counter ${before} -> ${counter}`);
  }
}

// The feature server's registrations: what it keeps from fpPubReg answers.
export class FeatureServer {
  constructor(recipe) {
    this.recipe = recipe;
    this.keys = new Map(); // key ID (hex) -> { userName, publicKey, signCounter, sealed }
  }

  // What the server keeps from fpPubReg's answer for the user: the key ID,
  // the public key, the sign counter and the sealed feature to send back.
  // The answer proves no freshness (its hash is the authenticator's own):
  // a key ID the server already holds is a replay and refused.
  register(userName, uafResponse) {
    const outer = elements(standardBase64(uafResponse, "fpPubReg's uafResponse"), 'fpPubReg');
    assert.equal(tags(outer), '280f', 'fpPubReg: not one element 0x280F');
    const inner = elements(outer[0].value, '0x280F');
    assert.equal(tags(inner), '3e01,2864', '0x280F: not a registration assertion and the sealed feature');
    const reg = registrationAssertion(inner[0].value, '0x3E01');
    assert.ok(this.recipe.verify(reg.publicKey, reg.signed, reg.signature),
      "the registration's signature does not verify with the key it carries");
    const keyID = reg.fields[0x2e09].toString('hex');
    assert.ok(!this.keys.has(keyID), 'a key ID registered before: a replayed fpPubReg answer');
    const kept = { userName, keyID, publicKey: reg.publicKey, signCounter: reg.fields[0x2e0d].readUInt32LE(0),
      sealed: inner[1].value };
    this.keys.set(keyID, kept);
    return kept;
  }

  // The check of fpPubAuth's authData for a request that carried the
  // features of `sent` (registrations of the user): the key ID must be one
  // of theirs, the signature that key's. Returns the registration that
  // signed.
  check(authData, challenge, userName, sent) {
    const outer = elements(standardBase64(authData, 'authData'), 'authData');
    assert.equal(tags(outer), '280f', 'authData: not one element 0x280F');
    const inner = elements(outer[0].value, '0x280F');
    assert.equal(tags(inner), '3e02', '0x280F: not an authentication assertion');
    const [signedData, signature] = elements(inner[0].value, '0x3E02');
    assert.equal(tags([signedData, signature]), '3e04,2e06', '0x3E02');
    const f = Object.fromEntries(elements(signedData.value, '0x3E04').map((e) => [e.tag, e.value]));
    assert.equal(f[0x2e0b]?.toString('latin1'), AAID, 'the AAID');
    assert.ok(f[0x2e0a]?.equals(challenge), 'the final challenge hash is not the challenge sent');
    const reg = this.keys.get(f[0x2e09]?.toString('hex'));
    assert.ok(reg && reg.userName === userName, 'the key ID is not one the user registered');
    assert.ok(sent.includes(reg), 'the key ID is not one whose feature the request carried');
    const counter = f[0x2e0d].readUInt32LE(0);
    assert.ok(counter > reg.signCounter, `the sign counter ${counter} did not rise above ${reg.signCounter}`);
    assert.ok(this.recipe.verify(reg.publicKey, signedData.whole, signature.value),
      'the signature does not verify with the registered key');
    reg.signCounter = counter;
    return reg;
  }
}

// A challenge whose standard Base64 holds "+" and "/" (so that it differs
// from its Base64url form), then random bytes.
function mixedChallenge() {
  return Buffer.concat([Buffer.from('fbefbeffffff', 'hex'), crypto.randomBytes(26)]);
}

function jsonp(body) {
  assert.ok(body.startsWith('cb(') && body.endsWith(')'), `not a JSONP answer: ${body}`);
  return JSON.parse(body.slice(3, -1));
}

// One fpPubAuth of `userName` with the features of `regs`, the finger
// pressed once the mouse is polled for it; returns the registration whose
// key signed. `form` is 'url' (Base64url, as the guide writes it) or
// 'standard' (Base64 with "+" and "/", which is read as well: the features
// with their padding, the challenge without).
async function signedFeatureAuth(c, server, h, userName, regs, finger, form = 'url') {
  const challenge = mixedChallenge();
  const text = (bytes) => bytes.toString(form === 'url' ? 'base64url' : 'base64');
  const doc = { opt: 'fpPubAuth', authType: h.kind, optValue: { userName,
    uafRequest: { challenge: text(challenge).replace(/=+$/, ''), serverData: 'server-data-8',
      fpData: regs.map((r) => text(r.sealed)) } } };
  await c.d.ctl('clear-log');
  let early = null;
  const pending = h.rawGet(h.endpoint(doc), h.stepMs + 30000);
  pending.then((r) => { early = r.body; }, () => {});
  await waitFor('the mouse to be polled for a finger', async () => early !== null
    || (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  assert.equal(early, null, `fpPubAuth (${form}) answered before any finger wait`);
  await c.d.ctl(`press ${finger}`);
  const answer = jsonp((await pending).body);
  assert.equal(answer.statusCode, 5000, JSON.stringify(answer));
  assert.deepEqual(Object.keys(answer.uafResponse), ['authData', 'serverData']);
  assert.equal(answer.uafResponse.serverData, 'server-data-8');
  return server.check(answer.uafResponse.authData, challenge, userName, regs);
}

// The fpPubAuth of the answered fpPubReg NAME, as a server written from
// the guide sends and checks it; the user presses FINGER. The feature and
// challenge go once in Base64url and once in standard Base64.
export async function featureServer(c, { answered, args }, h) {
  const named = answered.get(args[0]);
  assert.ok(named, `no answered request "${args[0]}"`);
  const { uafResponse } = jsonp(named.body);
  const { userName } = named.doc.optValue;
  const server = new FeatureServer(h.recipe);
  const reg = server.register(userName, uafResponse);
  assert.throws(() => server.register(userName, uafResponse), /replayed/, 'the same answer registered twice');
  const request = (user, feature) => ({ opt: 'fpPubAuth', authType: h.kind, optValue: { userName: user,
    uafRequest: { challenge: mixedChallenge().toString('base64url'), serverData: 'server-data-8', fpData: [feature] } } });
  // What is not a feature encrypted for this user answers 5320 at once.
  for (const [what, doc] of [['the whole fpPubReg answer', request(userName, uafResponse)],
    ['the feature for another user', request(`${userName}-other`, reg.sealed.toString('base64url'))]]) {
    const body = (await h.rawGet(h.endpoint(doc), 30000)).body;
    assert.equal(body, 'cb({"description":"unknown error!","statusCode":5320})', what);
  }
  for (const form of ['url', 'standard']) {
    await signedFeatureAuth(c, server, h, userName, [reg], args[1], form);
  }
  c.figures.push('fpPubAuth checked by a server written from the guide: signatures verified by the guide\'s recipe, '
    + `sign counter ${reg.signCounter}, features and challenge in Base64url and in standard Base64`);
}

// The verification poll's exact answers during an fpPubAuth.
const VERIFY_WAITING = 'cb({"description":"Please press your finger for fingerprint authentication!",'
  + '"statusCode":5701,"uafResponse":""})';
const VERIFY_MATCHED = 'cb({"description":"Fingerprint matching successfully!","statusCode":5703,"uafResponse":""})';

// The fpPubAuth of the answered fpPubReg NAME sent as the server writes it,
// once the mouse is polled for a finger: its pending answer (`early()` is
// the body when it came before the wait), the challenge and the
// registration the server kept.
async function pendingFeatureAuth(c, { answered, args }, h, timeoutMs) {
  const named = answered.get(args[0]);
  assert.ok(named, `no answered request "${args[0]}"`);
  const { userName } = named.doc.optValue;
  const server = new FeatureServer(h.recipe);
  const reg = server.register(userName, jsonp(named.body).uafResponse);
  const challenge = mixedChallenge();
  const doc = { opt: 'fpPubAuth', authType: h.kind, optValue: { userName, uafRequest: {
    challenge: challenge.toString('base64url'), serverData: 'server-data-9', fpData: [reg.sealed.toString('base64url')] } } };
  await c.d.ctl('clear-log');
  let body = null;
  const sentAt = Date.now();
  const pending = h.rawGet(h.endpoint(doc), timeoutMs);
  pending.then((r) => { body = r.body; }, () => {});
  await waitFor('the mouse to be polled for a finger', async () => body !== null
    || (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  return { server, reg, userName, challenge, pending, sentAt, early: () => body };
}

// A finger that does not match, laid on and lifted three times during an
// fpPubAuth: the verification poll keeps 5701 and the request waits on;
// the finger F then matches and the server verifies the signature.
export async function featureWrongFinger(c, named, h) {
  const auth = await pendingFeatureAuth(c, named, h, h.stepMs + 30000);
  const poll = async () => (await h.rawGet(h.endpoint({ opt: 'fpGetVerifyStatus', authType: h.kind }), 10000)).body;
  assert.equal(await poll(), VERIFY_WAITING, 'in the finger wait');
  const seen = [];
  for (let i = 1; i <= 3; i++) {
    await c.d.ctl('wrong');
    await c.d.ctl('lift');
    // The mouse took both events, and the library polled it once more
    // since: it has handled the mismatch.
    await waitFor('the mouse to take the wrong finger and its lift', async () => auth.early() !== null
      || (await c.d.ctl('events')) === 'ok 0', 20000, 20);
    await c.d.ctl('clear-log');
    await waitFor('the next poll for a finger', async () => auth.early() !== null
      || (await c.d.ctl('log')).includes(' f1/'), 20000, 20);
    assert.equal(auth.early(), null, `fpPubAuth answered after wrong finger ${i}`);
    const status = await poll();
    seen.push(JSON.parse(status.slice(3, -1)).statusCode);
    assert.equal(status, VERIFY_WAITING, `after wrong finger ${i}`);
  }
  await c.d.ctl(`press ${named.args[1]}`);
  const answer = jsonp((await auth.pending).body);
  assert.equal(answer.statusCode, 5000, JSON.stringify(answer));
  assert.equal(answer.uafResponse.serverData, 'server-data-9');
  auth.server.check(answer.uafResponse.authData, auth.challenge, auth.userName, [auth.reg]);
  assert.equal(await poll(), VERIFY_MATCHED, 'after the right finger');
  c.figures.push(`fpPubAuth with three wrong fingers: the poll read ${seen.join(', ')}, then the right finger `
    + `signed (sign counter ${auth.reg.signCounter}) and the poll read 5703`);
}

// An fpPubAuth that no finger reaches: 5110 once the device's 30 s are
// over (the library's limit starts after the request was sent), and
// fpGetStatus reads 5110 after it.
export async function featureTimeout(c, named, h) {
  const auth = await pendingFeatureAuth(c, named, h, 90000);
  assert.equal(auth.early(), null, 'fpPubAuth answered before its finger wait');
  const body = (await auth.pending).body;
  const seconds = (Date.now() - auth.sentAt) / 1000;
  const status = (await h.rawGet(h.endpoint({ opt: 'fpGetStatus', authType: h.kind }), 10000)).body;
  c.figures.push(`fpPubAuth without a finger answered after ${seconds.toFixed(1)} s: ${body}`);
  assert.equal(body, 'cb({"description":"Fingerprint enroll timeout!","statusCode":5110})');
  // Its own 30 s, not a later limit: a wide margin for a loaded host.
  assert.ok(seconds >= 29 && seconds < 45, `answered after ${seconds} s, not at the device's 30 s`);
  assert.equal(status, 'cb({"description":"Fingerprint enroll timeout!","statusCode":5110,"uafResponse":""})');
}

// An fpPubReg of USER whose enrolment the finger F ends, as a page runs it.
async function featureRegistration(c, h, userName, aliasName, finger) {
  const doc = { opt: 'fpPubReg', authType: h.kind, optValue: { userName, aliasName, isFido: 0 } };
  await c.d.ctl('clear-log');
  const pending = h.rawGet(h.endpoint(doc), h.stepMs + 60000);
  // Its enrolment polls the mouse (a press before may be lost), and then
  // reads 5104 (an earlier verification may have left 5104 before).
  await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  await waitFor('the enrolment to wait for the finger', async () => (await c.call('fpGetStatus')).statusCode === 5104,
    30000, 50);
  await pressUntilEnded(finger, { ctl: (line) => c.d.ctl(line), poll: async (opt) => (await c.call(opt)).statusCode },
    `the fpPubReg "${aliasName}"`);
  const answer = jsonp((await pending).body);
  assert.equal(answer.statusCode, 5000, JSON.stringify(answer));
  return answer.uafResponse;
}

// One finger registered twice for one user: each fpPubAuth is signed by
// the key of a registration whose feature it carried; with only the
// second feature, the second registration's key.
export async function sameFingerTwice(c, { args }, h) {
  const finger = args[0];
  const userName = 'hana';
  const server = new FeatureServer(h.recipe);
  const first = server.register(userName, await featureRegistration(c, h, userName, 'twice 1', finger));
  const second = server.register(userName, await featureRegistration(c, h, userName, 'twice 2', finger));
  const rows = [['only the second feature', [second], [second]], ['only the first feature', [first], [first]],
    ['both features', [first, second], [first, second]], ['both, the second first', [second, first], [first, second]]];
  const seen = [];
  for (const [what, regs, allowed] of rows) {
    const signer = await signedFeatureAuth(c, server, h, userName, regs, finger);
    assert.ok(allowed.includes(signer), `${what}: signed by another registration's key`);
    seen.push(`${what}: ${signer === first ? 'first' : 'second'}`);
  }
  c.figures.push(`one finger registered twice, the key that signed: ${seen.join('; ')}`);
}

// ---------------------------------------------------------------- OTP

export const OTP_P = BigInt('1347681044106189341515310569099429627889107199');
export const OTP_G = BigInt('1156926133296184651111364238477660452818168247');

function powMod(base, exp, mod) {
  let result = 1n;
  let b = base % mod;
  for (let e = exp; e > 0n; e >>= 1n) {
    if (e & 1n) result = (result * b) % mod;
    b = (b * b) % mod;
  }
  return result;
}

// The server's check of "tokenB" before it uses it: decimal digits alone,
// a value from 2 to p-2 (1 or p-1 would make a key anyone can guess).
export function tokenBValue(text) {
  if (typeof text !== 'string' || !/^[0-9]{1,255}$/.test(text)) return null;
  const v = BigInt(text);
  return v >= 2n && v <= OTP_P - 2n ? v : null;
}

// The one-time password of `keyHex` and the device identity at server time
// `seconds`, as the guide gives it.
export function oneTimePassword(keyHex, deviceID, seconds, digits = 6) {
  const digest = crypto.createHash('sha256').update(Buffer.concat([Buffer.from(keyHex, 'hex'), Buffer.from(deviceID, 'utf8')]))
    .digest();
  const macKey = Buffer.alloc(16);
  for (let i = 0; i < 16; i++) macKey[i] = digest[i] ^ digest[i + 16];
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 60)));
  const mac = crypto.createHmac('sha1', macKey).update(counter).digest();
  const offset = mac[19] & 0x0f;
  const value = mac.readUInt32BE(offset) & 0x7fffffff;
  return String(value % 10 ** digits).padStart(digits, '0');
}

// OTP registrations by a server written from the guide, with its clock
// `offset` seconds from this machine's: tokenB checked, pubKey checked as
// a point of the SM2 curve (the guide's openssl pkey line), its exponent
// and tokenA, the shared key; the mouse must hold the same key (the
// guide's shell line shows SM3 of the key it keeps), the password the
// guide's computation gives must be the one of the project's reference,
// and the clock difference the daemon kept must put the machine's minute
// counter within one of the server's.
// h: { sourceRoot, recipe, typed(command) -> stdout, cfgFile, guide }.
export async function otpServer(c, h) {
  const keyLine = indentedCommand(h.guide,
    'FPSIM_CONTROL_SOCKET=/tmp/uafhostd-fpsim.sock build-try/tests/fpsim/fpsim_ctl uaf otp-key-sm3');
  const rows = [];
  for (const offset of [3600, 1234.5, -3 * 86400]) {
    for (let attempt = 1; ; attempt++) {
      const pre = await c.call('otpRegisterPre', { userName: 'olga' });
      assert.equal(pre.statusCode, 5000, JSON.stringify(pre));
      const { tokenB, deviceID, pubKey } = pre.uafResponse;
      const b = tokenBValue(tokenB);
      assert.ok(b !== null, `tokenB out of range: ${tokenB}`);
      const point = standardBase64(pubKey, 'pubKey');
      assert.ok(point.length === 65 && point[0] === 4, `pubKey is not a raw uncompressed point: ${point.length} bytes`);
      assert.ok(h.recipe.isPoint(point), `pubKey is not a point of the curve: ${JSON.stringify(h.recipe.checkPoint(point))}`);
      let y = 0n;
      while (y < 2n || y > OTP_P - 2n) y = BigInt(`0x${crypto.randomBytes(19).toString('hex')}`) % OTP_P;
      const tokenA = powMod(OTP_G, y, OTP_P).toString(10);
      const before = Date.now() / 1000;
      const currentTime = Math.floor(before) + offset;
      const reg = await c.call('otpRegister', { tokenA, currentTime });
      const after = Date.now() / 1000;
      assert.equal(reg.statusCode, 5000, JSON.stringify(reg));
      const key = powMod(b, y, OTP_P).toString(16).toUpperCase().padStart(48, '0');
      const held = (await h.typed(keyLine)).trim();
      assert.equal(held, `ok ${sm3(Buffer.from(key, 'ascii')).toString('hex')}`, 'the mouse holds another key');
      // What otpRegister kept: the server's whole seconds and their
      // difference from this machine's clock when it was handled.
      // (The file lies beside the daemon's executable: a daemon of the same
      // build in another group run beside this one may have written it
      // since; its server time then is not this one. Try again, 3 times.)
      const cfg = JSON.parse(fs.readFileSync(h.cfgFile, 'utf8'));
      const whole = Math.floor(currentTime);
      if (cfg.serverTime !== whole && attempt < 3) {
        rows.push(`${offset} s: the configuration held another server time, ${cfg.serverTime}: registered again`);
        continue;
      }
      assert.equal(cfg.serverTime, whole, 'the server time kept');
      assert.ok(cfg.diffValue >= whole - Math.ceil(after) && cfg.diffValue <= whole - Math.floor(before),
        `the clock difference kept, ${cfg.diffValue}, is not the server's whole seconds less this machine's`);
      // The machine's counter (its clock plus the difference) against the
      // server's own minute, at one moment: within the window the guide gives.
      const now = Date.now() / 1000;
      const serverNow = now + (currentTime - before);
      const machineMinute = Math.floor((Math.floor(now) + cfg.diffValue) / 60);
      const serverMinute = Math.floor(serverNow / 60);
      assert.ok(Math.abs(machineMinute - serverMinute) <= 1,
        `minute ${machineMinute} against the server's ${serverMinute}`);
      const mine = oneTimePassword(key, deviceID, currentTime);
      const reference = execFileSync('python3', [path.join(h.sourceRoot, 'tests/utils/otp_reference.py'), 'otp', key,
        deviceID, String(whole), '0', '6'], { timeout: COMMAND_WAIT_MS }).toString().trim();
      assert.equal(mine, reference, 'the password computed from the guide is not the reference\'s');
      rows.push(`${offset} s: difference kept ${cfg.diffValue}, minute ${machineMinute - serverMinute >= 0 ? '+' : ''}`
        + `${machineMinute - serverMinute}`);
      break;
    }
  }
  c.figures.push('OTP registrations by a server written from the guide (tokenB checked, pubKey a point of the SM2 '
    + `curve, the mouse holds the same key, the password matches the reference): ${rows.join('; ')}`);
}
