// Runs before the page's modules, as a plain script: when they cannot load
// (the server's npm packages missing, a file that does not parse), the page
// says so where it would say "connecting…", instead of waiting for ever.
'use strict';
(function watchTheModules() {
  const failures = [];
  window.addEventListener('error', (event) => {
    const target = event.target;
    if (target instanceof HTMLScriptElement)
      failures.push(`${new URL(target.src).pathname} or a module it imports did not load`);
    else if (target instanceof HTMLLinkElement)
      failures.push(`${new URL(target.href).pathname} did not load`);
    else if (event.message)
      failures.push(event.message);
  }, true);
  // The page's modules run before this event, and main.js says it is up by
  // setting window.veskar last.
  document.addEventListener('DOMContentLoaded', () => {
    if (window.veskar) return;
    // Which files the server refused, where the browser tells.
    const refused = performance.getEntriesByType('resource')
      .filter((entry) => entry.responseStatus >= 400)
      .map((entry) => `${new URL(entry.name).pathname} (${entry.responseStatus})`);
    const why = refused.length ? `the server did not have ${refused.join(', ')}`
      : failures.length ? failures.join('; ') : 'a module did not load (the browser console says which)';
    const connection = document.getElementById('connection');
    connection.textContent = 'the page could not start';
    connection.classList.add('failed');
    const alert = document.getElementById('page-error');
    alert.textContent = `The page's scripts could not start: ${why}. If the page's npm packages are missing, ` +
      'run scripts/setup.sh and start rp2350-emu again.';
    alert.hidden = false;
    // Nothing on the page would answer them.
    for (const control of document.querySelectorAll('main button, main input, main select')) control.disabled = true;
  });
})();
