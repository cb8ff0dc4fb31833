// The process member: exit and relaunch.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:process|${cmd}`, args);
  Object.defineProperty(shell, 'process', {
    value: Object.freeze({
      exit: (code = 0) => call('exit', { code }),
      relaunch: () => call('restart'),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
