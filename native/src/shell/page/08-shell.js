// The shell's open operation.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:shell|${cmd}`, args);
  Object.defineProperty(shell, 'shell', {
    value: Object.freeze({
      open: (path) => call('open', { path }),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
