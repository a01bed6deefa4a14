// Times @noble/curves' BLS sign and verify on the key and message that
// bench/bls/bench_bls uses; prints {"sign_ms": .., "verify_ms": ..}.
// Run by bench/bls/noble_ratio.sh.
import { bls12_381 as bls } from '@noble/curves/bls12-381';

const keyLe = Uint8Array.from({ length: 32 }, (_, i) => 0x11 * (i % 7) + 1);
const sk = keyLe.slice().reverse();
const msg = new Uint8Array(32).fill(0x5a);
const pk = bls.getPublicKey(sk);
const sig = bls.sign(msg, sk);

// Mean wall time per call over at least `minMs` after one warm-up call.
function time(fn, minMs = 1000) {
  fn();
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minMs * 1e6) {
    fn();
    ++n;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return elapsed / n / 1e6;
}

const signMs = time(() => bls.sign(msg, sk));
const verifyMs = time(() => {
  if (!bls.verify(sig, msg, pk)) throw new Error('noble does not verify its own signature');
});
console.log(JSON.stringify({ sign_ms: signMs, verify_ms: verifyMs, sig: Buffer.from(sig).toString('hex') }));
