(function () {
  'use strict';
  var pre = document.getElementById('log-text');
  var select = document.getElementById('log-lines');
  var auto = document.getElementById('log-auto');

  function load() {
    wexo_get('/api/log?lines=' + encodeURIComponent(select.value)).then(function (data) {
      var atBottom = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 8;
      pre.textContent = data.error ? data.error + '.' : (data.lines.join('') || '(empty)');
      if (atBottom) pre.scrollTop = pre.scrollHeight;
    }).catch(function (e) { pre.textContent = 'Could not load the log (' + e.message + ').'; });
  }
  function wexo_get(url) {
    return fetch(url, { credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    });
  }
  document.getElementById('log-refresh').addEventListener('click', load);
  select.addEventListener('change', load);
  setInterval(function () { if (auto.checked && !document.hidden) load(); }, 10000);
  load();
})();
