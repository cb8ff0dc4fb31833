// The update page in a real browser against a mock native side, on Playwright's clock:
// its states, the check's time-out, the progress display and its start-up checks.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';
import { MockIpc, deferred } from '../lib/mock_ipc.js';

const MIB = 1024 * 1024;
const DEFAULT_NOTES = 'New version available with improvements and bug fixes.';
const AVAILABLE = Object.freeze({
  available: true,
  version: '1.6.0',
  notes: 'Faster uploads.',
  current_version: '1.5.4',
});
const CURRENT = Object.freeze({
  available: false,
  version: '1.5.4',
  notes: '',
  current_version: '1.5.4',
});

function updateIpc(check = () => AVAILABLE, options = {}) {
  return new MockIpc({ label: 'update', ...options })
    .on('check_for_updates_detailed', check)
    .on('plugin:window|close', () => null);
}

function readPage(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    return {
      heading: $('header-title').textContent,
      state: ['state-checking', 'state-no-update', 'state-available', 'state-downloading', 'state-error']
        .filter(shown),
      versionInfo: shown('version-info') ? [$('current-version').textContent, $('new-version').textContent] : null,
      versionLine: shown('version-current') ? $('current-version-only').textContent : null,
      checking: $('checking-text').textContent,
      notes: $('release-notes').textContent,
      error: $('error-message').textContent,
    };
  });
}

function readProgress(page) {
  return page.evaluate(() => [
    document.getElementById('progress-fill').style.width,
    document.getElementById('progress-percent').textContent,
    document.getElementById('progress-size').textContent,
    document.getElementById('download-status').textContent,
  ]);
}

async function openUpdate(harness, ipc) {
  const page = await ipc.open(harness, '/update.html', { clock: true });
  await ipc.waitForCalls('check_for_updates_detailed');
  await ipc.settle();
  return page;
}

describe('update page', () => {
  let harness;
  before(async () => {
    harness = await Harness.start('quillmar-headless');
  });
  after(async () => {
    await harness?.stop();
  });

  test('an update is offered with both versions and its notes', async () => {
    const cases = [
      ['with notes', AVAILABLE, 'Faster uploads.'],
      ['empty notes', { ...AVAILABLE, notes: '' }, DEFAULT_NOTES],
      ['no notes', { available: true, version: '2.0.0', current_version: '1.5.4' }, DEFAULT_NOTES],
      ['notes as markup', { ...AVAILABLE, notes: '<img src=x id=injected>' }, '<img src=x id=injected>'],
    ];
    for (const [name, answer, notes] of cases) {
      const ipc = updateIpc(() => answer);
      const page = await openUpdate(harness, ipc);
      assert.deepEqual(
        await readPage(page),
        {
          heading: 'Update Available',
          state: ['state-available'],
          versionInfo: ['v1.5.4', `v${answer.version}`],
          versionLine: null,
          checking: 'Contacting server...',
          notes,
          error: 'Update failed',
        },
        name
      );
      assert.equal(await page.evaluate(() => document.getElementById('injected')), null);
      assert.deepEqual(
        ipc.argsOf('plugin:event|listen').map((args) => args.event),
        ['update-progress', 'update-status', 'update-error'],
        name
      );
      assert.deepEqual(ipc.argsOf('check_for_updates_detailed'), [{}], name);
      assert.deepEqual(await page.evaluate(() => window.policyViolations), [], name);
      assert.deepEqual(page.pageErrors, [], name);
      await page.context().close();
    }
  });

  // The window cannot be resized: a long text scrolls inside its own box and the
  // buttons stay in view.
  const LONG_TEXT = [
    ...Array.from({ length: 40 }, (_, i) => `Change ${i + 1}: uploads of long raids resume after a lost connection.`),
    `Details: https://quillmar.app/changelog/${'a'.repeat(200)}`,
  ].join(' ');
  const LONG_TEXT_CASES = [
    {
      name: 'long notes',
      check: () => ({ ...AVAILABLE, notes: LONG_TEXT }),
      text: '#release-notes',
      order: ['.update-header', '#release-notes', '#download-btn', '#skip-btn'],
    },
    {
      name: 'a long error',
      check: () => {
        throw LONG_TEXT;
      },
      text: '#error-message',
      order: ['.update-header', '#state-error .status-icon', '#error-message', '#retry-btn'],
      // The red mark keeps its round 48 px box above a text that fills the rest.
      icon: '#state-error .status-icon',
    },
  ];
  for (const { name, check, text, order, icon } of LONG_TEXT_CASES) {
    test(`${name}: the text scrolls inside its box; the buttons stay in the window`, async () => {
      const ipc = updateIpc(check);
      const page = await openUpdate(harness, ipc);
      await page.setViewportSize({ width: 380, height: 340 });
      const layout = await page.evaluate(
        ({ order, text, icon }) => {
          const boxes = order.map((selector) => {
            const r = document.querySelector(selector).getBoundingClientRect();
            return { selector, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          });
          const box = document.querySelector(text);
          const mark = icon ? document.querySelector(icon).getBoundingClientRect() : null;
          return {
            boxes,
            scrollsInside: box.scrollHeight > box.clientHeight,
            pageWidth: document.documentElement.scrollWidth,
            icon: mark ? [mark.width, mark.height] : null,
          };
        },
        { order, text, icon }
      );
      const described = JSON.stringify(layout);
      for (const b of layout.boxes) {
        assert.ok(b.left >= 0 && b.top >= 0 && b.right <= 380 && b.bottom <= 340, described);
      }
      // Top to bottom without overlap, in the given order.
      for (let i = 1; i < layout.boxes.length; i += 1) {
        assert.ok(layout.boxes[i - 1].bottom <= layout.boxes[i].top, described);
      }
      assert.ok(layout.scrollsInside && layout.pageWidth <= 380, described);
      if (icon) {
        assert.deepEqual(layout.icon, [48, 48], described);
      }
      assert.equal(await page.textContent(text), LONG_TEXT);
      await page.context().close();
    });
  }

  test('up to date: the page says so and closes its window 2 s later', async () => {
    const ipc = updateIpc(() => CURRENT);
    const page = await openUpdate(harness, ipc);
    assert.deepEqual(await readPage(page), {
      heading: 'Up to Date',
      state: ['state-no-update'],
      versionInfo: null,
      versionLine: 'v1.5.4',
      checking: 'Contacting server...',
      notes: '',
      error: 'Update failed',
    });
    await page.clock.runFor(1999);
    await ipc.settle();
    assert.equal(ipc.argsOf('plugin:window|close').length, 0);
    await page.clock.runFor(1);
    assert.deepEqual(await ipc.waitForCalls('plugin:window|close'), [{}]);
    await page.context().close();
  });

  test('a failed check shows its text; Try Again checks anew', async () => {
    const answers = [
      () => {
        throw 'Update check failed: Download request failed with status: 500';
      },
      () => AVAILABLE,
    ];
    const ipc = updateIpc(() => answers.shift()());
    const page = await openUpdate(harness, ipc);
    assert.deepEqual(await readPage(page), {
      heading: 'Update Check Failed',
      state: ['state-error'],
      versionInfo: null,
      versionLine: 'v1.5.4',
      checking: 'Contacting server...',
      notes: '',
      error: 'Update check failed: Download request failed with status: 500',
    });
    assert.ok(page.consoleErrors.some((e) => e.includes('Download request failed with status: 500')));
    await page.click('#retry-btn');
    await ipc.waitForCalls('check_for_updates_detailed', 2);
    await ipc.settle();
    assert.equal((await readPage(page)).heading, 'Update Available');
    await page.context().close();
  });

  test('a check without an answer times out after 10 s; its late answer changes nothing', async () => {
    const held = deferred();
    const ipc = updateIpc(() => held.promise);
    const page = await ipc.open(harness, '/update.html', { clock: true });
    await ipc.waitForCalls('check_for_updates_detailed');
    assert.deepEqual(await readPage(page), {
      heading: 'Checking for Updates',
      state: ['state-checking'],
      versionInfo: null,
      versionLine: 'v1.5.4',
      checking: 'Contacting server...',
      notes: '',
      error: 'Update failed',
    });
    await page.clock.runFor(9999);
    assert.equal((await readPage(page)).heading, 'Checking for Updates');
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.getElementById('header-title').textContent !== 'Checking for Updates');
    const timedOut = await readPage(page);
    assert.deepEqual(
      [timedOut.heading, timedOut.state, timedOut.error],
      ['Update Check Failed', ['state-error'], 'Error: Timed out - server may be unreachable']
    );
    held.resolve(AVAILABLE);
    await ipc.settle();
    assert.deepEqual(await readPage(page), timedOut);

    // Try Again: the page is back to checking, with a timer of its own.
    const second = deferred();
    ipc.on('check_for_updates_detailed', () => second.promise);
    await page.click('#retry-btn');
    await ipc.waitForCalls('check_for_updates_detailed', 2);
    const checking = await readPage(page);
    assert.deepEqual([checking.heading, checking.state], ['Checking for Updates', ['state-checking']]);
    second.resolve(CURRENT);
    await ipc.settle();
    assert.equal((await readPage(page)).heading, 'Up to Date');
    // The first check's timer is long gone; the second one's fires into a settled race.
    await page.clock.runFor(10000);
    assert.equal((await readPage(page)).heading, 'Up to Date');
    await page.context().close();
  });

  test('the download shows its progress, its status and its failure', async () => {
    const held = deferred();
    const ipc = updateIpc().on('download_and_install_update', () => held.promise);
    const page = await openUpdate(harness, ipc);
    await page.click('#download-btn');
    assert.deepEqual(await ipc.waitForCalls('download_and_install_update'), [{}]);
    let state = await readPage(page);
    assert.deepEqual([state.heading, state.state], ['Downloading Update', ['state-downloading']]);
    assert.deepEqual(await readProgress(page), ['0%', '0%', '0 MB / 0 MB', 'Starting download...']);

    const cases = [
      [{ progress: 1.5 * MIB, total: 3 * MIB }, ['50%', '50%', '1.5 MB / 3 MB']],
      [{ progress: 1536, total: 0 }, ['0%', '0%', '1.5 KB / 0 B']],
      [{ progress: 0, total: 1000 }, ['0%', '0%', '0 B / 1000 B']],
      [{ progress: 1, total: 3 }, ['33%', '33%', '1 B / 3 B']],
      [{ progress: 2, total: 3 }, ['67%', '67%', '2 B / 3 B']],
      [{ progress: 1, total: 200 }, ['1%', '1%', '1 B / 200 B']],
      [{ progress: 1023, total: 1024 }, ['100%', '100%', '1023 B / 1 KB']],
      [{ progress: MIB, total: 1024 * MIB }, ['0%', '0%', '1 MB / 1 GB']],
      [{ progress: 2 * 1024 * MIB, total: 2 * 1024 * MIB }, ['100%', '100%', '2 GB / 2 GB']],
      [{ progress: 1024 * 1024 * MIB, total: 1024 * 1024 * MIB }, ['100%', '100%', '1024 GB / 1024 GB']],
    ];
    for (const [payload, expected] of cases) {
      await ipc.emit('update-progress', payload);
      assert.deepEqual((await readProgress(page)).slice(0, 3), expected, JSON.stringify(payload));
    }
    await ipc.emit('update-status', 'Installing update...');
    assert.equal((await readProgress(page))[3], 'Installing update...');

    // The event and the call's failure each replace the message; the last one stays.
    await ipc.emit('update-error', 'signature verification failed');
    state = await readPage(page);
    assert.deepEqual(
      [state.heading, state.state, state.error],
      ['Downloading Update', ['state-error'], 'signature verification failed']
    );
    held.reject('Failed to install update: signature verification failed');
    await ipc.settle();
    assert.equal((await readPage(page)).error, 'Failed to install update: signature verification failed');
    await ipc.emit('update-error', '');
    assert.equal((await readPage(page)).error, 'Update failed');
    // A progress event while the error shows updates the hidden bar only.
    await ipc.emit('update-progress', { progress: 10, total: 20 });
    assert.deepEqual((await readPage(page)).state, ['state-error']);
    assert.equal((await readProgress(page))[1], '50%');

    // Try Again starts a check, not a download.
    await page.click('#retry-btn');
    await ipc.waitForCalls('check_for_updates_detailed', 2);
    await ipc.settle();
    assert.equal(ipc.argsOf('download_and_install_update').length, 1);
    assert.equal((await readPage(page)).heading, 'Update Available');
    await page.context().close();
  });

  test('a download call that fails without an event shows the call text', async () => {
    const ipc = updateIpc().on('download_and_install_update', () => {
      throw 'No update available';
    });
    const page = await openUpdate(harness, ipc);
    await page.click('#download-btn');
    await ipc.waitForCalls('download_and_install_update');
    await ipc.settle();
    const state = await readPage(page);
    assert.deepEqual(
      [state.heading, state.state, state.error],
      ['Downloading Update', ['state-error'], 'No update available']
    );
    await page.context().close();
  });

  test('Skip this version closes the window and remembers nothing', async () => {
    const ipc = updateIpc();
    const page = await openUpdate(harness, ipc);
    await page.click('#skip-btn');
    assert.deepEqual(await ipc.waitForCalls('plugin:window|close'), [{}]);
    assert.deepEqual(
      ipc.commands().map((call) => call.cmd),
      ['plugin:app|version', 'check_for_updates_detailed', 'plugin:window|close']
    );
    await page.context().close();
  });

  test('the start waits up to 3 s for the shell and names what is missing', async () => {
    // Never there.
    let ipc = updateIpc(undefined, { script: () => '' });
    let page = await ipc.open(harness, '/update.html', { clock: true });
    const status = () => page.textContent('#current-version-only');
    assert.equal(await status(), 'Waiting for the application shell...');
    await page.clock.runFor(2999);
    assert.equal(await status(), 'Waiting for the application shell...');
    await page.clock.runFor(1);
    await page.waitForFunction(
      () => document.getElementById('current-version-only').textContent !== 'Waiting for the application shell...'
    );
    assert.equal(await status(), 'Application shell not available');
    assert.equal((await readPage(page)).state[0], 'state-checking');
    await page.context().close();

    // There after 250 ms: the page goes on.
    ipc = updateIpc(undefined, { script: (text) => `setTimeout(() => {\n${text}\n}, 250);` });
    page = await ipc.open(harness, '/update.html', { clock: true });
    await page.clock.runFor(300);
    await ipc.waitForCalls('check_for_updates_detailed');
    await ipc.settle();
    assert.equal((await readPage(page)).heading, 'Update Available');
    await page.context().close();

    // Parts missing.
    ipc = updateIpc(undefined, {
      script: () => 'window.__QUILLMAR__ = { core: { invoke() {} }, event: { listen() {} } };',
    });
    page = await ipc.open(harness, '/update.html', { clock: true });
    assert.equal(await status(), 'Shell is missing: window, app info');
    await page.context().close();
  });

  test('a failed version request stops the start', async () => {
    const ipc = updateIpc().on('plugin:app|version', () => {
      throw 'x'.repeat(80);
    });
    const page = await ipc.open(harness, '/update.html', { clock: true });
    await ipc.waitForCalls('plugin:app|version');
    await ipc.settle();
    assert.equal(await page.textContent('#current-version-only'), `Error: ${'x'.repeat(50)}`);
    assert.deepEqual(ipc.commands().map((call) => call.cmd), ['plugin:app|version']);
    assert.equal(ipc.argsOf('plugin:event|listen').length, 0);
    assert.equal((await readPage(page)).state[0], 'state-checking');
    await page.context().close();
  });
});
