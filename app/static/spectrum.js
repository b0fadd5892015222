(function () {
  'use strict';
  var CH24 = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13];

  function occupancy(canvasId, rows, channels) {
    var canvas = document.getElementById(canvasId);
    var old = Chart.getChart(canvas);
    if (old) old.destroy();
    var seen = channels ? channels.slice() : [];
    rows.forEach(function (r) { if (r.channel !== null && seen.indexOf(r.channel) < 0) seen.push(r.channel); });
    seen.sort(function (a, b) { return a - b; });
    function count(own) {
      return seen.map(function (ch) {
        return rows.filter(function (r) { return r.channel === ch && !!r.our_ssid === own; }).length;
      });
    }
    return new Chart(canvas, {
      type: 'bar',
      data: { labels: seen.map(String), datasets: [
        { label: 'Your networks', data: count(true), backgroundColor: '#0a6ebd', stack: 's' },
        { label: 'Other networks', data: count(false), backgroundColor: '#adb5bd', stack: 's' }
      ] },
      options: { animation: false, responsive: true, maintainAspectRatio: false,
        scales: { x: { title: { display: true, text: 'channel' }, ticks: { maxRotation: 0, autoSkip: false } }, y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'networks' } } },
        plugins: { legend: { labels: { boxWidth: 12 } } } }
    });
  }

  function cell(tr, text) { var td = document.createElement('td'); td.textContent = text; tr.appendChild(td); }

  function table(rows) {
    var body = document.querySelector('#spectrum-table tbody');
    body.textContent = '';
    if (!rows.length) {
      var tr = document.createElement('tr');
      cell(tr, 'No scan stored yet: the probe scans at the start of every test cycle.');
      tr.firstChild.colSpan = 5;
      body.appendChild(tr);
      return;
    }
    rows.forEach(function (r) {
      var tr = document.createElement('tr');
      if (r.our_ssid) tr.className = 'own';
      cell(tr, r.ssid ? r.ssid : '(hidden)');
      cell(tr, r.band || '');
      cell(tr, r.channel === null ? '' : String(r.channel));
      cell(tr, r.signal_dbm === null ? '' : r.signal_dbm + ' dBm');
      cell(tr, r.security || '');
      body.appendChild(tr);
    });
  }

  var pending = 2;
  function done() { if (--pending === 0) window.wexoChartsReady = true; }

  wexo.getJSON('/api/spectrum').then(function (rows) {
    occupancy('chart-spectrum-24', rows.filter(function (r) { return r.band === '2.4GHz'; }), CH24);
    occupancy('chart-spectrum-5', rows.filter(function (r) { return r.band === '5GHz'; }), null);
    table(rows);
    if (rows.length) {
      document.getElementById('spectrum-note').textContent += ' Scanned ' + wexo.fmtTime(rows[0].ts * 1000, true) + '.';
    }
    done();
  }).catch(function () { table([]); done(); });

  wexo.getJSON('/api/spectrum/history?hours=24').then(function (rows) {
    var groups = {};
    rows.forEach(function (r) { var k = r.ssid + ' (ch ' + r.channel + ')'; (groups[k] = groups[k] || []).push(r); });
    wexo.timeChart('chart-spectrum-history', Object.keys(groups).sort().map(function (k) {
      return { label: k, points: wexo.points(groups[k], 'signal_dbm') };
    }), 'dBm', 24);
    done();
  }).catch(done);
})();
