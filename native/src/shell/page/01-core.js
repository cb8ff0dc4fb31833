// The global page object: every page of the program reaches the native side only
// through window.__QUILLMAR__. The host's transport (window.__quillmarTransport) must
// be installed before this script runs; see docs/shell-protocol.md.
(() => {
  'use strict';
  const transport = window.__quillmarTransport;
  if (!transport || window.__QUILLMAR__) {
    return;
  }

  let nextCallId = 1;
  let nextHandlerId = 1;
  let mockHandler = null;
  // Event name -> Map(local handler id -> handler).
  const handlers = new Map();

  // Calls a command with one object of named arguments. Resolves with the command's
  // JSON answer; rejects with its plain error text.
  async function invoke(cmd, args = {}) {
    if (mockHandler) {
      return mockHandler(cmd, args);
    }
    const id = nextCallId++;
    const replyText = await transport.post(JSON.stringify({ id, cmd, args }));
    let reply;
    try {
      reply = JSON.parse(replyText);
    } catch (e) {
      throw String(replyText);
    }
    if (reply.ok) {
      return reply.value;
    }
    throw reply.error;
  }

  transport.onmessage = (text) => {
    const message = JSON.parse(text);
    if (message.type !== 'event') {
      return;
    }
    const forEvent = handlers.get(message.event);
    if (!forEvent) {
      return;
    }
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event: message.event, id, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  // The handler is kept before the native side hears of it, so that no event sent
  // right after the registration is lost.
  async function listen(event, handler) {
    const localId = nextHandlerId++;
    let forEvent = handlers.get(event);
    if (!forEvent) {
      forEvent = new Map();
      handlers.set(event, forEvent);
    }
    forEvent.set(localId, handler);
    let nativeId;
    try {
      nativeId = await invoke('plugin:event|listen', { event });
    } catch (e) {
      forEvent.delete(localId);
      throw e;
    }
    return () => {
      forEvent.delete(localId);
      return invoke('plugin:event|unlisten', { event, eventId: nativeId });
    };
  }

  async function once(event, handler) {
    const unlisten = await listen(event, (e) => {
      unlisten();
      handler(e);
    });
    return unlisten;
  }

  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload });

  const DRAG_ENTER = 'quillmar://drag-enter';
  const DRAG_OVER = 'quillmar://drag-over';
  const DRAG_DROP = 'quillmar://drag-drop';
  const DRAG_LEAVE = 'quillmar://drag-leave';

  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      this.width = width;
      this.height = height;
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      this.width = width;
      this.height = height;
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      this.x = x;
      this.y = y;
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      this.x = x;
      this.y = y;
    }
  }

  const windowCommand = (cmd, args = {}) => invoke(`plugin:window|${cmd}`, args);

  // The page's own window. Window operations always act on the window whose page
  // calls them.
  class PageWindow {
    constructor(label) {
      this.label = label;
    }
    setSize(size) {
      return windowCommand('set_size', { type: size.type, width: size.width, height: size.height });
    }
    hide() {
      return windowCommand('hide');
    }
    show() {
      return windowCommand('show');
    }
    close() {
      return windowCommand('close');
    }
    setFocus() {
      return windowCommand('set_focus');
    }
    startDragging() {
      return windowCommand('start_dragging');
    }
    toggleMaximize() {
      return windowCommand('internal_toggle_maximize');
    }
    isVisible() {
      return windowCommand('is_visible');
    }
    title() {
      return windowCommand('title');
    }
    listen(event, handler) {
      return listen(event, handler);
    }
    once(event, handler) {
      return once(event, handler);
    }
    // One handler for all drag-and-drop events of the window; its payload carries
    // `type` ("enter", "over", "drop", "leave") besides the paths and the position.
    async onDragDropEvent(handler) {
      const kinds = [
        [DRAG_ENTER, 'enter'],
        [DRAG_OVER, 'over'],
        [DRAG_DROP, 'drop'],
        [DRAG_LEAVE, 'leave'],
      ];
      const unlisteners = await Promise.all(
        kinds.map(([event, type]) =>
          listen(event, (e) => handler({ ...e, payload: { type, ...e.payload } }))
        )
      );
      return () => unlisteners.forEach((unlisten) => unlisten());
    }
  }

  const currentWindow = new PageWindow(transport.label);
  const getCurrentWindow = () => currentWindow;

  // Drag regions: a primary press on an element carrying the attribute (any value but
  // "false") moves the window; a double press maximizes or restores it.
  const DRAG_REGION_ATTRIBUTE = 'data-quillmar-drag-region';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) {
      return;
    }
    const value = e.target.getAttribute(DRAG_REGION_ATTRIBUTE);
    if (value === null || value === 'false') {
      return;
    }
    e.preventDefault();
    const command = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    windowCommand(command).catch((error) => console.error(error));
  });

  const pluginCommand = (plugin) => (cmd, args = {}) => invoke(`plugin:${plugin}|${cmd}`, args);
  const pathCommand = pluginCommand('path');
  const menuCommand = pluginCommand('menu');
  const trayCommand = pluginCommand('tray');
  const imageCommand = pluginCommand('image');
  const webviewCommand = pluginCommand('webview');

  const readOnly = (object) => Object.freeze(object);

  const pageObject = {
    app: readOnly({
      getVersion: () => invoke('plugin:app|version'),
      getName: () => invoke('plugin:app|name'),
      getIdentifier: () => invoke('plugin:app|identifier'),
      getShellVersion: () => invoke('plugin:app|shell_version'),
    }),
    core: readOnly({ invoke }),
    dpi: readOnly({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition }),
    event: readOnly({ listen, once, emit, emitTo, DRAG_ENTER, DRAG_OVER, DRAG_DROP, DRAG_LEAVE }),
    image: readOnly({
      fromBytes: (bytes) => imageCommand('from_bytes', { bytes: Array.from(bytes) }),
      fromPath: (path) => imageCommand('from_path', { path }),
    }),
    menu: readOnly({ create: (options = {}) => menuCommand('new', options) }),
    // A test facility: while a handler is set, commands go to it instead of the native
    // side.
    mocks: readOnly({
      mockIPC: (handler) => {
        mockHandler = handler;
      },
      clearMocks: () => {
        mockHandler = null;
      },
    }),
    path: readOnly({
      join: (...paths) => pathCommand('join', { paths }),
      basename: (path) => pathCommand('basename', { path }),
      dirname: (path) => pathCommand('dirname', { path }),
      extname: (path) => pathCommand('extname', { path }),
      normalize: (path) => pathCommand('normalize', { path }),
      isAbsolute: (path) => pathCommand('is_absolute', { path }),
    }),
    tray: readOnly({ create: (options = {}) => trayCommand('new', { options }) }),
    webview: readOnly({ getAllWebviews: () => webviewCommand('get_all_webviews') }),
    webviewWindow: readOnly({ getCurrentWebviewWindow: getCurrentWindow }),
    window: readOnly({
      getCurrentWindow,
      getAllWindows: () => windowCommand('get_all_windows'),
      LogicalSize,
      PhysicalSize,
    }),
  };

  Object.defineProperty(window, '__QUILLMAR__', {
    value: pageObject,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
