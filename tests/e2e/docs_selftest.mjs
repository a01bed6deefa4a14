// The reader of docs/web-api.md's examples (lib/docs.mjs) on small texts:
// a runner that matched too much would let the document drift unnoticed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { codeBlock, matchAnswer, readSections, requestUrl } from './lib/docs.mjs';

const BASE = 'http://127.0.0.1:7998';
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
