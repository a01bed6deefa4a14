// One JSONP request to the daemon's HTTP port, as the rows written apart
// from run.mjs send it: `written` once its bytes are handed to the kernel,
// `answer` the document the callback carries.
import http from 'node:http';
import { HTTP_PORT } from './daemon.mjs';

export function sendJsonp(kind, opt, optValue, { agent = false, timeoutMs = 30000 } = {}) {
  const doc = { opt, authType: kind };
  if (optValue !== undefined) doc.optValue = optValue;
  const params = Buffer.from(JSON.stringify(doc), 'utf8').toString('base64url');
  const req = http.request(`http://127.0.0.1:${HTTP_PORT}/fidoUaf?callback=cb&params=${params}`,
    { agent, timeout: timeoutMs });
  const written = new Promise((resolve) => req.once('finish', resolve));
  const answer = new Promise((resolve, reject) => {
    req.once('response', (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { body += d; });
      res.on('end', () => {
        if (!body.startsWith('cb(') || !body.endsWith(')')) reject(new Error(`${opt}: not a JSONP answer: ${body.slice(0, 200)}`));
        else resolve(JSON.parse(body.slice(3, -1)));
      });
    });
    req.on('timeout', () => req.destroy(new Error(`${opt}: no answer in ${timeoutMs} ms`)));
    req.on('error', reject);
  });
  req.end();
  return { written, answer };
}
