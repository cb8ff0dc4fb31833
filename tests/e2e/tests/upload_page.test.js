// The upload page in a real browser against a mock native side: choosing and dropping
// files, the guild section, what an upload sends, the progress ticker on a fake clock,
// and opening the report.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';
import { MockIpc, deferred } from '../lib/mock_ipc.js';
import { DEFAULT_SETTINGS as SETTINGS } from '../lib/default_settings.js';

const DROP = 'quillmar://drag-drop';
const ENTER = 'quillmar://drag-enter';
const LEAVE = 'quillmar://drag-leave';
const MIB = 1024 * 1024;
const REPORT_URL = 'https://quillmar.app/report/r-1/';
const LOG = '/home/player/Games/World of Warcraft/_retail_/Logs/WoWCombatLog-061524_201500.txt';

const GUILDS = [
  { guildId: 'g-1', region: 'eu', realmSlug: 'argent-dawn', guildName: 'Night Watch',
    characterCount: 1, characterNames: ['Ann'] },
  { guildId: 'g-2', region: 'us', realmSlug: 'stormrage', guildName: '<b id=injected>Bold</b>',
    characterCount: 1, characterNames: ['Bob'] },
];

// A quiet native side: the settings given, files of `sizes` (1234 bytes otherwise),
// uploads that answer at once.
function uploadIpc(settings = SETTINGS, sizes = new Map()) {
  return new MockIpc({ label: 'upload' })
    .on('get_settings', () => structuredClone(settings))
    .on('get_my_guilds', () => structuredClone(GUILDS))
    .on('analyze_log_file', ({ filePath }) => ({
      file_name: filePath.split('/').pop(),
      file_size: sizes.get(filePath) ?? 1234,
      line_count: 10,
      first_timestamp: '6/15/2024',
      last_timestamp: '6/15/2024',
      has_advanced_logging: true,
    }))
    .on('upload_and_wait', () => ({
      reportId: 'r-1',
      reportUrl: REPORT_URL,
      status: 'uploaded',
      uploadSessionId: null,
      zoneName: null,
      difficulty: null,
      keystoneLevel: null,
      instanceType: null,
    }))
    .on('plugin:opener|open_url', () => null);
}

async function openUpload(harness, ipc, options) {
  const page = await ipc.open(harness, '/upload.html', options);
  await ipc.waitForListener(LEAVE);
  return page;
}

function readPage(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    return {
      card: ['upload-card', 'progress-card', 'success-card'].filter(shown),
      fileShown: shown('file-info'),
      fileName: $('file-name').textContent,
      fileSize: $('file-size').textContent,
      uploadEnabled: !$('upload-btn').disabled,
      error: shown('error-box') ? $('error-box').textContent : null,
      guildSection: shown('guild-section'),
    };
  });
}

const drop = (ipc, paths) => ipc.emit(DROP, { paths, position: { x: 10, y: 20 } });

describe('upload page', () => {
  let harness;
  before(async () => {
    harness = await Harness.start('quillmar-headless');
  });
  after(async () => {
    await harness?.stop();
  });

  test('the page starts with no file, its drop listeners and the settings', async () => {
    const ipc = uploadIpc();
    const page = await openUpload(harness, ipc);
    await ipc.settle();
    assert.equal(await page.title(), 'Upload Combat Log - Quillmar');
    assert.deepEqual(
      ipc.argsOf('plugin:event|listen').map((args) => args.event),
      [DROP, ENTER, LEAVE]
    );
    assert.deepEqual(
      ipc.commands().map((call) => call.cmd),
      ['get_settings']
    );
    assert.deepEqual(await readPage(page), {
      card: ['upload-card'],
      fileShown: false,
      fileName: '',
      fileSize: '',
      uploadEnabled: false,
      error: null,
      guildSection: false,
    });
    // The style element (by its nonce), the style attributes and the inline script
    // (by its hash) all took effect under the policy.
    assert.deepEqual(
      await page.evaluate(() => [
        getComputedStyle(document.body).paddingTop,
        getComputedStyle(document.getElementById('guild-section')).marginTop,
        window.policyViolations,
      ]),
      ['32px', '16px', []]
    );
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(page.consoleErrors, []);
    // Clicking "Upload & Analyze" without a file does nothing.
    await page.click('#upload-btn', { force: true });
    await ipc.settle();
    assert.equal(ipc.argsOf('upload_and_wait').length, 0);
    await page.context().close();
  });

  test('the file picker chooses a file; a cancel and failures', async () => {
    const answers = [null, LOG];
    const ipc = uploadIpc(SETTINGS, new Map([[LOG, 3 * MIB / 2]])).on(
      'plugin:dialog|open',
      () => answers.shift()
    );
    const page = await openUpload(harness, ipc);
    await page.click('#drop-zone');
    await ipc.waitForCalls('plugin:dialog|open');
    await ipc.settle();
    assert.deepEqual(ipc.argsOf('plugin:dialog|open'), [
      {
        options: {
          multiple: false,
          filters: [{ name: 'Combat Log', extensions: ['txt'] }],
          defaultPath: 'C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Logs',
        },
      },
    ]);
    // Cancelled: nothing changes and no error shows.
    assert.equal(ipc.argsOf('analyze_log_file').length, 0);
    assert.deepEqual((await readPage(page)).error, null);

    await page.click('.drop-zone-hint');
    await ipc.waitForCalls('analyze_log_file');
    await ipc.settle();
    assert.deepEqual(ipc.argsOf('analyze_log_file'), [{ filePath: LOG }]);
    assert.deepEqual(await readPage(page), {
      card: ['upload-card'],
      fileShown: true,
      fileName: 'WoWCombatLog-061524_201500.txt',
      fileSize: '1.5 MB',
      uploadEnabled: true,
      error: null,
      guildSection: false,
    });

    // A failing picker, then a failing analysis: the selection stays.
    ipc.on('plugin:dialog|open', () => {
      throw 'dialog unavailable';
    });
    await page.click('#drop-zone');
    await ipc.settle();
    assert.equal((await readPage(page)).error, 'Failed to open file: dialog unavailable');
    ipc.on('plugin:dialog|open', () => '/logs/gone.txt').on('analyze_log_file', () => {
      throw 'No such file or directory (os error 2)';
    });
    await page.click('#drop-zone');
    await ipc.settle();
    const state = await readPage(page);
    assert.equal(state.error, 'Failed to open file: No such file or directory (os error 2)');
    assert.equal(state.fileName, 'WoWCombatLog-061524_201500.txt');
    assert.equal(state.uploadEnabled, true);

    // The remove button clears the file, not the error, and opens no picker.
    const pickers = ipc.argsOf('plugin:dialog|open').length;
    await page.click('#file-remove');
    await ipc.settle();
    const cleared = await readPage(page);
    assert.deepEqual([cleared.fileShown, cleared.uploadEnabled], [false, false]);
    assert.equal(cleared.error, 'Failed to open file: No such file or directory (os error 2)');
    assert.equal(ipc.argsOf('plugin:dialog|open').length, pickers);
    await page.context().close();
  });

  test('dropped files: the first path, the .txt test and the size text', async () => {
    const sizes = new Map([
      ['/l/zero.txt', 0],
      ['/l/small.txt', 500],
      ['/l/kilo.txt', 1536],
      ['/l/almost.txt', 1023],
      ['/l/one.txt', 1024],
      ['/l/ten.txt', 10 * MIB],
      ['/l/exact.txt', 1024 * MIB],
      ['/l/big.txt', 1.5 * 1024 * MIB],
      ['C:\\Logs\\WoWCombatLog.TXT', 2048],
    ]);
    const ipc = uploadIpc(SETTINGS, sizes);
    const page = await openUpload(harness, ipc);
    const cases = [
      [['/l/zero.txt'], 'zero.txt', '0 B'],
      [['/l/small.txt'], 'small.txt', '500.0 B'],
      [['/l/kilo.txt'], 'kilo.txt', '1.5 KB'],
      [['/l/almost.txt'], 'almost.txt', '1023.0 B'],
      [['/l/one.txt'], 'one.txt', '1.0 KB'],
      [['/l/ten.txt'], 'ten.txt', '10.0 MB'],
      [['/l/exact.txt'], 'exact.txt', '1.0 GB'],
      [['/l/big.txt', '/l/small.txt'], 'big.txt', '1.5 GB'],
      [['C:\\Logs\\WoWCombatLog.TXT'], 'WoWCombatLog.TXT', '2.0 KB'],
    ];
    for (const [paths, name, size] of cases) {
      await drop(ipc, paths);
      await ipc.settle();
      const state = await readPage(page);
      assert.deepEqual([state.fileName, state.fileSize, state.uploadEnabled], [name, size, true], name);
    }
    assert.deepEqual(ipc.argsOf('analyze_log_file').at(-2), { filePath: '/l/big.txt' });

    // Not a .txt: an error, and the earlier file stays chosen.
    await drop(ipc, ['/l/WoWCombatLog.log']);
    await ipc.settle();
    let state = await readPage(page);
    assert.deepEqual(
      [state.error, state.fileName, state.uploadEnabled],
      ['Please drop a combat log file (.txt)', 'WoWCombatLog.TXT', true]
    );
    const analyses = ipc.argsOf('analyze_log_file').length;
    // No paths: nothing happens.
    await drop(ipc, []);
    await ipc.settle();
    assert.equal(ipc.argsOf('analyze_log_file').length, analyses);
    // A dropped file that cannot be read.
    ipc.on('analyze_log_file', () => {
      throw 'stream did not contain valid UTF-8';
    });
    await drop(ipc, ['/l/binary.txt']);
    await ipc.settle();
    state = await readPage(page);
    assert.equal(state.error, 'Failed to read file: stream did not contain valid UTF-8');
    assert.equal(state.fileName, 'WoWCombatLog.TXT');
    // A good file hides the error again.
    ipc.on('analyze_log_file', () => ({ file_size: 1 }));
    await drop(ipc, ['/l/good.txt']);
    await ipc.settle();
    assert.equal((await readPage(page)).error, null);

    // The window's drag events highlight the drop zone.
    const highlighted = () =>
      page.evaluate(() => document.getElementById('drop-zone').classList.contains('drag-over'));
    await ipc.emit(ENTER, { paths: ['/l/a.txt'], position: { x: 1, y: 1 } });
    assert.equal(await highlighted(), true);
    await ipc.emit(LEAVE, {});
    assert.equal(await highlighted(), false);
    await page.context().close();
  });

  test('the guild section follows the settings and the guild answer', async () => {
    const cases = [
      ['guild sharing with guilds', { ...SETTINGS, uploadPrivacy: 'guild', sharedGuildIds: ['g-2'] },
        () => GUILDS, true],
      ['private', SETTINGS, () => GUILDS, false],
      ['public', { ...SETTINGS, uploadPrivacy: 'public' }, () => GUILDS, false],
      ['no guilds', { ...SETTINGS, uploadPrivacy: 'guild' }, () => [], false],
      ['a null answer', { ...SETTINGS, uploadPrivacy: 'guild' }, () => null, false],
      ['a failure', { ...SETTINGS, uploadPrivacy: 'guild' }, () => { throw 'Failed to get user guilds'; },
        false],
    ];
    for (const [name, settings, guilds, shown] of cases) {
      const ipc = uploadIpc(settings).on('get_my_guilds', guilds);
      const page = await openUpload(harness, ipc);
      await ipc.settle();
      assert.equal((await readPage(page)).guildSection, shown, name);
      assert.equal(
        ipc.argsOf('get_my_guilds').length,
        settings.uploadPrivacy === 'guild' ? 1 : 0,
        name
      );
      if (shown) {
        assert.deepEqual(
          await page.evaluate(() =>
            [...document.getElementById('upload-guild-list').children].map((child) => [
              child.className,
              child.textContent,
              child.querySelector('input')?.dataset.guildId ?? null,
              child.querySelector('input')?.checked ?? null,
            ])
          ),
          [
            ['guild-cb-label', 'Night Watch', 'g-1', false],
            ['guild-meta-upload', 'EU-argent-dawn', null, null],
            ['guild-cb-label', '<b id=injected>Bold</b>', 'g-2', true],
            ['guild-meta-upload', 'US-stormrage', null, null],
          ],
          name
        );
        assert.equal(await page.evaluate(() => document.getElementById('injected')), null);
      }
      await page.context().close();
    }
  });

  test('what an upload sends for each privacy and guild ticks', async () => {
    const guildSettings = { ...SETTINGS, uploadPrivacy: 'guild', sharedGuildIds: ['g-1'] };
    const cases = [
      ['private', SETTINGS, null, { isPublic: false, sharedGuildIds: null }],
      ['public', { ...SETTINGS, uploadPrivacy: 'public' }, null, { isPublic: true, sharedGuildIds: null }],
      ['guild, the saved tick', guildSettings, null, { isPublic: false, sharedGuildIds: ['g-1'] }],
      ['guild, both ticked', guildSettings, ['g-2'], { isPublic: false, sharedGuildIds: ['g-1', 'g-2'] }],
      ['guild, none ticked', guildSettings, ['g-1'], { isPublic: false, sharedGuildIds: null }],
      ['no privacy value', { ...SETTINGS, uploadPrivacy: null }, null, { isPublic: false, sharedGuildIds: null }],
      ['no settings at open', 'fail', null, { isPublic: false, sharedGuildIds: null }],
      // The settings read when the upload starts count, whatever the start's read does.
      ['before the start\'s settings arrive', 'held', null, { isPublic: true, sharedGuildIds: null }],
    ];
    for (const [name, settings, clicks, expected] of cases) {
      const held = deferred();
      const ipc = uploadIpc(typeof settings === 'object' ? settings : SETTINGS);
      if (settings === 'fail') {
        let reads = 0;
        ipc.on('get_settings', () => {
          if (reads++ === 0) {
            throw 'settings unavailable';
          }
          return structuredClone(SETTINGS);
        });
      } else if (settings === 'held') {
        let reads = 0;
        ipc.on('get_settings', () =>
          (reads++ === 0 ? held.promise : structuredClone({ ...SETTINGS, uploadPrivacy: 'public' })));
      }
      const page = await openUpload(harness, ipc);
      if (settings !== 'held') {
        await ipc.settle();
      }
      for (const id of clicks ?? []) {
        await page.click(`#upload-guild-list input[data-guild-id="${id}"]`);
      }
      await drop(ipc, [LOG]);
      await ipc.waitForCalls('analyze_log_file');
      await page.waitForFunction(() => !document.getElementById('upload-btn').disabled);
      await page.click('#upload-btn');
      const [args] = await ipc.waitForCalls('upload_and_wait');
      assert.deepEqual(args, { filePath: LOG, ...expected }, name);
      held.resolve(structuredClone({ ...SETTINGS, uploadPrivacy: 'public' }));
      await page.context().close();
    }
  });

  test('an upload goes out as the settings say when it starts', async () => {
    const guild = (ids) => ({ ...SETTINGS, uploadPrivacy: 'guild', sharedGuildIds: ids });
    // [name, settings when the window opens, when the upload starts, what is sent, the
    // boxes ticked afterwards (null: no guild section)]
    const cases = [
      ['public, then private', { ...SETTINGS, uploadPrivacy: 'public' }, SETTINGS,
        { isPublic: false, sharedGuildIds: null }, null],
      ['guild, then private', guild(['g-1']), SETTINGS, { isPublic: false, sharedGuildIds: null }, null],
      ['guild, then public', guild(['g-1', 'g-2']), { ...SETTINGS, uploadPrivacy: 'public' },
        { isPublic: true, sharedGuildIds: null }, null],
      ['private, then public', SETTINGS, { ...SETTINGS, uploadPrivacy: 'public' },
        { isPublic: true, sharedGuildIds: null }, null],
      ['guild, then other guilds', guild(['g-1']), guild(['g-2']),
        { isPublic: false, sharedGuildIds: ['g-2'] }, [false, true]],
      ['private, then guild', SETTINGS, guild(['g-2']), { isPublic: false, sharedGuildIds: null }, null],
    ];
    for (const [name, atOpen, atStart, expected, ticks] of cases) {
      let current = atOpen;
      const ipc = uploadIpc().on('get_settings', () => structuredClone(current));
      const page = await openUpload(harness, ipc);
      await ipc.settle();
      await drop(ipc, [LOG]);
      await ipc.settle();
      current = atStart;
      await page.click('#upload-btn');
      const [args] = await ipc.waitForCalls('upload_and_wait');
      assert.deepEqual(args, { filePath: LOG, ...expected }, name);
      await page.waitForSelector('#success-card:not(.hidden)');
      await page.click('#upload-another-btn');
      assert.deepEqual(
        await page.evaluate(() =>
          (document.getElementById('guild-section').classList.contains('hidden')
            ? null
            : [...document.querySelectorAll('#upload-guild-list input')].map((box) => box.checked))
        ),
        ticks,
        name
      );
      await page.context().close();
    }
  });

  test('a failed read of the settings at the upload uploads nothing and can be retried', async () => {
    const guild = { ...SETTINGS, uploadPrivacy: 'guild', sharedGuildIds: ['g-1'] };
    let fail = false;
    const ipc = uploadIpc().on('get_settings', () => {
      if (fail) {
        throw 'Failed to read settings: Permission denied (os error 13)';
      }
      return structuredClone(guild);
    });
    const page = await openUpload(harness, ipc);
    await ipc.settle();
    await page.click('#upload-guild-list input[data-guild-id="g-2"]');
    await drop(ipc, [LOG]);
    await ipc.settle();

    fail = true;
    await page.click('#upload-btn');
    await ipc.waitForCalls('get_settings', 2);
    await ipc.settle();
    await page.waitForSelector('#upload-card:not(.hidden), #success-card:not(.hidden)');
    const state = await readPage(page);
    assert.equal(ipc.argsOf('upload_and_wait').length, 0);
    assert.deepEqual(
      [state.card, state.fileName, state.uploadEnabled, state.guildSection],
      [['upload-card'], 'WoWCombatLog-061524_201500.txt', true, true]
    );
    assert.equal(
      state.error,
      'Could not read the settings, nothing was uploaded: Failed to read settings: Permission denied (os error 13)'
    );
    // The user's ticks are still there for the next try.
    const ticks = () =>
      page.evaluate(() => [...document.querySelectorAll('#upload-guild-list input')].map((box) => box.checked));
    assert.deepEqual(await ticks(), [true, true]);

    fail = false;
    await page.click('#upload-btn');
    const [args] = await ipc.waitForCalls('upload_and_wait');
    assert.deepEqual(args, { filePath: LOG, isPublic: false, sharedGuildIds: ['g-1', 'g-2'] });
    await page.waitForSelector('#success-card:not(.hidden)');
    await page.context().close();
  });

  test('guild names wrap inside the list; the boxes keep their size', async () => {
    const guilds = [
      { ...GUILDS[0], guildId: 'g-words',
        guildName: 'The Exceedingly Long-Named Brotherhood of the Eternal Midnight Raiders' },
      { ...GUILDS[0], guildId: 'g-word', guildName: 'W'.repeat(24) },
      { ...GUILDS[0], guildId: 'g-short', guildName: 'Short' },
    ];
    const ipc = uploadIpc({ ...SETTINGS, uploadPrivacy: 'guild', sharedGuildIds: [] })
      .on('get_my_guilds', () => structuredClone(guilds));
    const page = await openUpload(harness, ipc);
    await page.setViewportSize({ width: 320, height: 600 });
    await ipc.settle();
    const layout = await page.evaluate(() => {
      const list = document.getElementById('upload-guild-list');
      const rows = [...list.querySelectorAll('.guild-cb-label')].map((label) => {
        const box = label.querySelector('input').getBoundingClientRect();
        const content = document.createRange();
        content.selectNodeContents(label);
        return {
          height: label.getBoundingClientRect().height,
          size: [box.width, box.height],
          right: content.getBoundingClientRect().right,
        };
      });
      return {
        listRight: list.getBoundingClientRect().right,
        scrollsSideways: list.scrollWidth > list.clientWidth,
        rows,
      };
    });
    const described = JSON.stringify(layout);
    assert.ok(layout.rows[0].height > layout.rows[2].height, described);
    assert.ok(layout.rows[1].height > layout.rows[2].height, described);
    assert.deepEqual(layout.rows.map((row) => row.size), [[15, 15], [15, 15], [15, 15]], described);
    assert.ok(!layout.scrollsSideways, described);
    for (const row of layout.rows) {
      assert.ok(row.right <= layout.listRight, described);
    }
    await page.context().close();
  });

  test('a long error wraps and scrolls inside the page\'s width', async () => {
    const proxyPage = `<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>${
      '<p>The proxy server received an invalid response from an upstream server.</p>\n'.repeat(40)
    }</body></html>`;
    const unbroken = `Upload failed: ${'x'.repeat(3000)}`;
    for (const [name, text] of [['a proxy\'s page', proxyPage], ['an unbroken message', unbroken]]) {
      const ipc = uploadIpc().on('analyze_log_file', () => {
        throw text;
      });
      const page = await openUpload(harness, ipc);
      await page.setViewportSize({ width: 500, height: 600 });
      await ipc.settle();
      await drop(ipc, [LOG]);
      await ipc.settle();
      const layout = await page.evaluate(() => {
        const box = document.getElementById('error-box');
        return {
          pageWidth: document.documentElement.scrollWidth,
          boxWidth: box.getBoundingClientRect().right,
          boxHeight: box.getBoundingClientRect().height,
          scrollsInside: box.scrollHeight > box.clientHeight,
        };
      });
      assert.equal(await page.textContent('#error-box'), `Failed to read file: ${text}`, name);
      assert.ok(layout.pageWidth <= 500 && layout.boxWidth <= 500, `${name}: ${JSON.stringify(layout)}`);
      assert.ok(layout.boxHeight <= 200 && layout.scrollsInside, `${name}: ${JSON.stringify(layout)}`);
      await page.context().close();
    }
  });

  test('the progress ticker, the slow-upload title and the success card on the clock', async () => {
    const held = deferred();
    const ipc = uploadIpc().on('upload_and_wait', () => held.promise);
    const page = await openUpload(harness, ipc, { clock: true });
    await ipc.settle();
    await drop(ipc, [LOG]);
    await ipc.settle();
    await page.click('#upload-btn');
    await ipc.waitForCalls('upload_and_wait');
    const read = () =>
      page.evaluate(() => [
        document.getElementById('progress-fill').style.width,
        document.getElementById('progress-text').textContent,
      ]);
    assert.deepEqual(await read(), ['0%', 'Uploading...']);
    assert.deepEqual((await readPage(page)).card, ['progress-card']);
    const seen = [];
    for (let tick = 1; tick <= 40; tick++) {
      await page.clock.runFor(200);
      seen.push(await read());
    }
    const widths = seen.map(([width]) => parseInt(width, 10));
    // 5 a tick up to 50 at 2.0 s, then 2 a tick, resting at 96 from 6.6 s on.
    assert.deepEqual(widths.slice(0, 10), [5, 10, 15, 20, 25, 30, 35, 40, 45, 50]);
    assert.deepEqual(widths.slice(10, 14), [52, 54, 56, 58]);
    assert.equal(widths[32], 96);
    assert.equal(widths[31], 94);
    assert.ok(widths.slice(32).every((width) => width === 96));
    assert.equal(seen[3][1], 'Uploading...');
    assert.equal(seen[4][1], 'Uploading to server...');

    held.resolve({ reportId: 'r-1', reportUrl: REPORT_URL, status: 'uploaded' });
    await page.waitForFunction(() => document.getElementById('progress-fill').style.width === '100%');
    await page.clock.runFor(499);
    assert.deepEqual((await readPage(page)).card, ['progress-card']);
    await page.clock.runFor(1);
    assert.deepEqual((await readPage(page)).card, ['success-card']);
    // The ticker stopped with the answer.
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => document.getElementById('progress-fill').style.width), '100%');
    await page.context().close();
  });

  test('fast answers never show the slow-upload title; a failure keeps the file', async () => {
    const cases = [
      ['a success within 0.5 s', 300, () => ({ reportUrl: REPORT_URL }), ['success-card'], null],
      ['a failure within 1 s', 900, () => { throw 'Not authenticated. Please log in first.'; },
        ['upload-card'], 'Upload failed: Not authenticated. Please log in first.'],
    ];
    for (const [name, after, outcome, card, error] of cases) {
      const held = deferred();
      const ipc = uploadIpc().on('upload_and_wait', () => held.promise.then(outcome));
      const page = await openUpload(harness, ipc, { clock: true });
      await ipc.settle();
      await drop(ipc, [LOG]);
      await ipc.settle();
      await page.click('#upload-btn');
      await ipc.waitForCalls('upload_and_wait');
      await page.clock.runFor(after);
      held.resolve();
      await ipc.settle();
      await page.clock.runFor(2000);
      const state = await readPage(page);
      assert.deepEqual(state.card, card, name);
      assert.equal(state.error, error, name);
      assert.equal(
        await page.evaluate(() => document.getElementById('progress-text').textContent),
        'Uploading...',
        name
      );
      if (error) {
        // The file stays chosen, so the button retries it at once.
        assert.deepEqual([state.fileShown, state.fileName, state.uploadEnabled],
          [true, 'WoWCombatLog-061524_201500.txt', true], name);
        ipc.on('upload_and_wait', () => ({ reportUrl: REPORT_URL }));
        await page.click('#upload-btn');
        await ipc.waitForCalls('upload_and_wait', 2);
        assert.deepEqual(ipc.argsOf('upload_and_wait')[1], ipc.argsOf('upload_and_wait')[0], name);
      }
      await page.context().close();
    }
  });

  test('a file dropped during an upload replaces the hidden selection', async () => {
    const held = deferred();
    const ipc = uploadIpc().on('upload_and_wait', () => held.promise);
    const page = await openUpload(harness, ipc);
    await ipc.settle();
    await drop(ipc, [LOG]);
    await ipc.settle();
    await page.click('#upload-btn');
    await ipc.waitForCalls('upload_and_wait');
    await drop(ipc, ['/l/other.txt']);
    await ipc.waitForCalls('analyze_log_file', 2);
    held.reject('Upload failed (500): boom');
    await page.waitForFunction(() => !document.getElementById('upload-card').classList.contains('hidden'));
    const state = await readPage(page);
    assert.deepEqual([state.fileName, state.error], ['other.txt', 'Upload failed: Upload failed (500): boom']);
    assert.deepEqual(ipc.argsOf('upload_and_wait'), [{ filePath: LOG, isPublic: false, sharedGuildIds: null }]);
    await page.context().close();
  });

  test('the report opens in the browser; when that fails the address is copied', async () => {
    const ipc = uploadIpc();
    const page = await openUpload(harness, ipc);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: harness.origin,
    });
    await ipc.settle();
    const uploadOnce = async () => {
      await drop(ipc, [LOG]);
      await ipc.settle();
      await page.click('#upload-btn');
      await page.waitForSelector('#success-card:not(.hidden)');
    };
    await uploadOnce();
    await page.click('#view-report-link');
    assert.deepEqual(await ipc.waitForCalls('plugin:opener|open_url'), [{ url: REPORT_URL }]);
    assert.equal(await page.textContent('#view-report-link'), 'View Report →');
    assert.ok(page.url().endsWith('/upload.html'));

    // "Upload Another": back to an empty upload card.
    await page.click('#upload-another-btn');
    let state = await readPage(page);
    assert.deepEqual([state.card, state.fileShown, state.uploadEnabled], [['upload-card'], false, false]);

    const second = 'https://quillmar.app/report/r-2/';
    ipc
      .on('upload_and_wait', () => ({ reportUrl: second }))
      .on('plugin:opener|open_url', () => {
        throw 'Not allowed to open url';
      });
    await uploadOnce();
    await page.click('#view-report-link');
    await page.waitForFunction(
      () => document.getElementById('view-report-link').textContent === 'Link copied!'
    );
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), second);
    assert.ok(page.consoleErrors.some((e) => e.startsWith('Failed to open URL:')));

    // The link keeps its text for later uploads in the same page.
    await page.click('#upload-another-btn');
    await uploadOnce();
    assert.equal(await page.textContent('#view-report-link'), 'Link copied!');
    state = await readPage(page);
    assert.deepEqual(state.card, ['success-card']);
    await page.context().close();
  });
});
