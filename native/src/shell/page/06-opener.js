// The URL opener member: addresses open in the default browser.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:opener|${cmd}`, args);
  Object.defineProperty(shell, 'opener', {
    value: Object.freeze({
      openUrl: (url) => call('open_url', { url }),
      revealItemInDir: (path) => call('reveal_item_in_dir', { path }),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
