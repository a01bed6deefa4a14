// The stress group's relying-party checks (rp.mjs) on a worker thread. A
// check runs the openssl command line, which on a loaded machine holds the
// thread that waits for it for a few hundred milliseconds: on the group's
// own thread every answer that came meanwhile would be read that much late.
// The checks run in the order they were asked for, on one relying party.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { RelyingParty } from './rp.mjs';

if (!isMainThread && workerData?.relyingParty) {
  const rp = new RelyingParty(workerData.relyingParty);
  parentPort.on('message', ({ id, method, args }) => {
    try {
      parentPort.postMessage({ id, result: rp[method](...args) });
    } catch (e) {
      parentPort.postMessage({ id, error: String(e.message) });
    }
  });
}

export class RelyingPartyChecks {
  constructor(options) {
    this.worker = new Worker(new URL(import.meta.url), { workerData: { relyingParty: options } });
    this.worker.unref();
    this.waiting = new Map();
    this.next = 0;
    this.worker.on('message', ({ id, result, error }) => {
      const w = this.waiting.get(id);
      this.waiting.delete(id);
      if (error !== undefined) w.reject(new Error(error));
      else w.resolve(result);
    });
    this.worker.on('error', (e) => {
      for (const w of this.waiting.values()) w.reject(e);
      this.waiting.clear();
    });
  }

  call(method, ...args) {
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.waiting.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
  }

  verifyReg(responseText, pending) { return this.call('verifyReg', responseText, pending); }

  verifyAuth(responseText, pending) { return this.call('verifyAuth', responseText, pending); }

  verifyDereg(responseText, pending) { return this.call('verifyDereg', responseText, pending); }

  end() { return this.worker.terminate(); }
}
