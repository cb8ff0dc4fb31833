// The dialogs member: the file picker and message boxes.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:dialog|${cmd}`, args);
  Object.defineProperty(shell, 'dialog', {
    value: Object.freeze({
      // Resolves with the chosen path (a list with `multiple`), or null when cancelled.
      open: (options = {}) => call('open', { options }),
      save: (options = {}) => call('save', { options }),
      message: (message, options = {}) => call('message', { message, options }),
      ask: (message, options = {}) => call('ask', { message, options }),
      confirm: (message, options = {}) => call('confirm', { message, options }),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
