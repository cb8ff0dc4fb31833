// The settings page in a real browser against a mock native side: what each control
// sends, how a settings object fills the controls, the guild picker, the folder and
// flavor lines and the start-with-the-session switch.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';
import { MockIpc, deferred } from '../lib/mock_ipc.js';
import { DEFAULT_SETTINGS as DEFAULTS } from '../lib/default_settings.js';

const GUILDS = [
  {
    guildId: 'g-1',
    region: 'eu',
    realmSlug: 'argent-dawn',
    guildName: 'Night Watch',
    characterCount: 2,
    characterNames: ['Ann', 'Bob'],
  },
  {
    guildId: 'g-2',
    region: 'us',
    realmSlug: 'stormrage',
    guildName: '<img src=x id=injected>',
    characterCount: 0,
    characterNames: [],
  },
  {
    guildId: 'g-3',
    region: 'kr',
    realmSlug: 'azshara',
    guildName: 'Third',
    characterCount: 1,
    characterNames: ['Cid'],
  },
];

const SWITCH_IDS = [
  'auto-upload',
  'live-analysis',
  'launch-startup',
  'notifications-enabled',
  'notify-run-complete',
  'notify-upload-success',
  'notify-upload-failure',
  'minimize-to-tray',
  'close-to-tray',
];

// A mock that answers as a quiet native side: the settings given, no installations,
// every change accepted.
function settingsIpc(settings = DEFAULTS) {
  return new MockIpc({ label: 'settings' })
    .on('get_settings', () => structuredClone(settings))
    .on('update_setting', () => null)
    .on('set_autostart', () => null)
    .on('update_overlay_opacity', () => null)
    .on('detect_wow_installations', () => [])
    .on('get_my_guilds', () => structuredClone(GUILDS));
}

function readControls(page) {
  return page.evaluate((switchIds) => {
    const $ = (id) => document.getElementById(id);
    const switches = {};
    for (const id of switchIds) {
      switches[id] = $(id).checked;
    }
    return {
      switches,
      disabled: switchIds.filter((id) => $(id).disabled),
      dimmedRows: [...document.querySelectorAll('.setting-item.disabled')].map(
        (row) => row.querySelector('input').id
      ),
      privacy: $('upload-privacy').value,
      guildRowHidden: $('guild-sharing-item').classList.contains('hidden'),
      grace: $('raid-grace-period').value,
      graceText: $('grace-period-value').textContent,
      graceLine: $('grace-period-value').parentElement.textContent,
      path: $('wow-path-display').textContent,
      pathTitle: $('wow-path-display').getAttribute('title'),
      opacity: $('overlay-opacity').value,
      opacityText: $('opacity-value').textContent,
    };
  }, SWITCH_IDS);
}

function readGuilds(page) {
  return page.evaluate(() => {
    const list = document.getElementById('guild-list');
    return {
      listHidden: list.classList.contains('hidden'),
      status: document.getElementById('guild-status').textContent,
      button: document.getElementById('refresh-guilds-text').textContent,
      buttonDisabled: document.getElementById('refresh-guilds').disabled,
      rows: [...list.children].map((block) => ({
        label: block.querySelector('label').textContent,
        id: block.querySelector('input').dataset.guildId,
        ticked: block.querySelector('input').checked,
        meta: block.querySelector('.guild-meta').textContent,
      })),
      injected: document.getElementById('injected') !== null,
    };
  });
}

// Sets a slider as a drag does: `input` for each step on the way, `change` on release.
function moveSlider(page, id, value, release = true) {
  return page.evaluate(
    ([sliderId, to, released]) => {
      const slider = document.getElementById(sliderId);
      slider.value = String(to);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      if (released) {
        slider.dispatchEvent(new Event('change', { bubbles: true }));
      }
    },
    [id, value, release]
  );
}

// The line of the break timer, as the settings page writes it before the value.
const GRACE_TEXT = 'Minutes to wait before uploading when you leave a raid';

async function openSettings(harness, ipc) {
  const page = await ipc.open(harness, '/settings.html');
  // Every handler is attached once the page listens; the start then ends with the
  // flavors and, for guild sharing, the guild list.
  await ipc.waitForListener('settings-changed');
  await ipc.settle();
  return page;
}

describe('settings page', () => {
  let harness;
  before(async () => {
    harness = await Harness.start('quillmar-headless');
  });
  after(async () => {
    await harness?.stop();
  });

  test('the page starts with its version, the settings, the flavors and one listener', async () => {
    const ipc = settingsIpc();
    const page = await openSettings(harness, ipc);
    assert.equal(await page.title(), 'Settings - Quillmar');
    assert.equal(await page.textContent('#app-version'), 'v1.5.4');
    assert.deepEqual(
      ipc.commands().map((call) => call.cmd),
      ['plugin:app|version', 'get_settings', 'detect_wow_installations']
    );
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });

  test('a failed version request shows v1.0.0', async () => {
    const ipc = settingsIpc().on('plugin:app|version', () => {
      throw 'no version';
    });
    const page = await openSettings(harness, ipc);
    assert.equal(await page.textContent('#app-version'), 'v1.0.0');
    assert.ok(page.consoleErrors.some((e) => e.startsWith('Failed to get app version:')));
    await page.context().close();
  });

  test('each control sends its key with the value as JSON text', async () => {
    const ipc = settingsIpc().on('select_wow_folder', () => '/games/World of Warcraft');
    const page = await openSettings(harness, ipc);
    const cases = [
      ['auto-upload', () => page.click('label[for="auto-upload"]'), 'autoUploadEnabled', 'false'],
      ['live-analysis', () => page.click('label[for="live-analysis"]'), 'liveAnalysisEnabled', 'true'],
      ['notify-run-complete', () => page.click('label[for="notify-run-complete"]'), 'notifyOnRunComplete', 'false'],
      ['notify-upload-success', () => page.click('label[for="notify-upload-success"]'), 'notifyOnUploadSuccess', 'false'],
      ['notify-upload-failure', () => page.click('label[for="notify-upload-failure"]'), 'notifyOnUploadFailure', 'true'],
      ['minimize-to-tray', () => page.click('label[for="minimize-to-tray"]'), 'minimizeToTray', 'true'],
      ['close-to-tray', () => page.click('label[for="close-to-tray"]'), 'closeToTray', 'false'],
      ['the switch itself', () => page.click('#close-to-tray + .toggle-slider'), 'closeToTray', 'true'],
      ['notifications-enabled', () => page.click('label[for="notifications-enabled"]'), 'notificationsEnabled', 'false'],
      ['launch-startup', () => page.click('label[for="launch-startup"]'), 'launchAtStartup', 'false'],
      ['privacy public', () => page.selectOption('#upload-privacy', 'public'), 'uploadPrivacy', '"public"'],
      ['privacy private', () => page.selectOption('#upload-privacy', 'private'), 'uploadPrivacy', '"private"'],
      ['grace period', () => moveSlider(page, 'raid-grace-period', 45), 'raidGracePeriodMinutes', '45'],
      ['grace period zero', () => moveSlider(page, 'raid-grace-period', 0), 'raidGracePeriodMinutes', '0'],
      ['opacity', () => moveSlider(page, 'overlay-opacity', 57), 'overlayOpacity', '0.57'],
      ['opacity full', () => moveSlider(page, 'overlay-opacity', 100), 'overlayOpacity', '1'],
      ['browse', () => page.click('#browse-wow'), 'wowDirectory', '"/games/World of Warcraft"'],
      ['reset', () => page.click('#reset-wow'), 'wowDirectory', 'null'],
    ];
    for (const [name, act, key, value] of cases) {
      const sent = ipc.argsOf('update_setting').length;
      await act();
      const calls = await ipc.waitForCalls('update_setting', sent + 1);
      assert.deepEqual(calls.slice(sent), [{ key, value }], name);
    }
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });

  test('a settings object fills every control', async () => {
    const ipc = settingsIpc();
    const page = await openSettings(harness, ipc);
    const allOn = Object.fromEntries(SWITCH_IDS.map((id) => [id, true]));
    const cases = [
      [
        'the defaults',
        DEFAULTS,
        {
          switches: {
            'auto-upload': true,
            'live-analysis': false,
            'launch-startup': true,
            'notifications-enabled': true,
            'notify-run-complete': true,
            'notify-upload-success': true,
            'notify-upload-failure': false,
            'minimize-to-tray': false,
            'close-to-tray': true,
          },
          disabled: [],
          dimmedRows: [],
          privacy: 'private',
          guildRowHidden: true,
          grace: '30',
          graceText: '30 min',
          graceLine: `${GRACE_TEXT} 30 min`,
          path: 'Auto-detect (default)',
          pathTitle: null,
          opacity: '40',
          opacityText: '40%',
        },
      ],
      [
        'a chosen folder, guild sharing, notifications off',
        {
          ...DEFAULTS,
          ...Object.fromEntries(
            ['autoUploadEnabled', 'liveAnalysisEnabled', 'launchAtStartup', 'notifyOnRunComplete',
              'notifyOnUploadSuccess', 'notifyOnUploadFailure', 'minimizeToTray', 'closeToTray']
              .map((key) => [key, true])
          ),
          notificationsEnabled: false,
          uploadPrivacy: 'guild',
          raidGracePeriodMinutes: 120,
          wowDirectory: 'C:\\Games\\World of Warcraft\\_retail_',
          overlayOpacity: 0.557,
        },
        {
          switches: { ...allOn, 'notifications-enabled': false },
          disabled: ['notify-run-complete', 'notify-upload-success', 'notify-upload-failure'],
          dimmedRows: ['notify-run-complete', 'notify-upload-success', 'notify-upload-failure'],
          privacy: 'guild',
          guildRowHidden: false,
          grace: '120',
          graceText: '120 min',
          graceLine: `${GRACE_TEXT} 120 min`,
          path: 'C:\\Games\\World of Warcraft\\_retail_',
          pathTitle: 'C:\\Games\\World of Warcraft\\_retail_',
          opacity: '56',
          opacityText: '56%',
        },
      ],
      [
        'an empty folder, no timer, an opacity below the slider',
        (() => {
          const settings = { ...DEFAULTS, wowDirectory: '', overlayOpacity: 0.05, uploadPrivacy: 'public' };
          delete settings.raidGracePeriodMinutes;
          return settings;
        })(),
        {
          switches: {
            'auto-upload': true,
            'live-analysis': false,
            'launch-startup': true,
            'notifications-enabled': true,
            'notify-run-complete': true,
            'notify-upload-success': true,
            'notify-upload-failure': false,
            'minimize-to-tray': false,
            'close-to-tray': true,
          },
          disabled: [],
          dimmedRows: [],
          privacy: 'public',
          guildRowHidden: true,
          grace: '30',
          graceText: '30 min',
          graceLine: `${GRACE_TEXT} 30 min`,
          path: 'Auto-detect (default)',
          pathTitle: null,
          opacity: '10',
          opacityText: '5%',
        },
      ],
      ['a null timer and half a percent', { ...DEFAULTS, raidGracePeriodMinutes: null, overlayOpacity: 0.145 },
        null],
    ];
    for (const [name, settings, expected] of cases) {
      await ipc.emit('settings-changed', settings);
      const controls = await readControls(page);
      if (expected) {
        assert.deepEqual(controls, expected, name);
      } else {
        assert.deepEqual(
          [controls.grace, controls.graceText, controls.opacity, controls.opacityText],
          ['30', '30 min', '15', '15%'],
          name
        );
      }
    }
    // The dimmed rows take no pointer input and show at half opacity.
    await ipc.emit('settings-changed', { ...DEFAULTS, notificationsEnabled: false });
    assert.deepEqual(
      await page.evaluate(() => {
        const row = document.getElementById('notify-run-complete').closest('.setting-item');
        return [getComputedStyle(row).opacity, getComputedStyle(row).pointerEvents];
      }),
      ['0.5', 'none']
    );
    // Switching notifications on enables the three again at once.
    await page.click('label[for="notifications-enabled"]');
    await ipc.waitForCalls('update_setting', 1);
    await page.waitForFunction(() => !document.getElementById('notify-run-complete').disabled);
    assert.deepEqual((await readControls(page)).dimmedRows, []);
    // The list and the flavors line are not touched by a settings object.
    assert.equal(ipc.argsOf('get_my_guilds').length, 0);
    await page.context().close();
  });

  test('nothing is sent before the start has attached the handlers', async () => {
    const held = deferred();
    const ipc = settingsIpc().on('get_settings', () => held.promise);
    const page = await ipc.open(harness, '/settings.html');
    await ipc.waitForCalls('get_settings');
    await page.click('label[for="auto-upload"]');
    await moveSlider(page, 'overlay-opacity', 80);
    await page.evaluate(() => window.__QUILLMAR__.core.invoke('plugin:app|version'));
    assert.equal(ipc.argsOf('update_setting').length, 0);
    assert.equal(ipc.argsOf('update_overlay_opacity').length, 0);
    held.resolve(structuredClone(DEFAULTS));
    await ipc.waitForListener('settings-changed');
    // The settings then overwrite what was clicked.
    assert.equal((await readControls(page)).switches['auto-upload'], true);
    await page.context().close();
  });

  test('a change made while the guild list loads is sent', async () => {
    const held = deferred();
    const ipc = settingsIpc({ ...DEFAULTS, uploadPrivacy: 'guild', sharedGuildIds: ['g-1'] })
      .on('get_my_guilds', () => held.promise);
    const page = await ipc.open(harness, '/settings.html');
    await ipc.waitForCalls('get_my_guilds');
    await page.click('label[for="auto-upload"]');
    await moveSlider(page, 'raid-grace-period', 45);
    assert.deepEqual(await ipc.waitForCalls('update_setting', 2), [
      { key: 'autoUploadEnabled', value: 'false' },
      { key: 'raidGracePeriodMinutes', value: '45' },
    ]);
    // What the native side saved meanwhile fills the controls; the list then comes.
    await ipc.waitForListener('settings-changed');
    await ipc.emit('settings-changed', {
      ...DEFAULTS, uploadPrivacy: 'guild', sharedGuildIds: ['g-3'], autoUploadEnabled: false,
    });
    held.resolve(structuredClone(GUILDS));
    await page.waitForFunction(() => document.getElementById('guild-list').children.length === 3);
    assert.deepEqual(
      (await readGuilds(page)).rows.map((row) => row.ticked),
      [false, false, true]
    );
    assert.equal((await readControls(page)).switches['auto-upload'], false);
    await page.context().close();
  });

  test('guild names wrap inside their column; the boxes keep their size', async () => {
    const cases = [
      ['words', 'The Exceedingly Long-Named Brotherhood of the Eternal Midnight Raiders'],
      ['one unbroken word', 'W'.repeat(24)],
    ];
    for (const [name, guildName] of cases) {
      const long = { ...GUILDS[0], guildId: 'g-long', guildName };
      const ipc = settingsIpc({ ...DEFAULTS, uploadPrivacy: 'guild' })
        .on('get_my_guilds', () => [long, GUILDS[2]]);
      const page = await openSettings(harness, ipc);
      await page.setViewportSize({ width: 400, height: 580 });
      const layout = await page.evaluate(() => {
        const column = document.querySelector('#guild-sharing-item .setting-info').getBoundingClientRect();
        const refresh = document.getElementById('refresh-guilds').getBoundingClientRect();
        const rows = [...document.querySelectorAll('#guild-list label')].map((label) => {
          const box = label.querySelector('input').getBoundingClientRect();
          const content = document.createRange();
          content.selectNodeContents(label);
          return {
            lines: Math.round(label.getBoundingClientRect().height / 13),
            size: [box.width, box.height],
            right: content.getBoundingClientRect().right,
          };
        });
        return { columnRight: column.right, refreshLeft: refresh.left, rows };
      });
      const described = `${name}: ${JSON.stringify(layout)}`;
      assert.ok(layout.rows[0].lines > layout.rows[1].lines, described);
      assert.deepEqual(layout.rows.map((row) => row.size), [[16, 16], [16, 16]], described);
      for (const row of layout.rows) {
        assert.ok(row.right <= layout.columnRight && row.right <= layout.refreshLeft, described);
      }
      await page.context().close();
    }
  });

  test('without settings at start the markup stays until the first saved change', async () => {
    const ipc = settingsIpc().on('get_settings', () => {
      throw 'settings unavailable';
    });
    const page = await openSettings(harness, ipc);
    const markup = await readControls(page);
    assert.deepEqual(
      [markup.privacy, markup.guildRowHidden, markup.grace, markup.opacity, markup.path],
      ['private', true, '30', '40', 'Auto-detect (default)']
    );
    assert.ok(Object.values(markup.switches).every((on) => on === false));
    assert.ok(page.consoleErrors.some((e) => e.startsWith('Failed to load settings:')));
    // The handlers are attached all the same.
    await page.click('label[for="minimize-to-tray"]');
    assert.deepEqual(await ipc.waitForCalls('update_setting'), [
      { key: 'minimizeToTray', value: 'true' },
    ]);
    await ipc.emit('settings-changed', { ...DEFAULTS, minimizeToTray: true });
    const filled = await readControls(page);
    assert.equal(filled.switches['auto-upload'], true);
    assert.equal(filled.switches['minimize-to-tray'], true);
    await page.context().close();
  });

  test('a refused change reloads the settings that the native side holds', async () => {
    const ipc = settingsIpc().on('update_setting', ({ key }) => {
      throw `${key} must be a boolean`;
    });
    const page = await openSettings(harness, ipc);
    await page.click('label[for="auto-upload"]');
    await ipc.waitForCalls('get_settings', 2);
    await page.waitForFunction(() => document.getElementById('auto-upload').checked);
    assert.ok(
      page.consoleErrors.some((e) =>
        e.startsWith('Failed to update setting autoUploadEnabled: autoUploadEnabled must be a boolean')
      )
    );
    await page.context().close();
  });

  test('the opacity slider previews each step and saves on release', async () => {
    const ipc = settingsIpc().on('update_overlay_opacity', () => {
      throw 'preview failed';
    });
    const page = await openSettings(harness, ipc);
    for (const value of [41, 55, 75]) {
      await moveSlider(page, 'overlay-opacity', value, false);
    }
    assert.deepEqual(await ipc.waitForCalls('update_overlay_opacity', 3), [
      { opacity: 0.41 },
      { opacity: 0.55 },
      { opacity: 0.75 },
    ]);
    assert.equal(await page.textContent('#opacity-value'), '75%');
    assert.equal(ipc.argsOf('update_setting').length, 0);
    await moveSlider(page, 'overlay-opacity', 75);
    assert.deepEqual(await ipc.waitForCalls('update_setting'), [
      { key: 'overlayOpacity', value: '0.75' },
    ]);
    // The timer's line follows the slider; only the release saves.
    await moveSlider(page, 'raid-grace-period', 12, false);
    assert.equal(await page.textContent('#grace-period-value'), '12 min');
    assert.equal(ipc.argsOf('update_setting').length, 1);
    // A failed preview is not reported.
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });

  test('the launch switch flips back when start with the session fails', async () => {
    const cases = [
      ['turned on', { ...DEFAULTS, launchAtStartup: false }, true],
      ['turned off', DEFAULTS, false],
    ];
    for (const [name, settings, enabled] of cases) {
      const ipc = settingsIpc(settings).on('set_autostart', () => {
        throw 'Failed to add to startup: denied';
      });
      const page = await openSettings(harness, ipc);
      await page.click('label[for="launch-startup"]');
      await ipc.waitForCalls('set_autostart');
      assert.deepEqual(
        ipc.commands().slice(-2),
        [
          { cmd: 'update_setting', args: { key: 'launchAtStartup', value: String(enabled) } },
          { cmd: 'set_autostart', args: { enabled } },
        ],
        name
      );
      await page.waitForFunction(
        (was) => document.getElementById('launch-startup').checked === was,
        !enabled
      );
      assert.ok(page.consoleErrors.some((e) => e.startsWith('Failed to set autostart:')), name);
      await page.context().close();
    }
    // When it succeeds the switch keeps its state.
    const ipc = settingsIpc();
    const page = await openSettings(harness, ipc);
    await page.click('label[for="launch-startup"]');
    assert.deepEqual(await ipc.waitForCalls('set_autostart'), [{ enabled: false }]);
    assert.equal(await page.isChecked('#launch-startup'), false);
    await page.context().close();
  });

  test('the folder buttons and the flavors line', async () => {
    const answers = [null, '', '/games/wow'];
    const ipc = settingsIpc()
      .on('select_wow_folder', () => answers.shift())
      .on('detect_wow_installations', () => [
        { basePath: 'C:\\A', flavor: 'retail', logsDir: 'C:\\A\\_retail_\\Logs' },
        { basePath: 'C:\\A', flavor: 'classic_era', logsDir: 'C:\\A\\_classic_era_\\Logs' },
        { basePath: 'D:\\B', flavor: 'retail', logsDir: 'D:\\B\\_retail_\\Logs' },
        { basePath: 'D:\\B', flavor: 'classic', logsDir: 'D:\\B\\_classic_\\Logs' },
      ]);
    const page = await openSettings(harness, ipc);
    const flavors = () =>
      page.evaluate(() => {
        const line = document.getElementById('detected-flavors');
        return [line.textContent, line.classList.contains('hidden')];
      });
    assert.deepEqual(await flavors(), ['Found: Retail, Classic Era, Classic', false]);

    // A cancelled picker (null, or an empty text) sends nothing and changes nothing.
    for (let n = 1; n <= 2; n++) {
      await page.click('#browse-wow');
      await ipc.waitForCalls('select_wow_folder', n);
    }
    await ipc.settle();
    assert.equal(ipc.argsOf('update_setting').length, 0);
    assert.equal(ipc.argsOf('detect_wow_installations').length, 1);

    await page.click('#browse-wow');
    await ipc.waitForCalls('detect_wow_installations', 2);
    let controls = await readControls(page);
    assert.deepEqual([controls.path, controls.pathTitle], ['/games/wow', '/games/wow']);

    await page.click('#reset-wow');
    await ipc.waitForCalls('detect_wow_installations', 3);
    controls = await readControls(page);
    assert.deepEqual([controls.path, controls.pathTitle], ['Auto-detect (default)', null]);
    assert.deepEqual(ipc.argsOf('update_setting'), [
      { key: 'wowDirectory', value: '"/games/wow"' },
      { key: 'wowDirectory', value: 'null' },
    ]);

    // No installation empties and hides the line; so does a failure.
    ipc.on('detect_wow_installations', () => []);
    await page.click('#reset-wow');
    await ipc.waitForCalls('detect_wow_installations', 4);
    await page.waitForFunction(() => document.getElementById('detected-flavors').textContent === '');
    assert.deepEqual(await flavors(), ['', true]);
    ipc.on('detect_wow_installations', () => {
      throw 'no drives';
    });
    ipc.on('select_wow_folder', () => {
      throw 'picker broke';
    });
    await page.click('#browse-wow');
    await ipc.waitForCalls('select_wow_folder', 4);
    await ipc.settle();
    assert.equal(ipc.argsOf('update_setting').length, 3);
    assert.ok(page.consoleErrors.some((e) => e.startsWith('Failed to select WoW folder: picker broke')));
    await page.context().close();

    // A detection failure at start is logged and leaves the line hidden.
    const failing = settingsIpc().on('detect_wow_installations', () => {
      throw 'no drives';
    });
    const second = await openSettings(harness, failing);
    assert.deepEqual(
      await second.evaluate(() => document.getElementById('detected-flavors').classList.contains('hidden')),
      true
    );
    assert.ok(second.consoleErrors.some((e) => e.startsWith('Failed to detect flavors: no drives')));
    await second.context().close();
  });

  test('a folder that is not saved is not shown as chosen', async () => {
    const ipc = settingsIpc()
      .on('select_wow_folder', () => '/games/elsewhere')
      .on('update_setting', () => {
        throw 'disk full';
      });
    const page = await openSettings(harness, ipc);
    await page.click('#browse-wow');
    await ipc.waitForCalls('get_settings', 2);
    await ipc.settle();
    assert.equal(await page.textContent('#wow-path-display'), 'Auto-detect (default)');
    assert.equal(ipc.argsOf('detect_wow_installations').length, 1);
    await page.context().close();
  });

  test('the guild picker: list, ticks and what a tick sends', async () => {
    const ipc = settingsIpc({ ...DEFAULTS, uploadPrivacy: 'guild', sharedGuildIds: ['g-3', 'g-1'] });
    const page = await openSettings(harness, ipc);
    // Loaded during the start, before the handlers.
    assert.equal(ipc.argsOf('get_my_guilds').length, 1);
    assert.deepEqual(await readGuilds(page), {
      listHidden: false,
      status: '',
      button: 'Refresh',
      buttonDisabled: false,
      rows: [
        { label: ' Night Watch', id: 'g-1', ticked: true, meta: 'EU-argent-dawn (Ann, Bob)' },
        { label: ' <img src=x id=injected>', id: 'g-2', ticked: false, meta: 'US-stormrage ()' },
        { label: ' Third', id: 'g-3', ticked: true, meta: 'KR-azshara (Cid)' },
      ],
      injected: false,
    });
    const tick = async (id, expected) => {
      const sent = ipc.argsOf('update_setting').length;
      await page.click(`#guild-list input[data-guild-id="${id}"]`);
      const calls = await ipc.waitForCalls('update_setting', sent + 1);
      assert.deepEqual(calls.at(-1), { key: 'sharedGuildIds', value: expected });
    };
    // The ids of every ticked box, in list order.
    await tick('g-2', '["g-1","g-2","g-3"]');
    await tick('g-1', '["g-2","g-3"]');
    await tick('g-3', '["g-2"]');
    await tick('g-2', '[]');
    // Clicking a guild's name ticks it too.
    const sent = ipc.argsOf('update_setting').length;
    await page.click('#guild-list label >> text=Third');
    assert.deepEqual((await ipc.waitForCalls('update_setting', sent + 1)).at(-1), {
      key: 'sharedGuildIds',
      value: '["g-3"]',
    });
    await page.context().close();
  });

  test('the guild picker states while loading and after each answer', async () => {
    const cases = [
      ['not signed in', () => { throw 'Not authenticated'; }, 'Log in to see your guilds'],
      ['a 401', () => { throw 'Failed to get guilds: HTTP 401 Unauthorized - expired'; },
        'Log in to see your guilds'],
      ['no sign-in since start', () => { throw 'Failed to get user guilds'; }, 'Could not load guilds'],
      ['a server error', () => { throw 'Failed to get guilds: HTTP 500 Internal Server Error - x'; },
        'Could not load guilds'],
      ['an empty list', () => [], 'No guilds found (link Battle.net characters first)'],
    ];
    for (const [name, answer, status] of cases) {
      const held = deferred();
      const ipc = settingsIpc().on('get_my_guilds', () => held.promise.then(answer));
      const page = await openSettings(harness, ipc);
      await page.selectOption('#upload-privacy', 'guild');
      await ipc.waitForCalls('get_my_guilds');
      await page.waitForFunction(() => document.getElementById('refresh-guilds').disabled);
      let guilds = await readGuilds(page);
      assert.deepEqual([guilds.button, guilds.buttonDisabled], ['Loading...', true], name);
      assert.equal(
        await page.evaluate(() => document.getElementById('guild-sharing-item').classList.contains('hidden')),
        false,
        name
      );
      held.resolve();
      await page.waitForFunction(() => !document.getElementById('refresh-guilds').disabled);
      guilds = await readGuilds(page);
      assert.deepEqual(
        [guilds.status, guilds.listHidden, guilds.button],
        [status, true, 'Refresh'],
        name
      );
      await page.context().close();
    }
  });

  test('the guilds load on the first switch to Guild, again after a failure, and on Refresh', async () => {
    let answers = [() => { throw 'Failed to get user guilds'; }, () => [], () => GUILDS];
    const ipc = settingsIpc().on('get_my_guilds', () => answers.shift()());
    const page = await openSettings(harness, ipc);
    assert.equal(ipc.argsOf('get_my_guilds').length, 0);
    const switchTo = async (value) => {
      const sent = ipc.argsOf('update_setting').length;
      await page.selectOption('#upload-privacy', value);
      await ipc.waitForCalls('update_setting', sent + 1);
      await ipc.settle();
    };
    await switchTo('guild');
    assert.equal(ipc.argsOf('get_my_guilds').length, 1);
    assert.equal((await readGuilds(page)).status, 'Could not load guilds');
    await switchTo('private');
    assert.equal(
      await page.evaluate(() => document.getElementById('guild-sharing-item').classList.contains('hidden')),
      true
    );
    // After a failed load the next switch tries again; an empty answer counts as loaded.
    await switchTo('guild');
    assert.equal(ipc.argsOf('get_my_guilds').length, 2);
    assert.equal((await readGuilds(page)).status, 'No guilds found (link Battle.net characters first)');
    await switchTo('public');
    await switchTo('guild');
    assert.equal(ipc.argsOf('get_my_guilds').length, 2);
    // Only Refresh loads again, and builds the ticks from the settings held.
    await ipc.emit('settings-changed', { ...DEFAULTS, uploadPrivacy: 'guild', sharedGuildIds: ['g-2'] });
    await page.click('#refresh-guilds');
    await ipc.waitForCalls('get_my_guilds', 3);
    await ipc.settle();
    assert.deepEqual(
      (await readGuilds(page)).rows.map((row) => row.ticked),
      [false, true, false]
    );
    // Leaving Guild empties the saved ids; back on Guild the ticks follow the settings.
    await switchTo('private');
    await ipc.emit('settings-changed', { ...DEFAULTS, uploadPrivacy: 'private', sharedGuildIds: [] });
    await switchTo('guild');
    assert.deepEqual(
      (await readGuilds(page)).rows.map((row) => row.ticked),
      [false, false, false]
    );
    assert.equal(ipc.argsOf('get_my_guilds').length, 3);
    answers = [];
    await page.context().close();
  });
});
