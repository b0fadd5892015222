// The clear-results form carries confirm=yes only once the owner has said so.
(function () {
  'use strict';
  var form = document.getElementById('clear-form');
  if (!form) return;
  form.addEventListener('submit', function (e) {
    if (window.confirm('Delete all stored results? This cannot be undone.')) {
      document.getElementById('clear-confirm').value = 'yes';
    } else {
      e.preventDefault();
    }
  });
})();
