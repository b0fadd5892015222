// The system page: statistics charts from /api/system and the power and
// service buttons, which call JSON endpoints.
(function () {
  'use strict';
  var root = document.getElementById('system-stats');
  var hours = parseInt(root.dataset.hours, 10);
  wexo.getJSON('/api/system?hours=' + encodeURIComponent(root.dataset.hours)).then(function (rows) {
    document.getElementById('system-empty').hidden = rows.length > 0;
    wexo.timeChart('chart-usage', [
      { label: 'CPU', points: wexo.points(rows, 'cpu_pct') },
      { label: 'memory', points: wexo.points(rows, 'mem_pct') },
      { label: 'disk', points: wexo.points(rows, 'disk_pct') }
    ], '%', hours);
    wexo.timeChart('chart-temperature', [{ label: 'CPU temperature', points: wexo.points(rows, 'cpu_temp') }], '°C', hours);
    window.wexoChartsReady = true;
  }).catch(function () {
    document.getElementById('system-empty').hidden = false;
    window.wexoChartsReady = true;
  });

  var status = document.getElementById('power-status');
  Array.prototype.forEach.call(document.querySelectorAll('#power-actions button'), function (button) {
    button.addEventListener('click', function () {
      if (!window.confirm(button.dataset.confirm)) return;
      status.textContent = 'Working…';
      fetch(button.dataset.action, { method: 'POST', credentials: 'same-origin', headers: { 'Accept': 'application/json' } })
        .then(function (r) { return r.json(); })
        .then(function (answer) {
          status.textContent = answer.ok ? (answer.message || 'Done.') : (answer.error || answer.message || 'Failed.');
        })
        .catch(function () { status.textContent = 'The probe did not answer.'; });
    });
  });
})();
