// The desktop host's transport (see docs/shell-protocol.md): requests go through the
// WebKit script message handler "quillmar", whose promise resolves with the reply
// text; the host hands native-to-page messages to receive(). Installed before the
// page object and before every script of the page.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.quillmar;
  if (!handler || window.__quillmarTransport) {
    return;
  }
  const transport = {
    // Informative only: the native side takes the label from the web view.
    label: __QUILLMAR_WINDOW_LABEL__,
    post(text) {
      return handler.postMessage(text);
    },
    onmessage: null,
    receive(text) {
      if (typeof this.onmessage === 'function') {
        this.onmessage(text);
      }
    },
  };
  Object.defineProperty(window, '__quillmarTransport', { value: transport });
})();
