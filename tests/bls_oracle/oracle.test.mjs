// Cross-check of curve id 4 against @noble/curves: keys, point encodings,
// sums and signatures of random inputs must agree byte for byte, and each
// side verifies the other's signatures. Our side is bls_oracle_tool (path
// in BLS_ORACLE_TOOL), driven one request per line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { randomBytes, randomInt } from 'node:crypto';
import { bls12_381 as bls } from '@noble/curves/bls12-381';

const TOOL = process.env.BLS_ORACLE_TOOL;
const ROUNDS = Number(process.env.BLS_ORACLE_ROUNDS || 8);
const FINAL_FAIL = 'err 8000000d';

const hex = (b) => Buffer.from(b).toString('hex');

// One tool process; requests answered in order.
function startTool() {
  const child = spawn(TOOL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  return {
    ask(...words) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(words.join(' ') + '\n');
      });
    },
    stop() {
      child.stdin.end();
    },
  };
}

const ok = (answer) => {
  assert.match(answer, /^ok /);
  return answer.slice(3);
};

test('noble and the curve utilities agree on BLS12-381', { skip: !TOOL && 'BLS_ORACLE_TOOL not set' }, async () => {
  const tool = startTool();
  try {
    for (let round = 0; round < ROUNDS; ++round) {
      const sk = bls.utils.randomPrivateKey(); // big-endian
      const skLe = hex(Buffer.from(sk).reverse());
      const sk2 = bls.utils.randomPrivateKey();
      const msg = randomBytes(1 + randomInt(100));
      const ctx = `round ${round}: sk ${hex(sk)} msg ${hex(msg)}`;

      const pk = hex(bls.getPublicKey(sk));
      assert.equal(ok(await tool.ask('pub', skLe)), pk, ctx);
      const P = bls.G1.ProjectivePoint.fromHex(pk);
      const full = hex(P.toRawBytes(false));
      assert.equal(ok(await tool.ask('decompress', pk)), full, ctx);
      assert.equal(ok(await tool.ask('compress', full)), pk, ctx);
      assert.equal(ok(await tool.ask('inf', pk)), '00', ctx);

      const Q = bls.G1.ProjectivePoint.fromHex(bls.getPublicKey(sk2));
      const q = hex(Q.toRawBytes(true));
      assert.equal(ok(await tool.ask('add', pk, q)), hex(P.add(Q).toRawBytes(true)), ctx);
      const zero = hex(P.add(P.negate()).toRawBytes(true));
      assert.equal(ok(await tool.ask('add', pk, hex(P.negate().toRawBytes(true)))), zero, ctx);
      assert.equal(ok(await tool.ask('inf', zero)), '01', ctx);

      const nobleSig = hex(bls.sign(msg, sk));
      const ourSig = ok(await tool.ask('sign', skLe, hex(msg)));
      assert.equal(ourSig, nobleSig, ctx);
      assert.equal(bls.verify(ourSig, msg, pk), true, ctx);
      assert.equal(await tool.ask('verify', pk, hex(msg), nobleSig), 'ok ', ctx);
      // A changed message or another key fails on both sides.
      const other = Buffer.concat([msg, Buffer.from([1])]);
      assert.equal(bls.verify(ourSig, other, pk), false, ctx);
      assert.equal(await tool.ask('verify', pk, hex(other), nobleSig), FINAL_FAIL, ctx);
      assert.equal(await tool.ask('verify', q, hex(msg), nobleSig), FINAL_FAIL, ctx);
    }
  } finally {
    tool.stop();
  }
});
