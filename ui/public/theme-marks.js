// Runs before the first paint (after /boot.js): marks the document with the stored theme so no window flashes
// the wrong colours. Only the stored text "elegant" gives the elegant theme. Kept in step with src/lib/theme.
(function () {
  var mode = 'classic';
  try {
    var boot = window.__VELKOR_BOOT__;
    if (boot && boot.store && boot.store.velkor_theme === 'elegant') mode = 'elegant';
  } catch (e) {
    mode = 'classic';
  }
  var root = document.documentElement;
  root.classList.add(mode === 'elegant' ? 'dark' : 'classic');
  root.setAttribute('data-ui', mode);
})();
