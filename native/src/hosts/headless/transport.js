// The test host's transport: requests are POSTed, native-to-page messages arrive on
// one streamed response. The browser adds the window's token header to every request;
// this script never sees it. See docs/shell-protocol.md.
(() => {
  'use strict';
  if (window.__quillmarTransport) {
    return;
  }
  const script = document.currentScript;
  let markReady;
  const ready = new Promise((resolve) => {
    markReady = resolve;
  });

  const transport = {
    label: script ? script.dataset.window || '' : '',
    onmessage: null,
    async post(text) {
      await ready;
      const response = await fetch('/__quillmar/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: text,
        cache: 'no-store',
      });
      return response.text();
    },
    receive(text) {
      if (transport.onmessage) {
        transport.onmessage(text);
      }
    },
  };

  async function readEvents() {
    const response = await fetch('/__quillmar/events', { cache: 'no-store' });
    if (!response.ok || !response.body) {
      throw new Error(`event stream refused: ${response.status}`);
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) {
        return;
      }
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = frame
          .split('\n')
          .filter((line) => line.startsWith('data: '))
          .map((line) => line.slice(6))
          .join('\n');
        if (!data) {
          continue;
        }
        if (JSON.parse(data).type === 'ready') {
          markReady();
        } else {
          transport.receive(data);
        }
      }
    }
  }

  // Without the stream, commands still work; events then do not arrive.
  readEvents()
    .catch((error) => console.error('Quillmar event stream:', error))
    .finally(() => markReady());

  Object.defineProperty(window, '__quillmarTransport', {
    value: transport,
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
