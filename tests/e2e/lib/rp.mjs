// The relying party of the end-to-end tests: it writes UAF requests and
// checks every UAF response the way a server would, with its own TLV reader
// and OpenSSL (node's SM3, the openssl command line for SM2), apart from the
// product's codecs.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { COMMAND_WAIT_MS } from './daemon.mjs';

export const OWN_AAID = '7E21#0C4B';
export const ASSERTION_SCHEME = 'UAFV1TLV';
const SM2_DEFAULT_ID = '1234567812345678';

const TAG = {
  REG_ASSERTION: 0x3e01,
  AUTH_ASSERTION: 0x3e02,
  KRD: 0x3e03,
  SIGNED_DATA: 0x3e04,
  ATTESTATION_SURROGATE: 0x3e08,
  SIGNATURE: 0x2e06,
  KEYID: 0x2e09,
  FINAL_CHALLENGE_HASH: 0x2e0a,
  AAID: 0x2e0b,
  PUB_KEY: 0x2e0c,
  COUNTERS: 0x2e0d,
  ASSERTION_INFO: 0x2e0e,
  AUTHENTICATOR_NONCE: 0x2e0f,
  TRANSACTION_CONTENT_HASH: 0x2e10,
};
const SIG_ALG_SM2_SM3_RAW = 7;

export class RpError extends Error {}
function check(cond, what) {
  if (!cond) throw new RpError(what);
}

export function sm3(data) {
  return crypto.createHash('sm3').update(data).digest();
}

// Strict base64url: the alphabet without padding, decoding back to itself.
export function fromBase64Url(text, what) {
  check(typeof text === 'string' && /^[A-Za-z0-9_-]*$/.test(text), `${what}: not base64url: ${text}`);
  const bytes = Buffer.from(text, 'base64url');
  check(bytes.toString('base64url') === text, `${what}: not canonical base64url`);
  return bytes;
}

// One TLV element per entry: tag and length little-endian, 16 bits each.
// A run that does not split exactly into elements is refused.
export function readElements(buf, what) {
  const out = [];
  let at = 0;
  while (at < buf.length) {
    check(buf.length - at >= 4, `${what}: element header cut at ${at}`);
    const tag = buf.readUInt16LE(at);
    const len = buf.readUInt16LE(at + 2);
    check(buf.length - at - 4 >= len, `${what}: element 0x${tag.toString(16)} cut (${len} > ${buf.length - at - 4})`);
    out.push({ tag, value: buf.subarray(at + 4, at + 4 + len), raw: buf.subarray(at, at + 4 + len) });
    at += 4 + len;
  }
  return out;
}

function readOne(buf, tag, what) {
  const els = readElements(buf, what);
  check(els.length === 1, `${what}: ${els.length} elements where one was expected`);
  check(els[0].tag === tag, `${what}: tag 0x${els[0].tag.toString(16)} where 0x${tag.toString(16)} was expected`);
  return els[0];
}

// The members of a composite element, in the order given, each exactly once.
function members(value, tags, what) {
  const els = readElements(value, what);
  check(els.length === tags.length,
    `${what}: tags ${els.map((e) => e.tag.toString(16)).join(',')} where ${tags.map((t) => t.toString(16)).join(',')} were expected`);
  const byTag = {};
  els.forEach((e, i) => {
    check(e.tag === tags[i], `${what}: element ${i} is 0x${e.tag.toString(16)}, expected 0x${tags[i].toString(16)}`);
    byTag[e.tag] = e;
  });
  return byTag;
}

// SubjectPublicKeyInfo of an SM2 point 04||X||Y: id-ecPublicKey on the SM2 curve.
function sm2PublicKeyPem(point) {
  const prefix = Buffer.from('3059301306072a8648ce3d020106082a811ccf5501822d034200', 'hex');
  const der = Buffer.concat([prefix, point]);
  const b64 = der.toString('base64').replace(/(.{64})/g, '$1\n');
  return `-----BEGIN PUBLIC KEY-----\n${b64}\n-----END PUBLIC KEY-----\n`;
}

function derInteger(bytes) {
  let i = 0;
  while (i < bytes.length - 1 && bytes[i] === 0) i++;
  let v = bytes.subarray(i);
  if (v[0] & 0x80) v = Buffer.concat([Buffer.from([0]), v]);
  return Buffer.concat([Buffer.from([0x02, v.length]), v]);
}

function derSignature(rs) {
  const body = Buffer.concat([derInteger(rs.subarray(0, 32)), derInteger(rs.subarray(32))]);
  return Buffer.concat([Buffer.from([0x30, body.length]), body]);
}

let verifySeq = 0;
// SM2 with SM3 and the default user ID, by the openssl command line.
export function sm2Verify(point, data, rs, tmpDir, openssl = 'openssl') {
  check(point.length === 65 && point[0] === 4, 'public key is not an uncompressed point');
  check(rs.length === 64, `signature of ${rs.length} bytes, expected r||s of 64`);
  const base = path.join(tmpDir, `verify-${process.pid}-${verifySeq++}`);
  fs.writeFileSync(`${base}.pem`, sm2PublicKeyPem(point));
  fs.writeFileSync(`${base}.sig`, derSignature(rs));
  fs.writeFileSync(`${base}.dat`, data);
  try {
    const out = execFileSync(openssl, ['dgst', '-sm3', '-verify', `${base}.pem`, '-signature', `${base}.sig`,
      '-sigopt', `distid:${SM2_DEFAULT_ID}`, `${base}.dat`], { stdio: ['ignore', 'pipe', 'pipe'], timeout: COMMAND_WAIT_MS });
    return out.toString().includes('Verified OK');
  } catch {
    return false;
  } finally {
    for (const ext of ['pem', 'sig', 'dat']) fs.rmSync(`${base}.${ext}`, { force: true });
  }
}

// The final challenge parameters as the relying party reads them.
export function readFcParams(fcParams) {
  check(!/[=+/]/.test(fcParams), 'fcParams holds "=", "+" or "/"');
  const text = fromBase64Url(fcParams, 'fcParams').toString('utf8');
  let obj;
  try {
    obj = JSON.parse(text);
  } catch {
    throw new RpError(`fcParams is not JSON: ${text}`);
  }
  check(obj && typeof obj === 'object' && !Array.isArray(obj), 'fcParams is not an object');
  check(JSON.stringify(Object.keys(obj)) === JSON.stringify(['appID', 'challenge', 'channelbinding', 'facetID']),
    `fcParams members ${Object.keys(obj)}`);
  check(JSON.stringify(obj) === text, `fcParams is not in compact form: ${text}`);
  check(typeof obj.facetID === 'string' && obj.facetID.length === 47 && obj.facetID.startsWith('windows:'),
    `facet identifier ${obj.facetID}`);
  check(obj.channelbinding === '', 'channelbinding is not empty');
  return obj;
}

export class RelyingParty {
  constructor({ appID, tmpDir, openssl = 'openssl' }) {
    this.appID = appID;
    this.tmpDir = tmpDir;
    this.openssl = openssl;
    this.keys = new Map(); // keyID (base64url) -> { publicKey, signCounter, username }
    this.lastRegCounter = -1;
    this.verified = 0;
    this.facetID = null;
  }

  header(op) {
    return {
      upv: { major: 1, minor: 1 },
      op,
      appID: this.appID,
      serverData: `sd-${op}-${crypto.randomBytes(6).toString('hex')}`,
    };
  }

  // Each request: { text, pending } where pending keeps what the check needs.
  regRequest(username) {
    const challenge = crypto.randomBytes(32).toString('base64url');
    const msg = [{
      header: this.header('Reg'),
      challenge,
      username,
      policy: { accepted: [[{ aaid: [OWN_AAID] }]] },
    }];
    return { text: JSON.stringify(msg), pending: { op: 'Reg', msg: msg[0], username } };
  }

  authRequest(keyIDs) {
    const challenge = crypto.randomBytes(32).toString('base64url');
    const criterion = { aaid: [OWN_AAID] };
    if (keyIDs && keyIDs.length) criterion.keyIDs = keyIDs;
    const msg = [{ header: this.header('Auth'), challenge, policy: { accepted: [[criterion]] } }];
    return { text: JSON.stringify(msg), pending: { op: 'Auth', msg: msg[0], keyIDs } };
  }

  deregRequest(keyID) {
    const msg = [{ header: this.header('Dereg'), authenticators: [{ aaid: OWN_AAID, keyID }] }];
    return { text: JSON.stringify(msg), pending: { op: 'Dereg', msg: msg[0], keyID } };
  }

  // The common part: one response object echoing the request's header, and
  // final challenge parameters binding our application and challenge.
  readResponse(responseText, pending) {
    let arr;
    try {
      arr = JSON.parse(responseText);
    } catch {
      throw new RpError(`UAF response is not JSON: ${responseText}`);
    }
    check(Array.isArray(arr) && arr.length === 1, 'UAF response is not a one-element array');
    const resp = arr[0];
    check(JSON.stringify(Object.keys(resp)) === JSON.stringify(['assertions', 'fcParams', 'header']),
      `UAF response members ${Object.keys(resp)}`);
    const want = pending.msg.header;
    check(JSON.stringify(resp.header) === JSON.stringify({ appID: want.appID, op: want.op, serverData: want.serverData, upv: want.upv }),
      `response header ${JSON.stringify(resp.header)}`);
    check(Array.isArray(resp.assertions) && resp.assertions.length === 1, 'assertions is not a one-element list');
    const fc = readFcParams(resp.fcParams);
    check(fc.appID === (want.appID || fc.facetID), `fcParams appID ${fc.appID}`);
    if (pending.op !== 'Dereg') check(fc.challenge === pending.msg.challenge, `fcParams challenge ${fc.challenge}`);
    if (this.facetID === null) this.facetID = fc.facetID;
    check(fc.facetID === this.facetID, 'facet identifier changed');
    return { resp, fc, fch: sm3(Buffer.from(resp.fcParams, 'utf8')) };
  }

  verifyReg(responseText, pending) {
    const { resp, fch } = this.readResponse(responseText, pending);
    const a = resp.assertions[0];
    check(a.assertionScheme === ASSERTION_SCHEME, `assertion scheme ${a.assertionScheme}`);
    const bytes = fromBase64Url(a.assertion, 'registration assertion');
    const reg = readOne(bytes, TAG.REG_ASSERTION, 'registration assertion');
    const parts = readElements(reg.value, 'registration assertion');
    check(parts.length === 2 && parts[0].tag === TAG.KRD && parts[1].tag === TAG.ATTESTATION_SURROGATE,
      'registration assertion is not key registration data and a surrogate attestation');
    const krd = members(parts[0].value,
      [TAG.AAID, TAG.ASSERTION_INFO, TAG.FINAL_CHALLENGE_HASH, TAG.KEYID, TAG.COUNTERS, TAG.PUB_KEY], 'key registration data');
    check(krd[TAG.AAID].value.toString('latin1') === OWN_AAID, `AAID ${krd[TAG.AAID].value}`);
    const info = krd[TAG.ASSERTION_INFO].value;
    check(info.length === 7, `registration assertion info of ${info.length} bytes`);
    check(info[2] === 1, `authentication mode ${info[2]}`);
    check(info.readUInt16LE(3) === SIG_ALG_SM2_SM3_RAW, `signature algorithm ${info.readUInt16LE(3)}`);
    check(krd[TAG.FINAL_CHALLENGE_HASH].value.equals(fch), 'final challenge hash is not SM3 of fcParams');
    const keyIdBytes = krd[TAG.KEYID].value;
    check(keyIdBytes.length > 0, 'empty key ID');
    const counters = krd[TAG.COUNTERS].value;
    check(counters.length === 8, `counters of ${counters.length} bytes`);
    const signCounter = counters.readUInt32LE(0);
    const regCounter = counters.readUInt32LE(4);
    check(regCounter > this.lastRegCounter, `registration counter ${regCounter} did not rise above ${this.lastRegCounter}`);
    const publicKey = Buffer.from(krd[TAG.PUB_KEY].value);
    const att = members(parts[1].value, [TAG.SIGNATURE], 'surrogate attestation');
    check(sm2Verify(publicKey, parts[0].raw, att[TAG.SIGNATURE].value, this.tmpDir, this.openssl),
      'registration signature does not verify with the registered key');
    this.lastRegCounter = regCounter;
    const keyID = keyIdBytes.toString('base64url');
    this.keys.set(keyID, { publicKey, signCounter, username: pending.username });
    this.verified++;
    return { keyID, publicKey, signCounter, regCounter, finalChallengeHash: krd[TAG.FINAL_CHALLENGE_HASH].value };
  }

  verifyAuth(responseText, pending) {
    const { resp, fch } = this.readResponse(responseText, pending);
    const a = resp.assertions[0];
    check(a.assertionScheme === ASSERTION_SCHEME, `assertion scheme ${a.assertionScheme}`);
    const bytes = fromBase64Url(a.assertion, 'authentication assertion');
    const auth = readOne(bytes, TAG.AUTH_ASSERTION, 'authentication assertion');
    const parts = members(auth.value, [TAG.SIGNED_DATA, TAG.SIGNATURE], 'authentication assertion');
    const sd = members(parts[TAG.SIGNED_DATA].value,
      [TAG.AAID, TAG.ASSERTION_INFO, TAG.AUTHENTICATOR_NONCE, TAG.FINAL_CHALLENGE_HASH,
        TAG.TRANSACTION_CONTENT_HASH, TAG.KEYID, TAG.COUNTERS], 'signed data');
    check(sd[TAG.AAID].value.toString('latin1') === OWN_AAID, 'AAID');
    const info = sd[TAG.ASSERTION_INFO].value;
    check(info.length === 5, `authentication assertion info of ${info.length} bytes`);
    check(info.readUInt16LE(3) === SIG_ALG_SM2_SM3_RAW, `signature algorithm ${info.readUInt16LE(3)}`);
    check(sd[TAG.AUTHENTICATOR_NONCE].value.length >= 8, 'authenticator nonce shorter than 8 bytes');
    check(sd[TAG.FINAL_CHALLENGE_HASH].value.equals(fch), 'final challenge hash is not SM3 of fcParams');
    const keyID = sd[TAG.KEYID].value.toString('base64url');
    const key = this.keys.get(keyID);
    check(key, `authentication with a key ID we never registered: ${keyID}`);
    if (pending.keyIDs && pending.keyIDs.length) check(pending.keyIDs.includes(keyID), 'key ID not among those asked for');
    const counter = sd[TAG.COUNTERS].value;
    check(counter.length === 4, `sign counter of ${counter.length} bytes`);
    const signCounter = counter.readUInt32LE(0);
    check(signCounter > key.signCounter, `sign counter ${signCounter} did not rise above ${key.signCounter}`);
    check(sm2Verify(key.publicKey, parts[TAG.SIGNED_DATA].raw, parts[TAG.SIGNATURE].value, this.tmpDir, this.openssl),
      'authentication signature does not verify with the registered key');
    key.signCounter = signCounter;
    this.verified++;
    return { keyID, signCounter };
  }

  verifyDereg(responseText, pending) {
    const { resp } = this.readResponse(responseText, pending);
    const a = resp.assertions[0];
    check(a.assertion === '' && a.assertionScheme === '', 'deregistration carries an assertion');
    this.keys.delete(pending.keyID);
    this.verified++;
  }
}
