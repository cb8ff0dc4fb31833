// The key-value store member.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:store|${cmd}`, args);
  Object.defineProperty(shell, 'store', {
    value: Object.freeze({
      load: (path, options = {}) => call('load', { path, options }),
      get: (rid, key) => call('get', { rid, key }),
      set: (rid, key, value) => call('set', { rid, key, value }),
      save: (rid) => call('save', { rid }),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
