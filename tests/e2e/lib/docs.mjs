// Runs the examples of docs/web-api.md against the daemon, in document
// order, so that the document cannot drift from what the daemon answers.
//
// What the runner reads in the markdown:
//   ```request [NAME]     the request document (JSON, sent compact as
//                         Base64url "params"), optionally followed by a
//                         line "GET URL" (absolute, or from "/fidoUaf");
//                         the URL, when given, is what is sent, and its
//                         "params" must be the document's. A block with a
//                         URL alone sends the URL.
//   ```answer [NAME]      the exact body; "…" as a whole JSON string value
//                         matches any string, and the string it matched is
//                         kept under its member name. A block of several
//                         lines gives the bodies that may come, one a line
//                         (a state the daemon may already have left).
//   <!-- run: LINE -->    a step of the user or of the test (below).
// A request without a name is answered before the runner goes on, and the
// next answer block without a name is its answer. A request with a name is
// left running once its bytes were handed to this host's kernel (so a
// request of a later step reaches the daemon after it); the answer block of
// that name waits for it. When a step fails, what the section left running
// is cancelled before the next section. A request
// string value "…" is replaced by the last string that a "…" of the same
// member name matched in an answer (in a list such as "keyIDs", of the
// singular name), also inside strings that hold JSON text.
//
// Run lines: "sim LINE" sends LINE to the simulated mouse's control socket;
// "until OPT CODE[,CODE]" polls OPT (authType "00") until its status is one
// of the codes; "finger-wait" waits until the mouse has been polled for a
// finger since the last "sim clear-log"; "enroll F [N]" presses finger F
// until the running enrolment leaves its progress states (after exactly N
// presses, when given; each press is over once the mouse took it, never
// after a pause); "shell TEXT" runs, as a reader types it, the
// document's one indented command line (four spaces) that starts with
// TEXT, through the caller's shell(); "claim NAME [ARG...]" runs the
// caller's row NAME for a statement no single request shows (with the
// answered requests: an ARG names one); "rp reg|auth|dereg NAME"
// has the relying party (lib/rp.mjs) check the UAF response of the
// answered request NAME against the UAF message that request carried, as
// the server does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { sleep, waitFor } from './daemon.mjs';
import { ENROLL_PROGRESS } from './codes.mjs';

const WILDCARD = '"…"';
const ANY_STRING = '"((?:[^"\\\\]|\\\\.)*)"';

// The document as steps grouped under their headings.
export function readSections(text) {
  const lines = text.split('\n');
  const sections = [];
  let section = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const heading = /^(##+) (.*)$/.exec(line);
    if (heading) {
      section = { title: heading[2].trim(), steps: [] };
      sections.push(section);
      continue;
    }
    const run = /^<!-- run: (.*) -->$/.exec(line.trim());
    if (run) {
      const step = { kind: 'run', text: run[1].trim(), line: i + 1 };
      if (step.text.startsWith('shell ')) step.command = typedCommand(lines, step.text.slice(6), i + 1);
      section?.steps.push(step);
      continue;
    }
    const fence = /^```(\S*)\s*(.*)$/.exec(line);
    if (!fence) continue;
    const start = i;
    const body = [];
    for (i++; i < lines.length && !lines[i].startsWith('```'); i++) body.push(lines[i]);
    if (fence[1] === 'request' || fence[1] === 'answer') {
      assert.ok(section, `line ${start + 1}: an example before the first heading`);
      section.steps.push({ kind: fence[1], label: fence[2].trim(), text: body.join('\n'), line: start + 1 });
    }
  }
  return sections.filter((s) => s.steps.some((st) => st.kind === 'request' || /^(claim|shell) /.test(st.text)));
}

// The one indented command line (four spaces) of a document that starts
// with `start`, as a reader types it.
export function indentedCommand(text, start) {
  return typedCommand(text.split('\n'), start, 'the document');
}

// The one indented command line of the document that starts with `start`.
function typedCommand(lines, start, where) {
  const found = lines.filter((l) => l.startsWith(`    ${start}`));
  assert.equal(found.length, 1, `line ${where}: ${found.length} indented command lines start with "${start}", not one`);
  return found[0].trim();
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Compares a body with an expected text holding "…" wildcards; returns the
// strings the wildcards matched, by the member name before each.
export function matchAnswer(expected, actual) {
  const parts = expected.split(WILDCARD);
  const names = parts.slice(0, -1).map((p) => /"([^"]+)":$/.exec(p)?.[1] ?? '');
  const re = new RegExp(`^${parts.map(escapeRegExp).join(ANY_STRING)}$`, 's');
  const m = re.exec(actual);
  if (!m) return null;
  const captured = {};
  names.forEach((name, k) => { if (name) captured[name] = JSON.parse(`"${m[k + 1]}"`); });
  return captured;
}

// The body against an answer block: one expected body a line, the first
// that matches gives the kept strings; null when none matches.
export function matchAnyAnswer(block, actual) {
  const bodies = block.split('\n').map((l) => l.trim()).filter(Boolean);
  for (const expected of bodies) {
    const got = matchAnswer(expected, actual);
    if (got) return got;
  }
  return null;
}

function fillPlaceholders(value, captured, key = '') {
  if (value === '…') {
    // An element of a list ("keyIDs") takes the value of its singular name.
    const name = key in captured ? key : key.replace(/s$/, '');
    assert.ok(name in captured, `no earlier answer gave a value for "${key}"`);
    return captured[name];
  }
  // A string that holds JSON text (the "optValue" of "protocolProcess" and
  // its "uafRequest") is filled inside.
  if (typeof value === 'string' && value.includes('…')) {
    return JSON.stringify(fillPlaceholders(JSON.parse(value), captured, key));
  }
  if (Array.isArray(value)) return value.map((v) => fillPlaceholders(v, captured, key));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fillPlaceholders(v, captured, k)]));
  }
  return value;
}

// The URL a request block sends.
export function requestUrl(step, base, captured) {
  const lines = step.text.split('\n');
  const urls = lines.filter((l) => l.startsWith('GET '));
  const json = lines.filter((l) => !l.startsWith('GET ')).join('\n').trim();
  assert.ok(urls.length <= 1, `line ${step.line}: more than one URL`);
  let url = urls.length ? urls[0].slice(4).trim() : null;
  if (url && url.startsWith('/')) url = base + url;
  if (!json) {
    assert.ok(url, `line ${step.line}: a request block without document or URL`);
    return url;
  }
  let doc;
  try {
    doc = JSON.parse(json);
  } catch (e) {
    throw new Error(`line ${step.line}: the request document is not JSON: ${e.message}`);
  }
  const params = Buffer.from(JSON.stringify(fillPlaceholders(doc, captured)), 'utf8').toString('base64url');
  if (!url) return `${base}/fidoUaf?callback=cb&params=${params}`;
  assert.ok(!json.includes(WILDCARD), `line ${step.line}: a URL cannot be given beside "…" values`);
  assert.equal(new URL(url).searchParams.get('params'), params, `line ${step.line}: the URL's params is not the document's`);
  return url;
}

// One section's steps against the daemon. get(url) resolves with the body;
// its `sent` resolves once the request's bytes were handed to the kernel.
// cancel(), when given, stops what a failed section left running.
export async function runSteps(section, options) {
  const pending = new Map();
  try {
    await runStepsOf(section, options, pending);
  } catch (e) {
    if (options.cancel) {
      await options.cancel();
      await Promise.race([Promise.allSettled([...pending.values()].map((p) => p.answer)), sleep(40000)]);
    }
    throw e;
  }
}

async function runStepsOf(section, { get, ctl, poll, shell, claim, base, captured, rp }, pending) {
  const answered = new Map(); // NAME -> { doc, body } of the named requests
  let last = null;
  for (const step of section.steps) {
    const where = `line ${step.line}`;
    if (step.kind === 'request') {
      const url = requestUrl(step, base, captured);
      const answer = get(url);
      answer.catch(() => {});
      if (step.label) {
        pending.set(step.label, { answer, doc: sentDocument(url) });
        assert.ok(answer.sent, `${where}: the getter tells no moment of sending`);
        await answer.sent;
      } else {
        last = { body: await answer, line: step.line };
      }
    } else if (step.kind === 'answer') {
      let body;
      if (step.label) {
        assert.ok(pending.has(step.label), `${where}: no request named "${step.label}"`);
        const named = pending.get(step.label);
        body = await named.answer;
        pending.delete(step.label);
        answered.set(step.label, { doc: named.doc, body });
      } else {
        assert.ok(last, `${where}: an answer without its request`);
        body = last.body;
        last = null;
      }
      const got = matchAnyAnswer(step.text, body);
      assert.ok(got, `${where}: the daemon answered\n       ${body}\n     the document says\n       ${step.text}`);
      Object.assign(captured, got);
    } else {
      await runLine(step, where, { ctl, poll, shell, claim, rp, answered });
    }
  }
  assert.deepEqual([...pending.keys()], [], 'requests left without their answer block');
  assert.equal(last, null, `line ${last?.line}: a request without its answer block`);
}

function sentDocument(url) {
  const params = new URL(url).searchParams.get('params');
  if (!params) return null;
  try {
    return JSON.parse(Buffer.from(params, 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}

// The server's check of one answered protocolProcess: the UAF message it
// carried and the UAF response it got, through the relying party.
export function verifyWithRelyingParty(rp, op, doc, body, where) {
  assert.ok(rp, `${where}: no relying party`);
  assert.ok(doc && typeof doc.optValue === 'string', `${where}: not a protocolProcess request`);
  const msg = JSON.parse(JSON.parse(doc.optValue).uafRequest)[0];
  assert.equal(msg.header.op, { reg: 'Reg', auth: 'Auth', dereg: 'Dereg' }[op], `${where}: the request is not a ${op}`);
  const m = /^cb\((.*)\)$/s.exec(body);
  assert.ok(m, `${where}: not a JSONP answer: ${body}`);
  const response = JSON.parse(m[1]).uafResponse;
  if (op === 'reg') return rp.verifyReg(response, { op: 'Reg', msg, username: msg.username });
  if (op === 'auth') {
    const keyIDs = msg.policy.accepted.flat().flatMap((c) => c.keyIDs || []);
    return rp.verifyAuth(response, { op: 'Auth', msg, keyIDs });
  }
  return rp.verifyDereg(response, { op: 'Dereg', msg, keyID: msg.authenticators[0].keyID });
}

async function runLine(step, where, { ctl, poll, shell, claim, rp, answered }) {
  const { text } = step;
  const [word, ...rest] = text.split(' ');
  if (word === 'rp') {
    const named = answered.get(rest[1]);
    assert.ok(named, `${where}: no answered request named "${rest[1]}"`);
    named.verified = verifyWithRelyingParty(rp, rest[0], named.doc, named.body, where);
  } else if (word === 'claim') {
    assert.ok(claim, `${where}: no claim rows`);
    await claim(rest[0], { answered, args: rest.slice(1) });
  } else if (word === 'shell') {
    assert.ok(shell, `${where}: no shell to run "${step.command}"`);
    await shell(step.command);
  } else if (word === 'sim') {
    await ctl(rest.join(' '));
  } else if (word === 'until') {
    const codes = new Set(rest[1].split(',').map(Number));
    const seen = [];
    await waitFor(`${rest[0]} to answer ${rest[1]}`, async () => {
      const s = await poll(rest[0]);
      if (seen[seen.length - 1] !== s) seen.push(s);
      return codes.has(s);
    }, 30000, 50).catch((e) => { throw new Error(`${where}: ${e.message}; seen ${seen.join(',')}`); });
  } else if (word === 'finger-wait') {
    await waitFor('the mouse to be polled for a finger', async () => (await ctl('log')).includes(' f1/'), 30000, 20);
  } else if (word === 'enroll') {
    // "enroll F N": the enrolment must end with exactly the Nth press.
    const want = rest[1] === undefined ? null : Number(rest[1]);
    const ended = await pressUntilEnded(rest[0], { ctl, poll }, where);
    assert.ok(want === null || want === ended, `${where}: the enrolment ended after ${ended} presses, not ${want}`);
  } else {
    throw new Error(`${where}: unknown run line "${text}"`);
  }
}

// Presses finger F until the running enrolment leaves its progress states;
// returns the number of presses. A press is a touch and a lift queued on
// the mouse, which takes one event a poll while an operation runs; a touch
// that ends the operation leaves the lift queued. So a press is over when
// the queue is empty (the mouse took the touch and the lift: the enrolment
// goes on) or the state left the progress states (it ended): no pause
// decides it, and no log, which the mouse keeps for its latest commands
// only while the library may poll it back to back.
export async function pressUntilEnded(finger, { ctl, poll }, where) {
  for (let press = 1; press <= 10; press++) {
    await ctl(`press ${finger}`);
    let queued = '';
    const verdict = await waitFor('the mouse to take the press', async () => {
      if (!ENROLL_PROGRESS.has(await poll('fpGetStatus'))) return 'ended';
      queued = await ctl('events');
      return queued === 'ok 0' ? 'goes on' : null;
    }, 30000, 50).catch((e) => { throw new Error(`${where}: press ${press}: ${e.message}; events queued: ${queued}`); });
    if (verdict === 'ended') return press;
  }
  throw new Error(`${where}: the enrolment did not end after 10 presses`);
}

// The one ```js block of the document that contains `marker` (indented
// blocks, as in a list, are read with their indentation removed): the
// browser test runs the guide's page code as it stands.
export function codeBlock(text, marker) {
  const blocks = [...text.matchAll(/^( *)```js\n([\s\S]*?)^ *```$/gm)]
    .map(([, indent, body]) => body.split('\n').map((l) => l.slice(Math.min(indent.length, l.search(/\S|$/)))).join('\n'))
    .filter((body) => body.includes(marker));
  assert.equal(blocks.length, 1, `the document has ${blocks.length} js blocks with "${marker}", not one`);
  return blocks[0];
}

// Checks of the document against the sources: every operation name of the
// dispatcher has an example, and every result text is listed as the
// daemon writes it.
export function sourceChecks(docText, factorySource, resultSource) {
  const ops = [...factorySource.matchAll(/\{"(\w+)", kOpt\w+\}/g)].map((m) => m[1]);
  assert.ok(ops.length > 20, 'the operation table was not found');
  const missing = ops.filter((op) => !new RegExp(`"opt":\\s*"${op}"`).test(docText));
  assert.deepEqual(missing, [], 'operations without an example request');
  const texts = [...resultSource.matchAll(/\{(\d{4}), "([^"]*)"\}/g)];
  assert.ok(texts.length > 40, 'the result texts were not found');
  const unlisted = texts.filter(([, code, t]) => !docText.includes(`| ${code} | "${t}" |`)).map((m) => m[1]);
  assert.deepEqual(unlisted, [], 'result codes whose text the document does not list as the daemon writes it');
}
