// The reader of docs/web-api.md's examples (lib/docs.mjs) on small texts:
// a runner that matched too much would let the document drift unnoticed.
// Also the codes and addresses every e2e file imports (lib/codes.mjs),
// held against the guide itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { codeBlock, matchAnswer, readSections, requestUrl } from './lib/docs.mjs';
import { ENROLL_PROGRESS, HTTP_BASE, HTTPS_BASE, HTTP_PORT, HTTPS_PORT, RESULT, RESULT_ROWS } from './lib/codes.mjs';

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
  // A time (..._WAIT, ..._MS) may well be 5000 ms.
  const own = /^\s*(?:export\s+)?const\s+(?![A-Z_\d]*(?:WAIT|_MS)\b)[A-Z_\d]+\s*=\s*(?:5\d{3}\s*;|new Set\(\[\s*5\d{3})|['"`]https?:\/\/127\.0\.0\.1:(?:7998|7997)\b|\b(?:const|let)\s+\w+\s*=\s*799[78]\b/m;
  const found = files.filter((f) => f !== 'lib/codes.mjs')
    .flatMap((f) => fs.readFileSync(new URL(f, dir), 'utf8').split('\n')
      .map((line, i) => [f, i + 1, line]).filter(([, , line]) => own.test(line)));
  assert.deepEqual(found.map(([f, n, line]) => `${f}:${n}: ${line.trim()}`), []);
});
