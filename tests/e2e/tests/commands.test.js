// Commands, events and window operations between a real browser and the real program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CONTROL_HEADER, Harness, WINDOW_HEADER } from '../lib/harness.js';

const invoke = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__QUILLMAR__.core.invoke(c, a).then(
      (value) => ({ value }),
      (error) => ({ error })
    ),
    [cmd, args ?? {}]
  );

describe('commands and events', () => {
  let harness;
  let overlay;
  before(async () => {
    harness = await Harness.start();
    overlay = await harness.openPage('overlay', '/fixture.html');
  });
  after(async () => {
    await harness?.stop();
  });

  test('start-up ran with this host: hidden overlay, tray icon', async () => {
    const operations = await harness.operations();
    const ops = operations.map((o) => o.op);
    assert.ok(ops.includes('create_tray_icon'));
    const created = operations.find((o) => o.op === 'create_window' && o.label === 'overlay');
    assert.deepEqual(
      { url: created.url, width: created.width, height: created.height, visible: created.visible },
      { url: 'overlay.html', width: 390, height: 64, visible: false }
    );
  });

  test('a command answers the page', async () => {
    assert.deepEqual(await invoke(overlay, 'is_dev_mode'), { value: false });
  });

  test('an unknown command and a refused plugin command reject with their texts', async () => {
    assert.deepEqual(await invoke(overlay, 'no_such_command'), {
      error: 'Command no_such_command not found',
    });
    assert.deepEqual(await invoke(overlay, 'plugin:fs|write_file', { path: '/tmp/x' }), {
      error: 'Command plugin:fs|write_file not allowed by ACL',
    });
    assert.deepEqual(await invoke(overlay, 'plugin:window|set_position', {}), {
      error: 'Command plugin:window|set_position not allowed by ACL',
    });
  });

  test('one event reaches two windows in order', async () => {
    assert.deepEqual(await invoke(overlay, 'open_settings_window'), { value: null });
    const settings = await harness.openPage('settings', '/fixture.html');
    const listen = (page) =>
      page.evaluate(() => {
        window.received = [];
        return window.__QUILLMAR__.event
          .listen('overlay-opacity-changed', (e) => window.received.push(e.payload))
          .then(() => true);
      });
    await listen(overlay);
    await listen(settings);
    for (const opacity of [0.25, 0.5, 0.75]) {
      assert.deepEqual(await invoke(settings, 'update_overlay_opacity', { opacity }), {
        value: null,
      });
    }
    for (const page of [overlay, settings]) {
      await page.waitForFunction(() => window.received.length === 3);
      assert.deepEqual(await page.evaluate(() => window.received), [0.25, 0.5, 0.75]);
    }
    await settings.context().close();
  });

  test('the page acts on its own window', async () => {
    await overlay.evaluate(() => {
      const { window: w } = window.__QUILLMAR__;
      return w.getCurrentWindow().setSize(new w.LogicalSize(390, 120));
    });
    await overlay.mouse.move(10, 10);
    await overlay.click('#drag');
    await overlay.dblclick('#drag');
    await overlay.click('#no-drag');
    const operations = (await harness.operations()).filter((o) => o.label === 'overlay');
    const size = operations.find((o) => o.op === 'set_window_size');
    assert.deepEqual([size.width, size.height], [390, 120]);
    // Three presses start dragging; the double press would maximize, but the overlay
    // may not be resized; the element marked "false" moves nothing.
    assert.equal(operations.filter((o) => o.op === 'start_dragging').length, 2);
    assert.equal(operations.filter((o) => o.op === 'toggle_maximize').length, 0);
    const window = await harness.window('overlay');
    assert.equal(window.width, 390);
    assert.equal(window.height, 120);
  });

  test('the upload window gets its picker answers and dropped files', async () => {
    assert.deepEqual(await invoke(overlay, 'open_upload_window'), { value: null });
    const upload = await harness.openPage('upload', '/fixture.html');
    await harness.control('POST', 'dialog-answers', ['/logs/WoWCombatLog.txt']);
    const chosen = await upload.evaluate(() =>
      window.__QUILLMAR__.dialog.open({
        multiple: false,
        filters: [{ name: 'Combat Log', extensions: ['txt'] }],
      })
    );
    assert.equal(chosen, '/logs/WoWCombatLog.txt');
    assert.equal(await upload.evaluate(() => window.__QUILLMAR__.dialog.open({})), null);
    const picker = (await harness.operations()).find((o) => o.op === 'pick_files');
    assert.deepEqual(picker.filters, [{ name: 'Combat Log', extensions: ['txt'] }]);

    await upload.evaluate(() => {
      window.drops = [];
      return window.__QUILLMAR__.window
        .getCurrentWindow()
        .onDragDropEvent((e) => window.drops.push(e.payload))
        .then(() => true);
    });
    await harness.control('POST', 'drag-drop', {
      label: 'upload', type: 'enter', paths: ['/logs/a.txt'], x: 5, y: 6,
    });
    await harness.control('POST', 'drag-drop', {
      label: 'upload', type: 'drop', paths: ['/logs/a.txt'], x: 5, y: 6,
    });
    await upload.waitForFunction(() => window.drops.length === 2);
    assert.deepEqual(await upload.evaluate(() => window.drops.map((d) => [d.type, d.paths])), [
      ['enter', ['/logs/a.txt']],
      ['drop', ['/logs/a.txt']],
    ]);

    assert.deepEqual(
      await invoke(upload, 'plugin:opener|open_url', { url: 'https://quillmar.app/report/1/' }),
      { value: null }
    );
    assert.match((await invoke(upload, 'plugin:opener|open_url', { url: 'file:///etc/passwd' })).error,
      /Not allowed/);
    const opened = (await harness.operations()).filter((o) => o.op === 'open_url');
    assert.deepEqual(opened.map((o) => o.url), ['https://quillmar.app/report/1/']);
    await upload.context().close();
  });

  test('the server answers only its own pages', async () => {
    const overlayToken = (await harness.window('overlay')).token;
    const status = async (headers, route = '/fixture.html', method = 'GET') =>
      (await fetch(`${harness.origin}${route}`, { method, headers })).status;
    assert.equal(await status({}), 403);
    assert.equal(await status({ [WINDOW_HEADER]: 'not-a-token' }), 403);
    assert.equal(await status({ [WINDOW_HEADER]: overlayToken }), 200);
    assert.equal(
      await status({ [WINDOW_HEADER]: overlayToken, Origin: 'http://evil.example' }),
      403
    );
    assert.equal(await status({ [WINDOW_HEADER]: overlayToken }, '/__control/windows'), 403);
    assert.equal(await status({ [CONTROL_HEADER]: 'wrong' }, '/__control/windows'), 403);
    const response = await fetch(`${harness.origin}/__quillmar/invoke`, {
      method: 'POST',
      headers: { [WINDOW_HEADER]: overlayToken, Origin: harness.origin },
      body: JSON.stringify({ id: 1, cmd: 'is_dev_mode', args: {} }),
    });
    assert.equal(response.headers.get('access-control-allow-origin'), null);
    assert.deepEqual(await response.json(), { type: 'reply', id: 1, ok: true, value: false });
    // The token never reaches a page's markup or scripts.
    const markup = await (await fetch(`${harness.origin}/fixture.html`, {
      headers: { [WINDOW_HEADER]: overlayToken },
    })).text();
    assert.equal(markup.includes(overlayToken), false);
    assert.match(markup, /<head><script src="\/__quillmar\/page\.js" data-window="overlay"><\/script>/);
  });

  test('a host name other than the loopback address is refused', async () => {
    const http = await import('node:http');
    const code = await new Promise((resolve, reject) => {
      const request = http.request(
        { host: '127.0.0.1', port: harness.port, path: '/', headers: { Host: `localhost:${harness.port}` } },
        (response) => resolve(response.statusCode)
      );
      request.on('error', reject);
      request.end();
    });
    assert.equal(code, 421);
  });
});
