// The restart group: a fingerprint feature imported by an fpPubAuth whose
// mouse fell silent stays on the mouse when the daemon is stopped; the next
// daemon on the same mouse deletes it at its first opening, and that
// feature's finger never passes an ordinary verification there. The
// simulated mouse keeps its store in a file (FPSIM_STORE_FILE) across the
// two processes, as a module keeps it in its flash. Run by run.mjs on its
// Context `c`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Daemon, waitFor } from './daemon.mjs';
import { registerFeature } from './stall_feature.mjs';
import { RESULT } from './codes.mjs';

const { OK, RETRY } = RESULT;
const FINGER = 7; // the mouse owner's enrolled finger
const FEATURE_FINGER = 9; // the finger of the feature registerFeature enrols
const FEATURE_SLOT = 56;
const build = () => process.env.E2E_BUILD_KIND || 'unknown';

// The store file's templates as "index:finger".
function stored(file) {
  return fs.readFileSync(file, 'latin1').split('\n').filter(Boolean).map((l) => l.split(' ').slice(0, 2).join(':'));
}

// A daemon on the mouse whose store lives in `store`, in place of the one running.
async function daemonOn(c, store, name) {
  await c.d.terminate(60000);
  c.daemon = new Daemon({ ...c.d, env: { ...c.d.env, FPSIM_STORE_FILE: store }, workDir: path.join(c.work, name) });
  await c.d.start(60000, 1);
}

export const leftTemplateRows = [
  [`a feature template left on the mouse by a daemon stopped in a silent fpPubAuth finger wait: the next daemon `
    + `deletes it at its first opening, and the feature's finger never passes that mouse's Auth`, async (c) => {
    const store = path.join(c.work, 'mouse-store');
    fs.rmSync(store, { force: true });
    await daemonOn(c, store, 'daemon-left');
    await c.d.ctl(`store 12 ${FINGER} owner`);
    const sealed = await registerFeature(c, 'pat');

    // The fpPubAuth imports the feature and waits for the finger; then the
    // mouse answers nothing and the daemon is stopped as a service manager does.
    await c.d.ctl('clear-log');
    const pubAuth = c.call('fpPubAuth', { userName: 'pat', uafRequest: { challenge: 'Y2hhbGxlbmdl', serverData: 's',
      fpData: [sealed] } }, { timeoutMs: 90000 });
    pubAuth.catch(() => {});
    await waitFor('the fpPubAuth to wait for the finger', async () => (await c.d.ctl('log')).includes(' f1/'), 30000, 20);
    await c.d.ctl('fault no-reply 1000');
    const exit = await c.d.terminate(60000);
    const left = stored(store);
    c.figures.push(`stopped in a silent fpPubAuth finger wait (${build()}): exit ${JSON.stringify(exit)}, `
      + `the mouse kept ${left.join(' ')}`);
    assert.ok(left.includes(`${FEATURE_SLOT}:${FEATURE_FINGER}`), `no template left to clear: ${left}`);

    // The next daemon on the same mouse.
    await daemonOn(c, store, 'daemon-next');
    const { keyID } = await c.register('owner');
    const after = await c.d.ctl('templates');
    assert.equal(after, `ok 12:${FINGER}`, 'the feature slots after the first opening');
    assert.deepEqual(stored(store), [`12:${FINGER}`]);

    // The feature's finger is a wrong finger there; the owner's passes.
    const req = c.rp.authRequest([keyID]);
    const { answer } = await c.startVerifying(req);
    await c.d.ctl(`press ${FEATURE_FINGER}`);
    await c.pollUntil('fpGetVerifyStatus', (a) => a.statusCode === RETRY, 'the feature finger to be refused');
    await c.d.ctl(`press ${FINGER}`);
    const a = await answer;
    assert.equal(a.statusCode, OK, JSON.stringify(a));
    c.rp.verifyAuth(a.uafResponse, req.pending);
    const uaf = await c.uafLog();
    c.figures.push(`the next daemon (${build()}): the mouse holds ${after.slice(3)} after its first opening; `
      + `the feature's finger answered ${RETRY}, the owner's signed (${uaf.length} authenticator commands)`);
  }],
];
