// The clipboard member of the page object.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:clipboard-manager|${cmd}`, args);
  Object.defineProperty(shell, 'clipboardManager', {
    value: Object.freeze({
      writeText: (text) => call('write_text', { text }),
      readText: () => call('read_text'),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
