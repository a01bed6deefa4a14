// The endpoint's addresses and the result codes the tests name, in one
// place: every e2e file imports them from here, and the docs reader's
// self-test (docs_selftest.mjs) holds them against the result table and the
// addresses of docs/web-api.md.

export const HTTP_PORT = 7998;
export const HTTPS_PORT = 7997;
export const HTTP_BASE = `http://127.0.0.1:${HTTP_PORT}`;
export const HTTPS_BASE = `https://127.0.0.1:${HTTPS_PORT}`;

// Name, code and the text the daemon writes beside it. ENROLL_ names the
// enrolment's own final states, which its fpGetStatus reads.
export const RESULT_ROWS = [
  ['OK', 5000, 'Success!'],
  ['CANCELLED', 5002, 'User cancel operation!'],
  ['NO_DEVICE', 5011, 'No device detected, please reseat the device!'],
  ['TIMEOUT', 5013, 'Operation timeout!'],
  ['BUSY', 5015, 'Device busy!'],
  ['NO_FINGERS', 5021, 'No fingerprints!'],
  ['ENROLL_FAILED', 5023, 'Enroll failed!'],
  ['NO_REGISTRATIONS', 5024, 'No local registration information!'],
  ['PARAMS', 5099, 'Parameter error!'],
  ['ENROLL_CANCELLED', 5101, 'User cancel operation!'],
  ['ENROLL_TIMEOUT', 5110, 'Fingerprint enroll timeout!'],
  ['VERIFYING', 5701, 'Please press your finger for fingerprint authentication!'],
  ['RETRY', 5702, 'Fingerprint matching failed, please press your finger again!'],
  ['MATCHED', 5703, 'Fingerprint matching successfully!'],
];
export const RESULT = Object.freeze(Object.fromEntries(RESULT_ROWS.map(([name, code]) => [name, code])));

// The enrolment states after which it goes on; every other fpGetStatus
// state ends it. A poor image (5103) and a partial one (5122) ask for
// another press; 5105 and 5106 are never produced but read as progress.
export const ENROLL_PROGRESS = new Set([5103, 5104, 5105, 5106, 5111, 5112, 5113, 5114, 5115, 5122]);
