// The file-system member, bounded by the file-system scope.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:fs|${cmd}`, args);
  Object.defineProperty(shell, 'fs', {
    value: Object.freeze({
      exists: (path) => call('exists', { path }),
      readFile: async (path) => new Uint8Array(await call('read', { path })),
      readTextFile: async (path) =>
        new TextDecoder().decode(new Uint8Array(await call('read', { path }))),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
