// Servers written from docs/web-api.md alone, for the docs group's claims:
// the fingerprint-feature server ("fpPubAuth" under Operations) and the
// OTP server ("otpRegisterPre" and "otpRegister"). They read the bytes as
// the guide describes them, with their own TLV walk, node's SM3 and BigInt,
// and the openssl command line for SM2 (through rp.mjs's sm2Verify); none
// of the daemon's code.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { sm2Verify, sm3 } from './rp.mjs';
import { waitFor } from './daemon.mjs';

const AAID = '7E21#0C4B';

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

// What the server keeps from fpPubReg's answer: the key ID, the public key,
// the sign counter, and the sealed feature to send back.
export function readFeatureRegistration(uafResponse, tmpDir) {
  const outer = elements(standardBase64(uafResponse, "fpPubReg's uafResponse"), 'fpPubReg');
  assert.equal(tags(outer), '280f', 'fpPubReg: not one element 0x280F');
  const inner = elements(outer[0].value, '0x280F');
  assert.equal(tags(inner), '3e01,2864', '0x280F: not a registration assertion and the sealed feature');
  const [krd, attestation] = elements(inner[0].value, '0x3E01');
  assert.equal(tags([krd, attestation]), '3e03,3e08', '0x3E01');
  const f = Object.fromEntries(elements(krd.value, '0x3E03').map((e) => [e.tag, e.value]));
  assert.equal(f[0x2e0b]?.toString('latin1'), AAID, 'the AAID');
  const signature = elements(attestation.value, '0x3E08').find((e) => e.tag === 0x2e06)?.value;
  assert.ok(signature && sm2Verify(f[0x2e0c], krd.whole, signature, tmpDir),
    "the registration's signature does not verify with the key it carries");
  return { keyID: f[0x2e09], publicKey: f[0x2e0c], signCounter: f[0x2e0d].readUInt32LE(0), sealed: inner[1].value };
}

// The server's check of fpPubAuth's authData.
export function verifyFeatureSignature(authData, challenge, reg, tmpDir) {
  const outer = elements(standardBase64(authData, 'authData'), 'authData');
  assert.equal(tags(outer), '280f', 'authData: not one element 0x280F');
  const inner = elements(outer[0].value, '0x280F');
  assert.equal(tags(inner), '3e02', '0x280F: not an authentication assertion');
  const [signedData, signature] = elements(inner[0].value, '0x3E02');
  assert.equal(tags([signedData, signature]), '3e04,2e06', '0x3E02');
  const f = Object.fromEntries(elements(signedData.value, '0x3E04').map((e) => [e.tag, e.value]));
  assert.equal(f[0x2e0b]?.toString('latin1'), AAID, 'the AAID');
  assert.ok(f[0x2e0a]?.equals(challenge), 'the final challenge hash is not the challenge sent');
  assert.ok(f[0x2e09]?.equals(reg.keyID), 'the key ID is not the registration\'s');
  const counter = f[0x2e0d].readUInt32LE(0);
  assert.ok(counter > reg.signCounter, `the sign counter ${counter} did not rise above ${reg.signCounter}`);
  assert.ok(sm2Verify(reg.publicKey, signedData.whole, signature.value, tmpDir),
    'the signature does not verify with the registered key');
  return counter;
}

// The fpPubAuth of the answered fpPubReg NAME, as a server written from
// the guide sends and checks it; the user presses FINGER.
export async function featureServer(c, { answered, args }, { rawGet, endpoint, kind, stepMs }) {
  const named = answered.get(args[0]);
  assert.ok(named, `no answered request "${args[0]}"`);
  const { uafResponse } = JSON.parse(named.body.slice(3, -1));
  const reg = readFeatureRegistration(uafResponse, c.work);
  const challenge = crypto.randomBytes(32);
  const request = (userName, feature) => ({ opt: 'fpPubAuth', authType: kind, optValue: { userName,
    uafRequest: { challenge: challenge.toString('base64url'), serverData: 'server-data-8', fpData: [feature] } } });
  const { userName } = named.doc.optValue;
  // What is not a feature encrypted for this user answers 5320 at once.
  for (const [what, doc] of [['the whole fpPubReg answer', request(userName, uafResponse)],
    ['the feature for another user', request(`${userName}-other`, reg.sealed.toString('base64url'))]]) {
    const body = (await rawGet(endpoint(doc), 30000)).body;
    assert.equal(body, 'cb({"description":"unknown error!","statusCode":5320})', what);
  }
  const doc = request(userName, reg.sealed.toString('base64url'));
  await c.d.ctl('clear-log');
  const pending = rawGet(endpoint(doc), stepMs + 30000);
  await waitFor('the mouse to be polled for a finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
  await c.d.ctl(`press ${args[1]}`);
  const answer = JSON.parse((await pending).body.slice(3, -1));
  assert.equal(answer.statusCode, 5000, JSON.stringify(answer));
  assert.deepEqual(Object.keys(answer.uafResponse), ['authData', 'serverData']);
  assert.equal(answer.uafResponse.serverData, 'server-data-8');
  const counter = verifyFeatureSignature(answer.uafResponse.authData, challenge, reg, c.work);
  c.figures.push(`fpPubAuth checked by a server written from the guide: signature verified, sign counter ${counter}`);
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

// An OTP registration by a server written from the guide: its exponent,
// tokenA, the shared key; the mouse must hold the same key (the simulated
// authenticator shows SM3 of the key it keeps), and the password the guide's
// computation gives must be the one of the project's reference.
export async function otpServer(c, { sourceRoot }) {
  const pre = await c.call('otpRegisterPre', { userName: 'olga' });
  assert.equal(pre.statusCode, 5000, JSON.stringify(pre));
  const { tokenB, deviceID } = pre.uafResponse;
  assert.match(tokenB, /^[1-9][0-9]*$/);
  let y = 0n;
  while (y < 2n || y > OTP_P - 2n) y = BigInt(`0x${crypto.randomBytes(19).toString('hex')}`) % OTP_P;
  const tokenA = powMod(OTP_G, y, OTP_P).toString(10);
  const serverTime = Math.floor(Date.now() / 1000) + 3600; // a server clock an hour ahead
  const reg = await c.call('otpRegister', { tokenA, currentTime: serverTime });
  assert.equal(reg.statusCode, 5000, JSON.stringify(reg));
  const key = powMod(BigInt(tokenB), y, OTP_P).toString(16).toUpperCase().padStart(48, '0');
  const held = await c.d.ctl('uaf otp-key-sm3');
  assert.equal(held, `ok ${sm3(Buffer.from(key, 'ascii')).toString('hex')}`, 'the mouse holds another key');
  const mine = oneTimePassword(key, deviceID, serverTime);
  const reference = execFileSync('python3', [path.join(sourceRoot, 'tests/utils/otp_reference.py'), 'otp', key, deviceID,
    String(serverTime), '0', '6'], { timeout: 120000 }).toString().trim();
  assert.equal(mine, reference, 'the password computed from the guide is not the reference\'s');
  c.figures.push('OTP registration by a server written from the guide: the mouse holds the same key; '
    + 'the password computed from the guide matches the reference');
}
