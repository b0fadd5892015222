// Shared helpers of the console's chart pages. Values from the probe are put
// into the page with textContent only, never as markup.
(function () {
  'use strict';
  var palette = ['#0a6ebd', '#e8590c', '#2f9e44', '#ae3ec9', '#c92a2a', '#1098ad', '#f08c00', '#5c7cfa'];

  function pad(n) { return (n < 10 ? '0' : '') + n; }
  // withDate: true for the date and time, 'date' for the date alone.
  function fmtTime(ms, withDate) {
    var d = new Date(ms);
    var t = pad(d.getHours()) + ':' + pad(d.getMinutes());
    var day = d.getDate() + '/' + (d.getMonth() + 1);
    if (withDate === 'date') return day;
    return withDate ? day + ' ' + t : t;
  }

  function getJSON(url) {
    return fetch(url, { credentials: 'same-origin', headers: { 'Accept': 'application/json' } }).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    });
  }

  // A line chart over time. series: [{label, points: [{x: ms, y}]}].
  function timeChart(canvasId, series, unit, spanHours) {
    var canvas = document.getElementById(canvasId);
    if (!canvas || !window.Chart) return null;
    var old = Chart.getChart(canvas);
    if (old) old.destroy();
    // The axis spans the data, so a young probe's few hours fill the chart.
    var xs = [];
    series.forEach(function (s) { s.points.forEach(function (p) { xs.push(p.x); }); });
    var xmin = xs.length ? Math.min.apply(null, xs) : undefined;
    var xmax = xs.length ? Math.max.apply(null, xs) : undefined;
    var spanMs = xs.length ? xmax - xmin : spanHours * 3600000;
    var tickFormat = spanMs > 72 * 3600000 ? 'date' : spanMs > 20 * 3600000;
    // Ticks on whole hours or days, at most about six of them.
    var steps = [0.25, 0.5, 1, 2, 3, 6, 12, 24, 48, 96, 168, 336].map(function (h) { return h * 3600000; });
    var step = steps.find(function (s) { return spanMs / s <= 6; }) || steps[steps.length - 1];
    return new Chart(canvas, {
      type: 'line',
      data: {
        datasets: series.map(function (s, i) {
          var c = s.color || palette[i % palette.length];
          return { label: s.label, data: s.points, borderColor: c, backgroundColor: c, borderWidth: 2,
                   pointRadius: s.points.length > 60 ? 0 : 2, tension: 0.25, spanGaps: false };
        })
      },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
        interaction: { mode: 'nearest', intersect: false },
        scales: {
          x: { type: 'linear', min: xmin, max: xmax,
               ticks: { stepSize: step, maxRotation: 0, callback: function (v) { return fmtTime(v, tickFormat); } } },
          y: { title: { display: !!unit, text: unit } }
        },
        plugins: {
          legend: { labels: { boxWidth: 12 } },
          tooltip: { callbacks: { title: function (items) { return items.length ? fmtTime(items[0].parsed.x, true) : ''; } } }
        }
      }
    });
  }

  // Points of one column of rows: rows with a null value leave a gap.
  function points(rows, key) {
    return rows.map(function (r) { return { x: r.ts * 1000, y: r[key] === null || r[key] === undefined ? null : r[key] }; });
  }

  window.wexo = { palette: palette, fmtTime: fmtTime, getJSON: getJSON, timeChart: timeChart, points: points };
})();
