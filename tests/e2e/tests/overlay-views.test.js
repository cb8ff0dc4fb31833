// The overlay page against a mock of the native side: views, window sizes, storage,
// sign-in and the controls. Time is Playwright's clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';
import { MockedOverlay } from '../lib/overlay.js';

const SIGNED_IN = { get_auth_state: { value: { is_authenticated: true } } };
const SIGNED_OUT = { get_auth_state: { value: { is_authenticated: false } } };

let harness;
before(async () => {
  harness = await Harness.start('quillmar-headless');
});
after(async () => {
  await harness?.stop();
});

// Opens the overlay, runs `body`, and checks that the page met no policy violation.
async function withOverlay(options, body) {
  const overlay = await MockedOverlay.open(harness, options);
  try {
    await body(overlay);
    assert.deepEqual(await overlay.policyViolations(), []);
  } finally {
    await overlay.close();
  }
}

const hasConsoleError = (overlay, pattern) => overlay.consoleErrors().some((e) => pattern.test(e));

describe('views and window sizes', () => {
  const cases = [
    {
      name: 'first start signed in: the expanded welcome',
      answers: SIGNED_IN,
      storage: {},
      view: 'expanded',
      sizes: [400, 280],
      stored: { expanded: 'true', activityLog: null },
    },
    {
      name: 'stored compact view, signed in',
      answers: SIGNED_IN,
      storage: { 'quillmar-expanded-view': 'false' },
      view: 'compact',
      sizes: [360, 58],
      stored: { expanded: 'false', activityLog: null },
    },
    {
      name: 'a stored text other than "true" counts as false',
      answers: SIGNED_IN,
      storage: { 'quillmar-expanded-view': 'yes' },
      view: 'compact',
      sizes: [360, 58],
      stored: { expanded: 'false', activityLog: null },
    },
    {
      name: 'signed out: the login screen, the view stored before the sign-in check',
      answers: SIGNED_OUT,
      storage: {},
      view: 'login',
      sizes: [360, 132],
      stored: { expanded: 'true', activityLog: null },
    },
    {
      name: 'the sign-in check fails: the login screen',
      answers: { get_auth_state: { error: 'state unavailable' } },
      storage: {},
      view: 'login',
      sizes: [360, 132],
      stored: { expanded: 'true', activityLog: null },
      consoleError: /Auth check failed: state unavailable/,
    },
    {
      name: 'signed out with the activity log stored open: no room for it yet',
      answers: SIGNED_OUT,
      storage: { 'quillmar-activity-log-visible': 'true' },
      view: 'login',
      sizes: [360, 132],
      stored: { expanded: 'true', activityLog: 'true' },
      panel: true,
    },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withOverlay({ answers: c.answers, storage: c.storage }, async (overlay) => {
        assert.equal(await overlay.view(), c.view);
        const sizes = await overlay.sizes();
        assert.ok(sizes.length > 0);
        for (const size of sizes) {
          assert.deepEqual(size, c.sizes);
        }
        assert.deepEqual(await overlay.storage(), c.stored);
        assert.equal(await overlay.hasClass('activity-log-panel', 'visible'), Boolean(c.panel));
        assert.equal(await overlay.hasClass('activity-log-btn', 'active'), Boolean(c.panel));
        if (c.consoleError) {
          assert.ok(hasConsoleError(overlay, c.consoleError), overlay.consoleErrors().join('\n'));
        }
      })
    );
  }

  test('a stored open activity log gets its room with the next size request', () =>
    withOverlay(
      {
        answers: SIGNED_IN,
        storage: { 'quillmar-expanded-view': 'false', 'quillmar-activity-log-visible': 'true' },
      },
      async (overlay) => {
        assert.deepEqual(await overlay.lastSize(), [360, 58]);
        await overlay.poll();
        assert.deepEqual(await overlay.lastSize(), [360, 278]);
      }
    ));

  test('switching views and the activity log from the compact bar', () =>
    withOverlay(
      { answers: SIGNED_IN, storage: { 'quillmar-expanded-view': 'false' } },
      async (overlay) => {
        const steps = [
          ['activity-log-btn', 'compact', [360, 278], { expanded: 'false', activityLog: 'true' }],
          ['activity-log-btn', 'compact', [360, 58], { expanded: 'false', activityLog: 'false' }],
          ['expand-btn', 'expanded', [400, 280], { expanded: 'true', activityLog: 'false' }],
          ['collapse-btn', 'compact', [360, 58], { expanded: 'false', activityLog: 'false' }],
        ];
        for (const [button, view, size, stored] of steps) {
          await overlay.click(button);
          assert.equal(await overlay.view(), view, button);
          assert.deepEqual(await overlay.lastSize(), size, button);
          assert.deepEqual(await overlay.storage(), stored, button);
        }
        // The expanded welcome keeps its size whatever is asked, the log panel open too.
        await overlay.click('activity-log-btn');
        await overlay.click('expand-btn');
        await overlay.poll();
        assert.deepEqual(await overlay.lastSize(), [400, 280]);
        assert.equal(await overlay.hasClass('activity-log-panel', 'visible'), true);
      }
    ));

  test('signed out, the activity log adds its height to the login screen', () =>
    withOverlay({ answers: SIGNED_OUT }, async (overlay) => {
      await overlay.click('activity-log-btn');
      assert.deepEqual(await overlay.lastSize(), [360, 352]);
      await overlay.click('activity-log-btn');
      assert.deepEqual(await overlay.lastSize(), [360, 132]);
    }));

  test('a refused storage write while toggling the log is ignored', () =>
    withOverlay({ answers: SIGNED_OUT }, async (overlay) => {
      await overlay.eval(() => {
        Storage.prototype.setItem = () => {
          throw new Error('storage refused');
        };
      });
      await overlay.click('activity-log-btn');
      assert.equal(await overlay.hasClass('activity-log-panel', 'visible'), true);
      assert.equal(await overlay.toast(), null);
    }));

  test('the overlay at the set opacity while the game runs, full under the pointer', () =>
    withOverlay(
      {
        answers: {
          ...SIGNED_IN,
          is_wow_running: { value: true },
          get_settings: { value: { overlayOpacity: 0.65 } },
        },
        storage: { 'quillmar-expanded-view': 'false' },
      },
      async (overlay) => {
        const opacity = () =>
          overlay.eval(() => ({
            variable: document.documentElement.style.getPropertyValue('--wow-active-opacity'),
            shown: getComputedStyle(document.querySelector('.overlay-container')).opacity,
          }));
        assert.equal(await overlay.eval(() => document.body.classList.contains('wow-active')), true);
        await overlay.waitFor(async () => (await opacity()).shown === '0.65', 'opacity 0.65');
        assert.equal((await opacity()).variable, '0.65');

        await overlay.emit('overlay-opacity-changed', 0.25);
        await overlay.waitFor(async () => (await opacity()).shown === '0.25', 'opacity 0.25');

        // The game stops: full opacity whatever the setting.
        await overlay.emit('wow-stopped');
        await overlay.waitFor(async () => (await opacity()).shown === '1', 'game stopped');
        await overlay.emit('wow-started');
        await overlay.waitFor(async () => (await opacity()).shown === '0.25', 'game started');

        // Under the pointer: full opacity.
        await overlay.page.mouse.move(100, 20);
        await overlay.waitFor(async () => (await opacity()).shown === '1', 'full opacity');
      }
    ));

  test('without the settings the style sheet opacity stays', () =>
    withOverlay(
      { answers: { ...SIGNED_IN, get_settings: { error: 'settings busy' } } },
      async (overlay) => {
        const value = await overlay.eval(() =>
          getComputedStyle(document.documentElement).getPropertyValue('--wow-active-opacity').trim()
        );
        assert.equal(value, '0.4');
        assert.ok(hasConsoleError(overlay, /Failed to load opacity setting: settings busy/));
      }
    ));
});

describe('start-up and sign-in', () => {
  test('start-up order, listeners, version and the first status', () =>
    withOverlay(
      {
        answers: {
          ...SIGNED_IN,
          is_wow_running: { value: true },
          get_watcher_status: { defer: true },
        },
        waitForStart: false,
      },
      async (overlay) => {
        // Signed in while the game runs: the opacity class comes before the first poll.
        await overlay.waitFor(
          async () => (await overlay.calls('get_watcher_status')).length === 1,
          'the first poll'
        );
        assert.equal(await overlay.eval(() => document.body.classList.contains('wow-active')), true);
        assert.deepEqual(await overlay.line(), ['ready', 'Ready', 'Looking for WoW']);
        assert.deepEqual(await overlay.commandNames(), [
          'get_settings',
          'get_auth_state',
          'is_wow_running',
          'auto_start_log_watching',
          'is_wow_running',
          'get_watcher_status',
        ]);
        assert.deepEqual(await overlay.eval(() => window.__overlayMock.listening), [
          'wow-started',
          'wow-stopped',
          'advanced-logging-required',
          'auth-state-changed',
          'overlay-opacity-changed',
          'quillmar-event',
          'watcher-flavor',
          'activity-log',
          'log-inactivity-warning',
          'log-activity-resumed',
        ]);
        assert.equal(await overlay.text('expanded-version'), 'v1.5.4');
        await overlay.settle('get_watcher_status', {
          value: { state: 'idle', isPaused: false, hasAdvancedLogging: false, lastActivitySecs: 1 },
        });
        await overlay.waitFor(
          async () => (await overlay.logLines()).length === 1,
          'the end of start-up'
        );
        const names = await overlay.commandNames();
        assert.ok(names.indexOf('is_dev_mode') > names.indexOf('get_watcher_status'));
        assert.match((await overlay.logLines())[0].text, /^\[[^\]]+\] Quillmar started$/);
      }
    ));

  test('without the version the line stays empty', () =>
    withOverlay(
      { answers: { ...SIGNED_IN, 'plugin:app|version': { error: 'no version' } } },
      async (overlay) => {
        assert.equal(await overlay.text('expanded-version'), '');
        assert.ok(hasConsoleError(overlay, /Failed to get app version: no version/));
      }
    ));

  test('a failed start-up step ends the start-up with a toast', () =>
    withOverlay(
      { answers: { ...SIGNED_IN, is_dev_mode: { error: 'dev mode unknown' } }, waitForStart: false },
      async (overlay) => {
        await overlay.waitFor(async () => (await overlay.toast()) !== null, 'the toast');
        assert.equal(await overlay.toast(), 'Connection error: dev mode unknown');
        assert.deepEqual(await overlay.logLines(), []);
        assert.ok(hasConsoleError(overlay, /Unhandled promise rejection: dev mode unknown/));
      }
    ));

  test('the login button waits for the browser and comes back when it cannot open', () =>
    withOverlay({ answers: { ...SIGNED_OUT, authenticate: { defer: true } } }, async (overlay) => {
      const button = () =>
        overlay.eval(() => {
          const b = document.getElementById('login-btn');
          return [b.textContent, b.disabled];
        });
      assert.deepEqual(await button(), ['Login with Battle.net', false]);
      await overlay.click('login-btn');
      assert.deepEqual(await button(), ['Opening browser...', true]);
      // However long the sign-in takes, the page keeps waiting.
      await overlay.tick(10 * 60 * 1000);
      assert.deepEqual(await button(), ['Opening browser...', true]);
      assert.equal((await overlay.calls('authenticate')).length, 1);

      await overlay.settle('authenticate', { value: false });
      await overlay.settled();
      assert.deepEqual(await button(), ['Login with Battle.net', false]);
      assert.equal(await overlay.view(), 'login');

      await overlay.click('login-btn');
      await overlay.settle('authenticate', { error: 'Authentication failed: access_denied' });
      await overlay.settled();
      assert.deepEqual(await button(), ['Login with Battle.net', false]);
      assert.equal(await overlay.view(), 'login');
      assert.ok(hasConsoleError(overlay, /Login failed: Authentication failed: access_denied/));
      assert.equal(await overlay.toast(), null);
    }));

  test('a sign-in from the page opens the expanded welcome and starts watching', () =>
    withOverlay(
      {
        answers: {
          ...SIGNED_OUT,
          is_wow_running: { value: true },
          auto_start_log_watching: { defer: true },
        },
        storage: { 'quillmar-expanded-view': 'false' },
      },
      async (overlay) => {
        // Paused while signed out; a sign-in through the page clears it.
        await overlay.click('pause-btn');
        await overlay.settled();
        assert.equal(await overlay.hasClass('pause-btn', 'paused'), true);
        await overlay.click('login-btn');
        await overlay.waitFor(
          async () => (await overlay.calls('auto_start_log_watching')).length === 1,
          'log watching'
        );
        assert.equal(await overlay.view(), 'expanded');
        assert.deepEqual(await overlay.storage(), { expanded: 'true', activityLog: null });
        assert.deepEqual(await overlay.lastSize(), [400, 280]);
        assert.equal((await overlay.status()).expanded, 'Logged In - Looking for WoW');
        assert.equal(await overlay.hasClass('pause-btn', 'paused'), false);
        assert.equal(await overlay.text('expanded-pause-btn'), '⏸ Pause');
        assert.equal(await overlay.eval(() => document.body.classList.contains('wow-active')), true);

        await overlay.settle('auto_start_log_watching', {
          value: { flavor: 'classic', logPath: '/games/wow/_classic_/Logs/WoWCombatLog.txt' },
        });
        await overlay.settled();
        assert.equal((await overlay.status()).expanded, 'Ready - Waiting for instance');
        assert.equal(await overlay.flavorBadge(), 'Classic');
        const names = await overlay.commandNames();
        assert.deepEqual(names.slice(names.indexOf('authenticate')), [
          'authenticate',
          'is_wow_running',
          'auto_start_log_watching',
        ]);
      }
    ));

  test('starting log watching: found, not found, failed', async () => {
    const cases = [
      [{ value: { flavor: 'retail', logPath: '/wow/Logs/WoWCombatLog.txt' } }, 'Waiting for instance'],
      [{ value: null }, 'Looking for WoW'],
      [{ error: 'Log file not found: /wow/Logs/WoWCombatLog.txt' }, 'Waiting for WoW'],
    ];
    for (const [answer, secondary] of cases) {
      await withOverlay(
        {
          answers: { ...SIGNED_IN, auto_start_log_watching: answer, get_watcher_status: { never: true } },
          storage: { 'quillmar-expanded-view': 'false' },
          waitForStart: false,
        },
        async (overlay) => {
          await overlay.waitFor(
            async () => (await overlay.calls('get_watcher_status')).length === 1,
            'the first poll'
          );
          assert.deepEqual(await overlay.line(), ['ready', 'Ready', secondary]);
          if (answer.error) {
            assert.ok(hasConsoleError(overlay, /Failed to start log watching: Log file not found/));
          }
        }
      );
    }
  });

  test('sign-in and sign-out from the tray', () =>
    withOverlay(
      { answers: SIGNED_OUT, storage: { 'quillmar-expanded-view': 'false' } },
      async (overlay) => {
        await overlay.emit('auth-state-changed', false);
        assert.equal(await overlay.view(), 'login');

        await overlay.emit('auth-state-changed', true);
        await overlay.settled();
        // The tray's sign-in opens the stored view.
        assert.equal(await overlay.view(), 'compact');
        assert.deepEqual(await overlay.lastSize(), [360, 58]);
        assert.deepEqual(await overlay.line(), ['ready', 'Ready', 'Looking for WoW']);
        assert.equal((await overlay.calls('auto_start_log_watching')).length, 1);

        await overlay.emit('auth-state-changed', true);
        await overlay.settled();
        assert.equal((await overlay.calls('auto_start_log_watching')).length, 1);

        await overlay.answer('get_watcher_status', {
          value: {
            state: 'raid', isPaused: false, hasAdvancedLogging: true, lastActivitySecs: 1,
            zoneName: 'Nerub-ar Palace', currentEncounter: null, lineCount: 40, isDungeon: false,
          },
        });
        await overlay.poll();
        assert.equal(await overlay.linesBadge(), '40');

        await overlay.emit('auth-state-changed', false);
        assert.equal(await overlay.view(), 'login');
        assert.deepEqual(await overlay.lastSize(), [360, 132]);
        assert.equal(await overlay.linesBadge(), null);
        assert.deepEqual(
          await overlay.eval(() => {
            const b = document.getElementById('login-btn');
            return [b.textContent, b.disabled];
          }),
          ['Login with Battle.net', false]
        );
        // Signed out, the poll calls nothing.
        await overlay.clearCalls();
        await overlay.tick(6000);
        assert.deepEqual(await overlay.calls(), []);
      }
    ));

  test('the game starting and stopping', () =>
    withOverlay({ answers: SIGNED_OUT }, async (overlay) => {
      const before = await overlay.status();
      await overlay.clearCalls();
      await overlay.emit('wow-started');
      await overlay.settled();
      assert.equal(await overlay.eval(() => document.body.classList.contains('wow-active')), true);
      assert.deepEqual(await overlay.status(), before);
      assert.deepEqual(await overlay.calls(), []);

      await overlay.emit('auth-state-changed', true);
      await overlay.settled();
      await overlay.answer('auto_start_log_watching', { defer: true });
      await overlay.emit('wow-started');
      assert.deepEqual(await overlay.line(), ['ready', 'WoW Detected', 'Finding combat log...']);
      await overlay.settle('auto_start_log_watching', { value: null });
      await overlay.settled();
      assert.deepEqual(await overlay.line(), ['ready', 'Ready', 'Looking for WoW']);

      await overlay.emit('wow-stopped');
      assert.equal(await overlay.eval(() => document.body.classList.contains('wow-active')), false);
      assert.deepEqual(await overlay.line(), ['idle', 'Waiting', '']);
      assert.equal((await overlay.status()).expanded, 'Waiting');
    }));

  test('the buttons that leave the page', () =>
    withOverlay(
      {
        answers: { ...SIGNED_IN, open_upload_window: { error: 'no display' } },
      },
      async (overlay) => {
        for (const id of ['close-btn', 'login-close-btn', 'expanded-close-btn']) {
          await overlay.click(id);
        }
        for (const id of ['settings-btn', 'expanded-settings-btn', 'upload-btn', 'expanded-upload-btn']) {
          await overlay.click(id);
        }
        await overlay.settled();
        assert.equal((await overlay.calls('plugin:window|hide')).length, 3);
        assert.equal((await overlay.calls('open_settings_window')).length, 2);
        assert.equal((await overlay.calls('open_upload_window')).length, 2);
        assert.ok(hasConsoleError(overlay, /Failed to open upload window: no display/));
        assert.equal(await overlay.toast(), null);
      }
    ));

  test('drag regions move the window; buttons do not', () =>
    withOverlay(
      {
        answers: {
          ...SIGNED_IN,
          get_watcher_status: {
            value: {
              state: 'mythic_plus', isPaused: false, hasAdvancedLogging: true, lastActivitySecs: 0,
              dungeonName: 'The Stonevault', keyLevel: 9, lineCount: 12,
            },
          },
        },
        storage: { 'quillmar-expanded-view': 'false' },
      },
      async (overlay) => {
        const regions = await overlay.eval(() =>
          [...document.querySelectorAll('[data-quillmar-drag-region]')].map(
            (e) => e.id || e.getAttribute('class')
          )
        );
        assert.deepEqual(regions, [
          'status-bar', 'logo', 'status-info', 'status-primary', 'status-dot', 'status-text',
          'flavor-badge', 'status-secondary', 'lines-badge', 'icon', 'lines-count',
          'login-header', 'login-logo', 'login-title',
          'expanded-header', 'expanded-logo', 'expanded-title-block', 'expanded-title',
          'expanded-version',
        ]);
        await overlay.clearCalls();
        for (const selector of ['#status-text', '#lines-badge svg', '.logo']) {
          await overlay.page.click(selector);
        }
        for (const selector of ['#activity-log-btn', '#activity-log-btn']) {
          await overlay.page.click(selector);
        }
        assert.equal((await overlay.calls('plugin:window|start_dragging')).length, 3);
      }
    ));
});

describe('pausing uploads', () => {
  test('pause and resume from both buttons, and a failure', () =>
    withOverlay({ answers: SIGNED_IN }, async (overlay) => {
      const buttons = () =>
        overlay.eval(() => {
          const $ = (id) => document.getElementById(id);
          return {
            paused: $('pause-btn').classList.contains('paused'),
            title: $('pause-btn').title,
            pause: $('pause-icon').style.display,
            play: $('play-icon').style.display,
            expanded: $('expanded-pause-btn').textContent,
            expandedTitle: $('expanded-pause-btn').title,
            expandedPaused: $('expanded-pause-btn').classList.contains('paused'),
          };
        });
      assert.deepEqual(await buttons(), {
        paused: false, title: 'Pause uploads', pause: '', play: 'none',
        expanded: '⏸ Pause', expandedTitle: 'Pause uploads', expandedPaused: false,
      });
      await overlay.click('expanded-pause-btn');
      await overlay.settled();
      assert.deepEqual(await buttons(), {
        paused: true, title: 'Resume uploads', pause: 'none', play: 'block',
        expanded: '▶ Resume', expandedTitle: 'Resume uploads', expandedPaused: true,
      });
      assert.deepEqual(await overlay.line(), ['idle', 'Paused', 'Uploads paused']);
      assert.equal((await overlay.calls('pause_uploads')).length, 1);

      await overlay.answer('resume_uploads', { error: 'watcher busy' });
      await overlay.click('pause-btn');
      await overlay.settled();
      assert.equal((await buttons()).paused, true);
      assert.ok(hasConsoleError(overlay, /Failed to resume uploads: watcher busy/));

      await overlay.answer('resume_uploads', { value: null });
      await overlay.click('pause-btn');
      await overlay.settled();
      assert.deepEqual(await buttons(), {
        paused: false, title: 'Pause uploads', pause: 'block', play: 'none',
        expanded: '⏸ Pause', expandedTitle: 'Pause uploads', expandedPaused: false,
      });
      assert.deepEqual(await overlay.line(), ['ready', 'Resumed', 'Waiting for instance']);

      await overlay.answer('pause_uploads', { error: 'watcher busy' });
      await overlay.click('pause-btn');
      await overlay.settled();
      assert.equal((await buttons()).paused, false);
      assert.ok(hasConsoleError(overlay, /Failed to pause uploads: watcher busy/));
    }));
});
