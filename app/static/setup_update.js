(function () {
  'use strict';
  var button = document.getElementById('update-button');
  var status = document.getElementById('update-status');
  var skip = document.getElementById('skip-link');
  var started = 0;

  function say(text) { status.textContent = text; }
  function unavailable() {
    say('Updates are not available right now. You can finish setup and update later from the Update page.');
    skip.textContent = 'Finish setup';
    button.disabled = false;
  }
  function poll() {
    if (Date.now() - started > 15 * 60 * 1000) return unavailable();
    fetch('/setup/update-status', { credentials: 'same-origin' }).then(function (r) { return r.json(); }).then(function (s) {
      if (!s.done) return setTimeout(poll, 3000);
      say((s.ok ? 'Update finished: ' : 'Update did not complete: ') + (s.msg || '') + ' Finishing setup…');
      setTimeout(function () { location.href = '/setup/complete'; }, 2500);
    }).catch(function () { setTimeout(poll, 3000); });  // the console restarts after an install
  }
  button.addEventListener('click', function () {
    button.disabled = true;
    say('Starting the update…');
    fetch('/setup/run-update', { method: 'POST', credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    }).then(function (a) {
      if (!a.ok) return unavailable();
      started = Date.now();
      say('Downloading and installing… this can take a few minutes. Keep this page open.');
      setTimeout(poll, 3000);
    }).catch(unavailable);
  });
})();
