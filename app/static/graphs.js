(function () {
  'use strict';
  var root = document.getElementById('graphs');
  var hours = parseInt(root.dataset.hours, 10);
  var band = root.dataset.band;
  var query = 'hours=' + encodeURIComponent(root.dataset.hours);
  var resultsUrl = '/api/results?' + query + (band && band !== 'all' ? '&band=' + encodeURIComponent(band) : '');

  function byBand(rows) {
    var groups = {};
    rows.forEach(function (r) { (groups[r.band] = groups[r.band] || []).push(r); });
    return Object.keys(groups).sort().map(function (b) { return { band: b, rows: groups[b] }; });
  }

  // One series per band and column.
  function series(groups, columns) {
    var out = [];
    groups.forEach(function (g) {
      columns.forEach(function (c) { out.push({ label: g.band + ' ' + c[1], points: wexo.points(g.rows, c[0]) }); });
    });
    return out;
  }

  var drawn = 0;
  function done() { if (++drawn === 2) window.wexoChartsReady = true; }

  wexo.getJSON(resultsUrl).then(function (rows) {
    document.getElementById('graphs-empty').hidden = rows.length > 0;
    // The results endpoint answers at most the newest 1000 rows of a window.
    document.getElementById('graphs-capped').hidden = rows.length < 1000;
    var g = byBand(rows);
    wexo.timeChart('chart-latency', series(g, [['ping_gw_ms', 'gateway'], ['ping_ext_ms', 'internet']]), 'ms', hours);
    wexo.timeChart('chart-loss', series(g, [['ping_gw_loss', 'gateway'], ['ping_ext_loss', 'internet']]), '%', hours);
    wexo.timeChart('chart-throughput', series(g, [['dl_mbps', 'download'], ['ul_mbps', 'upload']]), 'Mbit/s', hours);
    wexo.timeChart('chart-dns', series(g, [['dns_ms', 'DNS']]), 'ms', hours);
    wexo.timeChart('chart-http', series(g, [['curl_ms', 'web page']]), 'ms', hours);
    wexo.timeChart('chart-signal', series(g, [['signal_dbm', 'signal']]), 'dBm', hours);
    done();
  }).catch(function () { document.getElementById('graphs-empty').hidden = false; done(); });

  wexo.getJSON('/api/system?' + query).then(function (rows) {
    wexo.timeChart('chart-system', [
      { label: 'CPU', points: wexo.points(rows, 'cpu_pct') },
      { label: 'memory', points: wexo.points(rows, 'mem_pct') },
      { label: 'disk', points: wexo.points(rows, 'disk_pct') }
    ], '%', hours);
    wexo.timeChart('chart-temp', [{ label: 'CPU temperature', points: wexo.points(rows, 'cpu_temp') }], '°C', hours);
    done();
  }).catch(done);
})();
