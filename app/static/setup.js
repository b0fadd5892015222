(function () {
  'use strict';
  var button = document.getElementById('scan-button');
  var status = document.getElementById('scan-status');
  var list = document.getElementById('networks');
  var target = document.getElementById('ssid_24');
  ['ssid_24', 'ssid_5'].forEach(function (id) {
    document.getElementById(id).addEventListener('focus', function (e) { target = e.target; });
  });

  function showNames(names) {
    list.textContent = '';
    var old = document.getElementById('scan-chips');
    if (old) old.remove();
    var chips = document.createElement('div');
    chips.className = 'chips';
    chips.id = 'scan-chips';
    chips.style.marginTop = '.4rem';
    names.forEach(function (name) {
      var opt = document.createElement('option');
      opt.value = name;
      list.appendChild(opt);
      var chip = document.createElement('button');
      chip.type = 'button';
      chip.className = 'chip';
      chip.textContent = name;
      chip.addEventListener('click', function () { target.value = name; target.focus(); });
      chips.appendChild(chip);
    });
    status.after(chips);
  }

  button.addEventListener('click', function () {
    button.disabled = true;
    status.textContent = 'Scanning… (up to 15 seconds)';
    fetch('/api/scan-networks', { credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    }).then(function (names) {
      status.textContent = names.length ? 'Tap a network to use it:' : 'No networks found. You can type the name instead.';
      showNames(names);
    }).catch(function () {
      status.textContent = 'The scan did not work. You can type the network name instead.';
    }).finally(function () { button.disabled = false; });
  });
})();
