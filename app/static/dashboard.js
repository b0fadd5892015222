(function () {
  'use strict';
  fetch('/api/system/latest', { credentials: 'same-origin' }).then(function (r) { return r.json(); }).then(function (row) {
    var cells = document.querySelectorAll('#system-card [data-key]');
    if (!row || row.ts === undefined) {
      document.getElementById('system-note').textContent = 'No figures from the last hour yet.';
      return;
    }
    cells.forEach(function (dd) {
      var v = row[dd.dataset.key];
      dd.textContent = v === null || v === undefined ? '—' : (Math.round(v * 10) / 10) + ' ' + dd.dataset.unit;
    });
    var d = new Date(row.ts * 1000);
    document.getElementById('system-note').textContent = 'Measured at ' + d.toLocaleTimeString() + '.';
  }).catch(function () {});
})();
