// The reader of docs/web-api.md's examples (lib/docs.mjs) on small texts:
// a runner that matched too much would let the document drift unnoticed.
// Also the codes and addresses every e2e file imports (lib/codes.mjs),
// held against the guide itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { codeBlock, matchAnswer, matchAnyAnswer, readSections, requestUrl } from './lib/docs.mjs';
import { COMMAND_WAIT_MS } from './lib/daemon.mjs';
import { guideSm2Recipe, OTP_P, tokenBValue } from './lib/docs_servers.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, HTTP_PORT, HTTPS_PORT, RESULT, RESULT_ROWS } from './lib/codes.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

const BASE = HTTP_BASE;
const b64url = (doc) => Buffer.from(JSON.stringify(doc)).toString('base64url');

test('a wildcard matches one whole JSON string and nothing else', () => {
  const expected = 'cb({"a":"…","n":1})';
  const cases = [
    ['cb({"a":"","n":1})', { a: '' }],
    ['cb({"a":"x\\"y\\\\","n":1})', { a: 'x"y\\' }],
    ['cb({"a":"[{\\"k\\":\\"v\\"}]","n":1})', { a: '[{"k":"v"}]' }],
    ['cb({"a":5,"n":1})', null],
    ['cb({"a":{"b":"c"},"n":1})', null],
    ['cb({"a":"x","n":2})', null],
    ['cb({"a":"x","n":1}) ', null],
    ['cb({"a":"x","m":"y","n":1})', null],
  ];
  for (const [body, want] of cases) assert.deepEqual(matchAnswer(expected, body), want, body);
});

test('everything but the wildcards is compared byte for byte', () => {
  const expected = 'cb({"description":"Success!","statusCode":5000,"uafResponse":""})';
  assert.deepEqual(matchAnswer(expected, expected), {});
  for (const body of ['cb({"description":"Success!","statusCode":5000,"uafResponse":"x"})',
    'cb({"description":"Success!", "statusCode":5000,"uafResponse":""})',
    '{"description":"Success!","statusCode":5000,"uafResponse":""}',
    'cb({"description":"Success.","statusCode":5000,"uafResponse":""})']) {
    assert.equal(matchAnswer(expected, body), null, body);
  }
});

test('request URLs: built from the document, or given and checked', () => {
  const doc = { opt: 'checkConnect' };
  const built = requestUrl({ text: JSON.stringify(doc), line: 1 }, BASE, {});
  assert.equal(built, `${BASE}/fidoUaf?callback=cb&params=${b64url(doc)}`);
  // Pretty-printed documents are sent compact.
  assert.equal(requestUrl({ text: '{\n  "opt": "checkConnect"\n}', line: 1 }, BASE, {}), built);
  const given = `GET /fidoUaf?params=${b64url(doc)}`;
  assert.equal(requestUrl({ text: `${JSON.stringify(doc)}\n${given}`, line: 1 }, BASE, {}),
    `${BASE}/fidoUaf?params=${b64url(doc)}`);
  assert.equal(requestUrl({ text: 'GET http://x/fidoUaf?op=1', line: 1 }, BASE, {}), 'http://x/fidoUaf?op=1');
  assert.throws(() => requestUrl({ text: `{"opt":"fpQuery"}\n${given}`, line: 7 }, BASE, {}), /line 7/);
  assert.throws(() => requestUrl({ text: '{"opt":', line: 3 }, BASE, {}), /line 3: the request document is not JSON/);
});

test('placeholders take kept values, also inside JSON text and lists', () => {
  const inner = JSON.stringify({ uafRequest: JSON.stringify([{ keyIDs: ['…'], appID: 'a' }]) });
  const url = requestUrl({ text: JSON.stringify({ opt: 'p', optValue: inner, keyID: '…' }), line: 1 }, BASE,
    { keyID: 'K1' });
  const sent = JSON.parse(Buffer.from(new URL(url).searchParams.get('params'), 'base64url').toString());
  assert.equal(sent.keyID, 'K1');
  assert.deepEqual(JSON.parse(JSON.parse(sent.optValue).uafRequest), [{ keyIDs: ['K1'], appID: 'a' }]);
  assert.throws(() => requestUrl({ text: '{"uuid":"…"}', line: 1 }, BASE, {}), /no earlier answer gave a value for "uuid"/);
});

test('sections, labels and run lines are read in order; other blocks are skipped', () => {
  const text = [
    '# Title', '', '## Empty', 'text', '```js', '## not a heading', '```',
    '## Flow', '<!-- run: sim press 7 -->', '```request reg', '{"opt":"x"}', '```',
    '```answer reg', 'cb()', '```',
  ].join('\n');
  const sections = readSections(text);
  assert.deepEqual(sections.map((s) => s.title), ['Flow']);
  assert.deepEqual(sections[0].steps.map((s) => [s.kind, s.label ?? '', s.text, s.line]), [
    ['run', '', 'sim press 7', 9], ['request', 'reg', '{"opt":"x"}', 10], ['answer', 'reg', 'cb()', 13],
  ]);
});

test('a shell line takes the one indented command that starts with its text; claim and shell lines keep a section', () => {
  const lines = ['## Try', 'Type:', '', '    for i in 1 2; do ctl press 7; done', '    ctl press 7', '',
    '## Enrol', '<!-- run: shell for i in -->', '## Bounds', '<!-- run: claim burst -->', '## Text', 'none'];
  const sections = readSections(lines.join('\n'));
  assert.deepEqual(sections.map((s) => s.title), ['Enrol', 'Bounds']);
  assert.equal(sections[0].steps[0].command, 'for i in 1 2; do ctl press 7; done');
  assert.throws(() => readSections([...lines, '<!-- run: shell sudo -->'].join('\n')), /0 indented command lines/);
  assert.throws(() => readSections([...lines, '    for i in 3; do :; done', '<!-- run: shell for i -->'].join('\n')),
    /2 indented command lines/);
});

test('page code: the one js block with a marker, a list item\'s unindented', () => {
  const text = ['```js', 'function a() {}', '```', '', '- item:', '',
    '  ```js', '  addEventListener(\'pagehide\', () => {', '    go();', '  });', '  ```', '',
    '```json', '{"pagehide":1}', '```', '```js', 'b(); // twice', '```', '```js', 'b();', '```'].join('\n');
  assert.equal(codeBlock(text, 'function a'), 'function a() {}\n');
  assert.equal(codeBlock(text, 'pagehide'), "addEventListener('pagehide', () => {\n  go();\n});\n");
  assert.throws(() => codeBlock(text, 'b();'), /2 js blocks/);
  assert.throws(() => codeBlock(text, 'missing'), /0 js blocks/);
});

test('an answer block of several lines matches any one of its bodies, and only those', () => {
  const block = 'cb({"statusCode":5111})\ncb({"statusCode":5104})\n';
  assert.deepEqual(matchAnyAnswer(block, 'cb({"statusCode":5111})'), {});
  assert.deepEqual(matchAnyAnswer(block, 'cb({"statusCode":5104})'), {});
  for (const body of ['cb({"statusCode":5000})', 'cb({"statusCode":5111})\ncb({"statusCode":5104})', '']) {
    assert.equal(matchAnyAnswer(block, body), null, body);
  }
  assert.deepEqual(matchAnyAnswer('cb({"k":"…"})', 'cb({"k":"v"})'), { k: 'v' });
});

// The OTP server's check of tokenB: decimal digits alone, from 2 to p-2.
test('tokenB: decimal digits whose value lies from 2 to p-2, nothing else', () => {
  const p = OTP_P;
  const cases = [['2', 2n], [String(p - 2n), p - 2n], ['1234567890123456789', 1234567890123456789n], ['0002', 2n],
    ['0', null], ['1', null], [String(p - 1n), null], [String(p), null], [String(p + 1n), null], ['', null],
    ['-5', null], [' 5', null], ['5 ', null], ['1.5', null], ['12ab', null], ['9'.repeat(256), null], [5, null]];
  for (const [text, want] of cases) assert.equal(tokenBValue(text), want, String(text));
});

// The guide's two SM2 conversions against OpenSSL's own encodings.
const guide = fs.readFileSync(path.join(ROOT, 'docs/web-api.md'), 'utf8');
const openssl = (args, input) => execFileSync('openssl', args, { input, timeout: COMMAND_WAIT_MS });

test('the guide\'s public key PEM is the one OpenSSL writes for that SM2 key', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'docs-recipe-'));
  try {
    const recipe = guideSm2Recipe(guide, dir);
    for (let i = 0; i < 4; i++) {
      const key = openssl(['genpkey', '-algorithm', 'SM2']);
      const spki = openssl(['pkey', '-pubout', '-outform', 'DER'], key);
      const pem = openssl(['pkey', '-pubout'], key).toString();
      assert.equal(recipe.sm2PublicKeyPem(spki.subarray(spki.length - 65)), pem);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the guide\'s signature DER is OpenSSL\'s DER of the same two integers', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'docs-recipe-'));
  try {
    const { sm2SignatureDer } = new Function('Buffer', `${codeBlock(guide, 'function sm2PublicKeyPem')}\n`
      + 'return { sm2SignatureDer };')(Buffer);
    const half = (hex) => Buffer.from(hex.padStart(64, '0'), 'hex');
    const cases = [
      ['ordinary', '1f'.repeat(32), '2e'.repeat(32)],
      ['top bit set in r (a zero byte before it)', 'ff'.repeat(32), '01'.repeat(32)],
      ['top bit set in s', '7f'.repeat(32), '80'.repeat(32)],
      ['r with leading zero bytes', '00000000' + 'ab'.repeat(28), '11'.repeat(32)],
      ['r of one byte, s a zero byte then one with the top bit', '05', '00' + '80'.repeat(31)],
      ['both zero', '00', '00'],
    ];
    for (const [what, r, s] of cases) {
      const conf = path.join(dir, 'sig.conf');
      const hex = (h) => `0x${h.replace(/^(00)+(?=..)/, '') || '00'}`;
      fs.writeFileSync(conf, `asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:${hex(r)}\ns=INTEGER:${hex(s)}\n`);
      const der = path.join(dir, 'sig.der');
      openssl(['asn1parse', '-genconf', conf, '-out', der, '-noout']);
      assert.deepEqual(sm2SignatureDer(Buffer.concat([half(r), half(s)])), fs.readFileSync(der), what);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The guide's result table: code -> its text and when it comes.
const GUIDE = fs.readFileSync(new URL('../../docs/web-api.md', import.meta.url), 'utf8');
const resultTable = (text) => new Map([...text.matchAll(/^\| (\d{4}) \| "([^"]*)" \| (.*) \|$/gm)]
  .map(([, code, said, when]) => [Number(code), { said, when }]));
// "5103-5106, 5111-5115 and 5122" or "5103 to 5106, 5111 to 5115, 5122".
const codeList = (text) => text.split(/,\s*|\s+and\s+/).flatMap((part) => {
  const [from, to = from] = part.trim().split(/\s*(?:-|to)\s*/).map(Number);
  assert.ok(from >= 5000 && to >= from && to - from < 20, `not a code list: "${text}"`);
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
});
const sorted = (codes) => [...codes].sort((a, b) => a - b);

test('the codes module: every named code with its text as the guide\'s result table has it', () => {
  const table = resultTable(GUIDE);
  assert.ok(table.size > 40, 'the result table was not found');
  for (const [name, code, said] of RESULT_ROWS) {
    assert.ok(table.has(code), `${name} ${code} is not in the guide's table`);
    assert.equal(table.get(code).said, said, `${name} ${code}`);
    assert.doesNotMatch(table.get(code).when, /not produced/, `${name} ${code}`);
    assert.equal(/^ENROLL_/.test(name), /\benrolment\b/.test(table.get(code).when), `${name} ${code}: ${table.get(code).when}`);
  }
  assert.equal(new Set(RESULT_ROWS.map(([name]) => name)).size, RESULT_ROWS.length, 'a name given twice');
  assert.equal(Object.keys(RESULT).length, RESULT_ROWS.length);
});

test('the codes module: the progress states are the guide\'s, in its table and in its two lists', () => {
  const table = resultTable(GUIDE);
  const inTable = [...table].filter(([, r]) => /^enrolment progress/.test(r.when)).map(([code]) => code);
  const band = GUIDE.match(/enrolment states from `fpGetStatus`: ([\d\s,and-]+?) are progress/);
  const polls = GUIDE.match(/Keep polling while the status is a progress state \(([\d\s,to]+)\)/);
  assert.ok(band && polls, 'the lists of progress states were not found');
  const want = sorted(ENROLL_PROGRESS);
  assert.deepEqual(sorted(codeList(band[1])), want, 'the band list');
  assert.deepEqual(sorted(codeList(polls[1])), want, '"Enrolment with progress polls"');
  for (const code of inTable) assert.ok(ENROLL_PROGRESS.has(code), `${code} is a progress state in the table`);
  // The rest of the set are codes the daemon never produces.
  for (const code of want.filter((c) => !inTable.includes(c))) {
    assert.match(table.get(code)?.when ?? '', /^not produced/, `${code}`);
  }
  // A poor and a partial image go on: the two a shorter set once missed.
  assert.ok(ENROLL_PROGRESS.has(5103) && ENROLL_PROGRESS.has(5122));
});

test('the codes module: the endpoint addresses the guide gives', () => {
  assert.equal(HTTP_BASE, `http://127.0.0.1:${HTTP_PORT}`);
  assert.equal(HTTPS_BASE, `https://127.0.0.1:${HTTPS_PORT}`);
  for (const base of [HTTP_BASE, HTTPS_BASE]) {
    assert.ok(GUIDE.split('\n').some((line) => line.trim() === `${base}/fidoUaf`), `${base}/fidoUaf is not in the guide`);
  }
  assert.ok(GUIDE.includes(`const base = '${HTTP_BASE}';`), "the guide's page code uses another address");
});

test('no other e2e file declares a result code, the progress states or an address', () => {
  const dir = new URL('./', import.meta.url);
  const files = [...fs.readdirSync(dir).filter((f) => f.endsWith('.mjs')),
    ...fs.readdirSync(new URL('lib/', dir)).filter((f) => f.endsWith('.mjs')).map((f) => `lib/${f}`)];
  // A time (..._WAIT, ..._MS, ..._CLOSE, ..._DEADLINE) may well be 5000 ms.
  const own = /^\s*(?:export\s+)?const\s+(?![A-Z_\d]*(?:WAIT|_MS|CLOSE|DEADLINE)\b)[A-Z_\d]+\s*=\s*(?:5\d{3}\s*;|new Set\(\[\s*5\d{3})|['"`]https?:\/\/127\.0\.0\.1:(?:7998|7997)\b|\b(?:const|let)\s+\w+\s*=\s*799[78]\b/m;
  const found = files.filter((f) => f !== 'lib/codes.mjs')
    .flatMap((f) => fs.readFileSync(new URL(f, dir), 'utf8').split('\n')
      .map((line, i) => [f, i + 1, line]).filter(([, , line]) => own.test(line)));
  assert.deepEqual(found.map(([f, n, line]) => `${f}:${n}: ${line.trim()}`), []);
});
