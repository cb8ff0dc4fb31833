// The updater member.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:updater|${cmd}`, args);
  Object.defineProperty(shell, 'updater', {
    value: Object.freeze({
      check: (options = {}) => call('check', options),
      downloadAndInstall: (options = {}) => call('download_and_install', options),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
