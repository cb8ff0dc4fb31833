// Test page script: reports its event listener and every event it receives back to
// the native side through commands, so a test sees both directions.
window.probe = { inlineRan: false, moduleRan: false };
window.__QUILLMAR__.event
  .listen('probe-event', (e) => {
    window.__QUILLMAR__.core.invoke('probe_received', { payload: e.payload });
  })
  .then(() => window.__QUILLMAR__.core.invoke('probe_listening', {}));
