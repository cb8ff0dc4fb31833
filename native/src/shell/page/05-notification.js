// The notifications member.
(() => {
  'use strict';
  const shell = window.__QUILLMAR__;
  if (!shell) {
    return;
  }
  const call = (cmd, args = {}) => shell.core.invoke(`plugin:notification|${cmd}`, args);
  Object.defineProperty(shell, 'notification', {
    value: Object.freeze({
      isPermissionGranted: () => call('is_permission_granted'),
      requestPermission: () => call('request_permission'),
      sendNotification: (options) =>
        call('notify', { options: typeof options === 'string' ? { title: options } : options }),
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
