// What a web page does to reach the local fingerprint service: JSONP, that
// is a script tag whose URL carries the request and names a callback.
(function () {
  'use strict';
  let seq = 0;

  function toBase64Url(text) {
    const bytes = new TextEncoder().encode(text);
    let bin = '';
    bytes.forEach((b) => { bin += String.fromCharCode(b); });
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // Loads base + "/fidoUaf?callback=NAME&params=..." as a script and
  // resolves with the object the service passes to NAME. With a callback
  // name of the caller's (one the service is to refuse), a script that
  // loads but never calls back resolves as { noCallback: true } and one
  // that does not load as { loadError: true }.
  function jsonp(base, doc, { timeoutMs = 120000, callback } = {}) {
    return new Promise((resolve, reject) => {
      const name = callback || `uafcb_${Date.now()}_${seq++}`;
      const script = document.createElement('script');
      let settled = false;
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        script.remove();
        if (!callback) delete window[name];
        fn(value);
      };
      const timer = setTimeout(() => finish(reject, new Error(`no answer in ${timeoutMs} ms`)), timeoutMs);
      if (!callback) window[name] = (answer) => finish(resolve, answer);
      script.onload = () => setTimeout(() => finish(resolve, { noCallback: true }), 0);
      // A refused callback gets a bare JSON answer, which the browser may
      // refuse to run as a script at all.
      script.onerror = () => (callback ? finish(resolve, { loadError: true })
        : finish(reject, new Error('the service could not be reached')));
      script.src = `${base}/fidoUaf?callback=${encodeURIComponent(name)}&params=${toBase64Url(JSON.stringify(doc))}`;
      document.head.appendChild(script);
    });
  }

  const page = {
    base: 'http://127.0.0.1:7998',
    call(opt, authType, optValue, options = {}) {
      const doc = { opt };
      if (authType !== undefined) doc.authType = authType;
      if (optValue !== undefined) doc.optValue = optValue;
      return jsonp(options.base || page.base, doc, options);
    },
    raw(doc, options = {}) {
      return jsonp(options.base || page.base, doc, options);
    },
    async checkService() {
      const el = document.getElementById('service');
      try {
        const a = await page.call('checkConnect');
        el.textContent = a.statusCode === 5000 ? 'running' : `answered ${a.statusCode}`;
      } catch (e) {
        el.textContent = 'not reachable';
      }
      return el.textContent;
    },
  };
  window.uafPage = page;
})();
