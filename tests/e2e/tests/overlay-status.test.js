// The overlay page against a mock of the native side: the watcher's status, session
// events, notices and the activity log. Time is Playwright's clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';
import { IDLE_STATUS, MockedOverlay } from '../lib/overlay.js';

const SIGNED_IN = { get_auth_state: { value: { is_authenticated: true } } };
const SIGNED_OUT = { get_auth_state: { value: { is_authenticated: false } } };
const COMPACT = { 'quillmar-expanded-view': 'false' };

const RAID = {
  state: 'raid',
  isPaused: false,
  hasAdvancedLogging: true,
  lastActivitySecs: 2,
  zoneName: 'Nerub-ar Palace',
  currentEncounter: 'Ulgrax the Devourer',
  lineCount: 1250,
  isDungeon: false,
};
const KEY = {
  state: 'mythic_plus',
  isPaused: false,
  hasAdvancedLogging: true,
  lastActivitySecs: 0,
  dungeonName: 'Ara-Kara, City of Echoes',
  keyLevel: 12,
  lineCount: 999,
};
const PAUSED_RAID = {
  state: 'paused_raid',
  isPaused: false,
  hasAdvancedLogging: true,
  lastActivitySecs: 40,
  zoneName: 'Nerub-ar Palace',
  lineCount: 1000,
  isDungeon: false,
  remainingMs: 0,
};
const idle = (fields) => ({ ...IDLE_STATUS, ...fields });

let harness;
before(async () => {
  harness = await Harness.start('quillmar-headless');
});
after(async () => {
  await harness?.stop();
});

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

// Answers the next poll with `status` (and whether the game runs) and runs it.
async function pollWith(overlay, status, running = true) {
  await overlay.answer('is_wow_running', { value: running });
  await overlay.answer('get_watcher_status', { value: status });
  await overlay.poll();
}

describe('the watcher status', () => {
  test('each answer to its display', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      // [name, status, game running, line, lines badge, pause button paused]
      const cases = [
        ['paused over a raid', { ...RAID, isPaused: true }, true, ['idle', 'Paused', 'Uploads off'], null, true],
        ['Mythic+', KEY, true, ['streaming', 'Streaming', 'Ara-Kara, City of Echoes +12'], '999', false],
        ['raid in an encounter', RAID, true,
          ['streaming', 'Streaming', 'Nerub-ar Palace - Ulgrax the Devourer'], '1.3K', false],
        ['raid between encounters', { ...RAID, currentEncounter: null, lineCount: 1000 }, true,
          ['streaming', 'Streaming', 'Nerub-ar Palace'], '1.0K', false],
        ['grace period over', PAUSED_RAID, true,
          ['idle', 'Raid Paused', 'Nerub-ar Palace - Uploading soon...'], '1.0K', false],
        ['1 ms left', { ...PAUSED_RAID, remainingMs: 1 }, true,
          ['idle', 'Raid Paused', 'Nerub-ar Palace - 1m remaining'], '1.0K', false],
        ['a minute left', { ...PAUSED_RAID, remainingMs: 60000 }, true,
          ['idle', 'Raid Paused', 'Nerub-ar Palace - 1m remaining'], '1.0K', false],
        ['a minute and 1 ms left', { ...PAUSED_RAID, remainingMs: 60001, lineCount: 2 }, true,
          ['idle', 'Raid Paused', 'Nerub-ar Palace - 2m remaining'], '2', false],
        ['a paused dungeon', { ...PAUSED_RAID, isDungeon: true, zoneName: 'The Dawnbreaker' }, true,
          ['idle', 'Dungeon Paused', 'The Dawnbreaker - Uploading soon...'], '1.0K', false],
        ['idle, the game not running', idle({ lastActivitySecs: 301 }), false,
          ['idle', 'Waiting', 'Waiting for WoW'], null, false],
        ['idle, no activity for 301 s', idle({ lastActivitySecs: 301 }), true,
          ['warning', 'No Activity', 'Run /combatlog in WoW'], null, false],
        ['idle, 300 s is not stale', idle({ lastActivitySecs: 300 }), true,
          ['ready', 'Logging', 'Waiting for instance'], null, false],
        ['idle without advanced logging', idle({ hasAdvancedLogging: false }), true,
          ['ready', 'Ready', 'Watching log'], null, false],
      ];
      for (const [name, status, running, line, badge, paused] of cases) {
        await overlay.clearCalls();
        await pollWith(overlay, status, running);
        assert.deepEqual(await overlay.line(), line, name);
        assert.equal(await overlay.linesBadge(), badge, name);
        assert.equal(await overlay.hasClass('pause-btn', 'paused'), paused, name);
        assert.equal(
          await overlay.eval(() => document.body.classList.contains('wow-active')),
          running,
          name
        );
        assert.equal(await overlay.view(), 'compact', name);
        assert.deepEqual(await overlay.sizes(), [[360, 58]], name);
        // The expanded box mirrors the line.
        const shown = await overlay.status();
        assert.equal(shown.expanded, `${line[1]} - ${line[2]}`, name);
        assert.equal(shown.expandedDot, `expanded-status-dot ${line[0]}`, name);
      }
    }));

  test('short numbers on the lines badge', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      const cases = [
        [1, '1'], [999, '999'], [1000, '1.0K'], [1049, '1.0K'], [1050, '1.1K'], [1150, '1.2K'],
        [1250, '1.3K'], [999999, '1000.0K'], [1000000, '1.0M'], [1049999, '1.0M'],
        [1250000, '1.3M'], [25000000, '25.0M'],
      ];
      for (const [lineCount, text] of cases) {
        await pollWith(overlay, { ...RAID, lineCount });
        assert.equal(await overlay.linesBadge(), text, String(lineCount));
      }
      // No lines yet: the badge stays as it was.
      await pollWith(overlay, { ...RAID, lineCount: 0 });
      assert.equal(await overlay.linesBadge(), '25.0M');
      await pollWith(overlay, idle({}));
      await pollWith(overlay, { ...RAID, lineCount: 0 });
      assert.equal(await overlay.linesBadge(), null);
    }));

  test('a running session collapses the expanded welcome; a paused raid does not', () =>
    withOverlay({ answers: SIGNED_IN }, async (overlay) => {
      assert.equal(await overlay.view(), 'expanded');
      await pollWith(overlay, PAUSED_RAID);
      assert.equal(await overlay.view(), 'expanded');
      assert.deepEqual(await overlay.lastSize(), [400, 280]);
      assert.equal((await overlay.storage()).expanded, 'true');
      for (const status of [KEY, RAID]) {
        await overlay.click('expand-btn');
        await pollWith(overlay, status);
        assert.equal(await overlay.view(), 'compact');
        assert.deepEqual(await overlay.lastSize(), [360, 58]);
        assert.equal((await overlay.storage()).expanded, 'false');
      }
    }));

  test('a failing poll changes nothing and the next one runs', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await pollWith(overlay, RAID);
      const shown = await overlay.status();
      await overlay.answer('get_watcher_status', { error: 'watcher locked' });
      await overlay.clearCalls();
      await overlay.poll();
      assert.deepEqual(await overlay.status(), shown);
      assert.deepEqual(await overlay.sizes(), []);
      assert.ok(hasConsoleError(overlay, /pollStats error: watcher locked/));
      await pollWith(overlay, KEY);
      assert.deepEqual(await overlay.line(), ['streaming', 'Streaming', 'Ara-Kara, City of Echoes +12']);
    }));

  test('an answer that lands after a sign-out shows nothing', async () => {
    // [the call that answers late, the stored view]
    const cases = [
      ['get_watcher_status', {}],
      ['get_watcher_status', COMPACT],
      ['is_wow_running', COMPACT],
    ];
    for (const [late, storage] of cases) {
      await withOverlay({ answers: SIGNED_IN, storage }, async (overlay) => {
        const name = `${late}, ${storage === COMPACT ? 'compact' : 'expanded'}`;
        await overlay.answer('get_watcher_status', { value: { ...RAID, lineCount: 40 } });
        await overlay.answer(late, { defer: true });
        await overlay.poll();
        assert.equal((await overlay.calls(late)).length > 0, true, name);
        await overlay.emit('auth-state-changed', false);
        const shown = async () => ({
          line: await overlay.line(),
          wowActive: await overlay.eval(() => document.body.classList.contains('wow-active')),
        });
        const before = await shown();
        await overlay.clearCalls();
        await overlay.settle(late, { value: late === 'is_wow_running' ? true : { ...RAID, lineCount: 40 } });
        await overlay.settled();
        await overlay.settled();
        assert.equal(await overlay.view(), 'login', name);
        assert.deepEqual(await overlay.sizes(), [], name);
        assert.equal(await overlay.linesBadge(), null, name);
        assert.deepEqual(await shown(), before, name);
        assert.deepEqual(await overlay.commandNames(), [], name);
      });
    }
  });

  test('polls come every 2000 ms and replace what an event wrote', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await pollWith(overlay, RAID);
      await overlay.emit('quillmar-event', {
        type: 'encounter_ended', timestampMs: 1, encounterName: 'Ulgrax the Devourer',
        encounterId: 2902, success: true, durationMs: 300000,
      });
      await overlay.tick(1999);
      assert.deepEqual(await overlay.line(), ['streaming', '✓ Kill', 'Ulgrax the Devourer']);
      await overlay.tick(1);
      assert.deepEqual(await overlay.line(),
        ['streaming', 'Streaming', 'Nerub-ar Palace - Ulgrax the Devourer']);
    }));

  test('the flavor badge from the start and from its event', () =>
    withOverlay(
      {
        answers: {
          ...SIGNED_IN,
          auto_start_log_watching: {
            value: { flavor: 'classic_era', logPath: '/wow/_classic_era_/Logs/WoWCombatLog.txt' },
          },
        },
        storage: COMPACT,
      },
      async (overlay) => {
        assert.equal(await overlay.flavorBadge(), 'Era');
        const steps = [
          [{ displayName: 'Classic', flavor: 'classic' }, 'Classic'],
          [{ displayName: 'Retail' }, 'Classic'],
          [{ displayName: 'Retail', flavor: '' }, 'Classic'],
          [{ displayName: 'Retail', flavor: 'retail' }, null],
          [{ displayName: 'Classic Era', flavor: 'classic_era' }, 'Era'],
        ];
        for (const [payload, badge] of steps) {
          await overlay.emit('watcher-flavor', payload);
          assert.equal(await overlay.flavorBadge(), badge, JSON.stringify(payload));
        }
        // The style sheet writes it in capitals.
        assert.equal(await overlay.eval(() =>
          getComputedStyle(document.getElementById('flavor-badge')).textTransform), 'uppercase');
      }
    ));
});

// The status word shows whole: nothing of it is clipped.
const wordWhole = (overlay) =>
  overlay.eval(() => {
    const text = document.getElementById('status-text');
    return text.scrollWidth <= text.clientWidth;
  });

// The flavor badge is displayed (not hidden, nor left out for lack of room).
const badgeShown = (overlay) =>
  overlay.eval(() => getComputedStyle(document.getElementById('flavor-badge')).display !== 'none');

describe('the compact bar', () => {
  const event = (type, fields) => ({ type, timestampMs: 1767225600000, ...fields });
  const rejected = { message: 'Advanced combat logging required', zoneName: 'Nerub-ar Palace' };
  // The longest primary text of each dot state, with the badges it comes with:
  // [name, flavor, poll answer, then an event [name, payload] or null, the lines badge
  // shows, the row surely has room for the whole word and the flavor badge].
  const cases = [
    ['streaming with 12.3K lines', 'retail', { ...RAID, lineCount: 12345 }, null, true, false],
    ['streaming with lines and the Classic badge', 'classic', { ...RAID, lineCount: 12345 }, null,
      true, false],
    ['"Session Started" (streaming)', 'classic', { ...RAID, lineCount: 999999 },
      ['quillmar-event', event('raid_session_started',
        { sessionId: '', zoneName: 'Liberation of Undermine', zoneId: 2769, isDungeon: false })],
      true, false],
    ['"Session Rejected" (warning)', 'classic', idle({}), ['advanced-logging-required', rejected],
      false, false],
    ['"Session Rejected" over a session', 'classic', { ...RAID, lineCount: 1250 },
      ['advanced-logging-required', rejected], true, false],
    ['"Dungeon Paused" (idle)', 'classic_era',
      { ...PAUSED_RAID, isDungeon: true, zoneName: 'Ara-Kara, City of Echoes', lineCount: 25000000 },
      null, true, false],
    ['"Raid Uploaded" (ready)', 'classic', { ...PAUSED_RAID, lineCount: 1000 },
      ['quillmar-event', event('raid_grace_period_expired', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace' })],
      true, false],
    ['"Raid Uploaded" (ready) between sessions', 'classic', idle({}),
      ['quillmar-event', event('raid_grace_period_expired', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace' })],
      false, false],
    ['"Logging" (ready) between sessions', 'classic', idle({}), null, false, true],
  ];

  test('the status lines and the badge end before the lines badge and the buttons', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.page.setViewportSize({ width: 360, height: 58 });
      for (const [name, flavor, status, then, lines, room] of cases) {
        await overlay.emit('watcher-flavor', { displayName: flavor, flavor });
        await pollWith(overlay, status);
        if (then) {
          await overlay.emit(...then);
        }
        assert.equal((await overlay.linesBadge()) !== null, lines, name);
        const boxes = await overlay.boxes([
          'status-primary', 'status-text', 'flavor-badge', 'status-secondary', 'lines-badge',
          'activity-log-btn', 'close-btn',
        ]);
        const end = Math.min(boxes['lines-badge']?.left ?? Infinity, boxes['activity-log-btn'].left);
        for (const id of ['status-primary', 'status-text', 'status-secondary', 'flavor-badge']) {
          if (boxes[id]) {
            assert.ok(boxes[id].right <= end + 0.5, `${name}: ${id} ends at ${boxes[id].right}, ` +
              `the next element begins at ${end}`);
          }
        }
        // The bar's own row: each element inside the window and after the one before.
        const row = await overlay.eval(() =>
          [...document.getElementById('status-bar').children]
            .map((child) => child.getBoundingClientRect())
            .filter((box) => box.width > 0)
            .map((box) => ({ left: box.left, right: box.right, top: box.top, bottom: box.bottom })));
        row.forEach((box, i) => {
          assert.ok(box.left >= 0 && box.top >= 0 && box.right <= 360 && box.bottom <= 58,
            `${name}: ${JSON.stringify(box)} in 360x58`);
          assert.ok(i === 0 || row[i - 1].right <= box.left + 0.5, `${name}: ${JSON.stringify(row)}`);
        });
        // The badge shows whole or not at all, and only beside the whole status word;
        // where the line has room it shows.
        const badge = boxes['flavor-badge'];
        if (badge) {
          assert.ok(badge.left >= boxes['status-primary'].left && badge.right <= boxes['status-primary'].right + 0.5,
            name);
          assert.ok(await overlay.eval(() => {
            const b = document.getElementById('flavor-badge');
            return b.scrollWidth <= b.clientWidth;
          }), name);
          assert.ok(await wordWhole(overlay), `${name}: the badge beside a cut status word`);
        }
        if (room) {
          assert.ok(badge, `${name}: the badge shows`);
        }
        // A primary text that does not fit ends in an ellipsis.
        assert.ok(await overlay.eval(() => {
          const text = document.getElementById('status-text');
          return text.scrollWidth <= text.clientWidth || getComputedStyle(text).textOverflow === 'ellipsis';
        }), name);
        if (then && then[0] === 'advanced-logging-required') {
          await overlay.click('error-panel-dismiss');
        }
      }
    }));

  // A session's words beside its lines badge: [name, flavor, poll answer, then an event
  // or null, the flavor badge shows, the status word is surely whole].
  const kill = event('encounter_ended',
    { encounterName: 'Ulgrax the Devourer', encounterId: 2902, success: true, durationMs: 1000 });
  const beside = [
    ['Classic Era, streaming with 12.3K lines', 'classic_era', { ...RAID, lineCount: 12345 }, null,
      false, false],
    ['Classic Era, a kill with 12.3K lines', 'classic_era', { ...RAID, lineCount: 12345 },
      ['quillmar-event', kill], false, true],
    ['Classic, a kill with 999 lines', 'classic', { ...RAID, lineCount: 999 },
      ['quillmar-event', kill], false, true],
    ['Classic Era, streaming before the first line', 'classic_era', { ...RAID, lineCount: 0 }, null,
      true, true],
    ['Classic, ready between sessions', 'classic', idle({ hasAdvancedLogging: false }), null,
      true, true],
  ];

  test('the flavor badge stands only beside the whole status word', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.page.setViewportSize({ width: 360, height: 58 });
      for (const [name, flavor, status, then, shown, whole] of beside) {
        await overlay.emit('watcher-flavor', { displayName: flavor, flavor });
        // From between sessions, so that the lines badge shows only with a count.
        await pollWith(overlay, idle({}));
        await pollWith(overlay, status);
        if (then) {
          await overlay.emit(...then);
        }
        assert.equal(await badgeShown(overlay), shown, name);
        if (shown || whole) {
          assert.ok(await wordWhole(overlay), `${name}: the status word is cut`);
        }
      }
    }));

  test('the flavor badge keeps its place as the count grows, at any width', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.emit('watcher-flavor', { displayName: 'Classic Era', flavor: 'classic_era' });
      const counts = [1, 99, 999, 1000, 12345, 123456, 999999, 1234567, 25000000];
      let shownWithLines = false;
      for (let width = 360; width <= 480; width += 20) {
        await overlay.page.setViewportSize({ width, height: 58 });
        await pollWith(overlay, idle({}));
        // Per status word, whether the badge showed at the first count.
        const first = new Map();
        for (const lineCount of counts) {
          await pollWith(overlay, { ...RAID, lineCount });
          for (const step of ['poll', 'kill']) {
            if (step === 'kill') {
              await overlay.emit('quillmar-event', kill);
            }
            const what = `${width} px, ${lineCount} lines, ${step}`;
            const shown = await badgeShown(overlay);
            if (shown) {
              assert.ok(await wordWhole(overlay), `${what}: the badge beside a cut status word`);
              shownWithLines = true;
            }
            if (!first.has(step)) {
              first.set(step, shown);
            }
            assert.equal(shown, first.get(step), `${what}: the badge came or went`);
          }
        }
      }
      assert.ok(shownWithLines, 'the badge showed beside the lines badge at some width');
    }));
});

describe('session events', () => {
  const ulgrax = { encounterName: 'Ulgrax the Devourer', encounterId: 2902 };
  const key = { dungeonName: 'The Stonevault', keyLevel: 7 };
  const event = (type, fields) => ({ type, timestampMs: 1767225600000, ...fields });
  // [event, line (null: unchanged), upload icon, asks the compact size]
  const cases = [
    [event('raid_session_started', { sessionId: '', zoneName: 'Nerub-ar Palace', zoneId: 2657, isDungeon: false }),
      ['streaming', 'Session Started', 'Nerub-ar Palace'], 'upload-icon-default', true],
    [event('raid_session_started', { sessionId: '', zoneName: '', zoneId: 2662, isDungeon: true }),
      ['streaming', 'Session Started', 'Dungeon'], 'upload-icon-default', true],
    [event('raid_session_started', { sessionId: '', zoneName: '', zoneId: 2657, isDungeon: false }),
      ['streaming', 'Session Started', 'Raid'], 'upload-icon-default', true],
    [event('encounter_started', { ...ulgrax, difficulty: 'Mythic', groupSize: 20 }),
      ['streaming', 'In Combat', 'Ulgrax the Devourer (Mythic)'], 'upload-icon-default', false],
    [event('encounter_ended', { ...ulgrax, success: true, durationMs: 1000 }),
      ['streaming', '✓ Kill', 'Ulgrax the Devourer'], 'upload-icon-default', false],
    [event('encounter_ended', { ...ulgrax, success: false, durationMs: 1000 }),
      ['streaming', '✗ Wipe', 'Ulgrax the Devourer'], 'upload-icon-default', false],
    [event('encounter_uploaded', { encounterIdx: 0, encounterName: 'Ulgrax the Devourer', s3Key: 'k' }),
      null, 'upload-icon-success', false],
    [event('raid_session_ended', { sessionId: 'live-1', finalReportId: null, encounterCount: 1 }),
      ['ready', 'Session Ended', '1 encounters'], 'upload-icon-success', true],
    [event('raid_session_ended', { sessionId: 'live-1', finalReportId: null, encounterCount: 0 }),
      ['ready', 'Session Ended', '0 encounters'], 'upload-icon-success', true],
    [event('raid_session_paused', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace', gracePeriodMinutes: 10, expiresAtMs: 2 }),
      ['idle', 'Raid Paused', 'Nerub-ar Palace - 10m until upload'], 'upload-icon-default', true],
    [event('raid_session_paused', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace', gracePeriodMinutes: 0, expiresAtMs: 2 }),
      ['idle', 'Raid Paused', 'Nerub-ar Palace - 30m until upload'], 'upload-icon-default', true],
    [event('raid_session_resumed', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace', pausedDurationMs: 5 }),
      ['streaming', 'Raid Resumed', 'Nerub-ar Palace'], 'upload-icon-default', true],
    [event('raid_grace_period_expired', { sessionId: 'live-1', zoneName: 'Nerub-ar Palace' }),
      ['ready', 'Raid Uploaded', 'Nerub-ar Palace - break timer expired'], 'upload-icon-success', true],
    [event('challenge_mode_started', { dungeonName: 'The Stonevault', zoneId: 2652, keyLevel: 7 }),
      ['streaming', 'Key Started', 'The Stonevault +7'], 'upload-icon-default', true],
    [event('challenge_mode_ended', { ...key, success: false }),
      ['streaming', '✗ Depleted', 'The Stonevault +7'], 'upload-icon-spinner', false],
    [event('challenge_mode_ended', { ...key, success: true }),
      ['streaming', '✓ Timed', 'The Stonevault +7'], 'upload-icon-spinner', false],
    [event('challenge_mode_uploaded', { ...key, s3Key: 'report-7' }),
      ['ready', 'Uploaded', 'The Stonevault +7'], 'upload-icon-success', false],
    [event('pull_ended', { pullIndex: 1, enemyCount: 4, durationMs: 9000 }), null, 'upload-icon-default', false],
    [event('pull_uploaded', { pullIndex: 1, encounterIdx: 0, s3Key: 'k' }), null, 'upload-icon-default', false],
    [event('no_such_kind', {}), null, 'upload-icon-default', false],
  ];

  test('each kind to its display', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      for (const [payload, line, icon, compact] of cases) {
        const name = `${payload.type} ${JSON.stringify(payload)}`;
        const before = await overlay.line();
        await overlay.clearCalls();
        await overlay.emit('quillmar-event', payload);
        await overlay.settled();
        assert.deepEqual(await overlay.line(), line ?? before, name);
        assert.deepEqual(await overlay.uploadIcon(), [icon], name);
        assert.deepEqual(await overlay.sizes(), compact ? [[360, 58]] : [], name);
        // Back to the plain icon, except a running spinner (the next event ends it).
        if (icon === 'upload-icon-success') {
          await overlay.tick(3000);
        }
      }
      await overlay.clearCalls();
      await overlay.emit('quillmar-event', event('error', { message: 'Upload failed: HTTP 500' }));
      assert.ok(hasConsoleError(overlay, /Quillmar error: Upload failed: HTTP 500/));
    }));

  test('the upload icon on the clock', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      const uploaded = event('encounter_uploaded', { encounterIdx: 0, encounterName: 'x', s3Key: 'k' });
      // The check mark shows 3000 ms, counted from the last upload.
      await overlay.emit('quillmar-event', uploaded);
      await overlay.tick(2000);
      await overlay.emit('quillmar-event', uploaded);
      await overlay.tick(2999);
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-success']);
      await overlay.tick(1);
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-default']);

      // A key: the spinner until its upload, whatever the polls show; then the check mark.
      await overlay.emit('quillmar-event', uploaded);
      await overlay.tick(1000);
      await overlay.emit('quillmar-event', event('challenge_mode_ended', { ...key, success: true }));
      await overlay.tick(60000);
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-spinner']);
      await overlay.emit('quillmar-event', event('challenge_mode_uploaded', { ...key, s3Key: 'r' }));
      await overlay.tick(2999);
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-success']);
      await overlay.tick(1);
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-default']);

      // A failed key upload ends the spinner.
      await overlay.emit('quillmar-event', event('challenge_mode_ended', { ...key, success: false }));
      await overlay.settled();
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-spinner']);
      await overlay.emit('quillmar-event', event('error', { message: 'Upload failed: timed out' }));
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-default']);
    }));

  test('no spinner when the key is not uploaded', async () => {
    const ended = event('challenge_mode_ended', { ...key, success: true });
    // Automatic upload off.
    await withOverlay(
      {
        answers: { ...SIGNED_IN, get_settings: { value: { overlayOpacity: 0.4, autoUploadEnabled: false } } },
        storage: COMPACT,
      },
      async (overlay) => {
        await overlay.emit('quillmar-event', ended);
        await overlay.settled();
        assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-default']);
        assert.deepEqual(await overlay.line(), ['streaming', '✓ Timed', 'The Stonevault +7']);
      }
    );
    // Uploads paused.
    await withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.click('pause-btn');
      await overlay.settled();
      await overlay.emit('quillmar-event', ended);
      await overlay.settled();
      assert.deepEqual(await overlay.uploadIcon(), ['upload-icon-default']);
    });
  });

  test('signed out, events leave the login screen its size', () =>
    withOverlay({ answers: SIGNED_OUT }, async (overlay) => {
      await overlay.clearCalls();
      await overlay.emit('quillmar-event',
        event('raid_session_started', { sessionId: '', zoneName: 'Nerub-ar Palace', zoneId: 1, isDungeon: false }));
      await overlay.emit('quillmar-event', event('challenge_mode_started', { ...key, zoneId: 1 }));
      assert.deepEqual(await overlay.sizes(), []);
      assert.equal(await overlay.view(), 'login');
      assert.deepEqual(await overlay.line(), ['streaming', 'Key Started', 'The Stonevault +7']);
    }));
});

describe('notices', () => {
  test('inactivity shows a warning until the next poll', () =>
    withOverlay({ answers: { ...SIGNED_IN, is_wow_running: { value: true } }, storage: COMPACT },
      async (overlay) => {
        await overlay.clearCalls();
        await overlay.emit('log-inactivity-warning', {
          message: 'No combat log activity detected',
          suggestion: 'Type /combatlog in WoW to enable logging',
        });
        assert.deepEqual(await overlay.line(), ['warning', 'No Activity', 'Run /combatlog in WoW']);
        await overlay.emit('log-activity-resumed', {});
        assert.deepEqual(await overlay.line(), ['warning', 'No Activity', 'Run /combatlog in WoW']);
        assert.equal(await overlay.toast(), null);
        assert.deepEqual(await overlay.calls(), []);
        await overlay.poll();
        assert.deepEqual(await overlay.line(), ['ready', 'Logging', 'Waiting for instance']);
      }));

  test('a session refused for missing advanced logging', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      const panel = () =>
        overlay.eval(() => {
          const $ = (id) => document.getElementById(id);
          return {
            visible: $('error-panel').classList.contains('visible'),
            title: $('error-panel-title').textContent,
            message: $('error-panel-message').textContent,
            lines: [...$('error-panel-instructions').children].map((line) => line.textContent),
            code: [...$('error-panel-instructions').querySelectorAll('code')].map((c) => c.textContent),
          };
        });
      await overlay.emit('advanced-logging-required', {
        message: 'Advanced combat logging required',
        zoneName: 'Nerub-ar Palace',
      });
      assert.deepEqual(await overlay.line(), ['warning', 'Session Rejected', 'Enable advanced logging']);
      const shown = await panel();
      assert.equal(shown.visible, true);
      assert.equal(shown.title, 'Advanced Combat Logging Required');
      assert.equal(shown.message, 'Advanced combat logging required - Nerub-ar Palace');
      assert.equal(shown.lines.length, 2);
      assert.deepEqual(shown.code, ['/combatlog']);
      // 360 x 280, or taller where the panel needs it.
      const [width, height] = await overlay.lastSize();
      assert.equal(width, 360);
      assert.ok(height >= 280, String(height));

      // The window keeps room for the open panel: polls, and the activity log on top.
      await overlay.poll();
      assert.deepEqual(await overlay.lastSize(), [360, height]);
      await overlay.click('activity-log-btn');
      assert.deepEqual(await overlay.lastSize(), [360, height + 220]);
      await overlay.click('error-panel-dismiss');
      assert.equal((await panel()).visible, false);
      assert.deepEqual(await overlay.lastSize(), [360, 278]);
      await overlay.click('activity-log-btn');
      assert.deepEqual(await overlay.lastSize(), [360, 58]);

      // A payload with its own title and instructions; markup stays text.
      await overlay.emit('advanced-logging-required', {
        title: 'Key <b>refused</b>',
        message: 'Ara-Kara <i>+12</i> was not tracked',
        instructions: ['Open the options', 'Enable the logging and /reload', 'Type /combatlog'],
      });
      const own = await panel();
      assert.equal(own.title, 'Key <b>refused</b>');
      assert.equal(own.message, 'Ara-Kara <i>+12</i> was not tracked');
      assert.deepEqual(own.lines, ['Open the options', 'Enable the logging and /reload', 'Type /combatlog']);
      assert.deepEqual(own.code, ['/reload', '/combatlog']);
      assert.equal(await overlay.eval(() => document.querySelectorAll('#error-panel b, #error-panel i').length), 0);

      // Without a title the panel reads "Error"; plain instructions stay plain.
      await overlay.eval(() => showErrorPanel('', 'Something failed', 'Try /reload'));
      const plain = await panel();
      assert.equal(plain.title, 'Error');
      assert.deepEqual(plain.code, []);
      assert.equal(await overlay.text('error-panel-instructions'), 'Try /reload');
    }));

  test('the error panel lies inside its window in both views', async () => {
    const payloads = [
      ['as the watcher sends it', { message: 'Advanced combat logging required', zoneName: 'Nerub-ar Palace' }],
      ['a long one', {
        title: 'Advanced Combat Logging Required for Liberation of Undermine',
        message: `Advanced combat logging required - ${'Ara-Kara, City of Echoes '.repeat(4)}`,
        instructions: [
          'Open the game menu with Escape and choose Options',
          'Under Gameplay > Network tick "Advanced Combat Logging"',
          'Type /reload to apply it',
          'Then type /combatlog in WoW to start logging',
          'Re-enter the instance to start a new session',
        ],
      }],
    ];
    const views = [['compact', COMPACT, [360, 58]], ['expanded', {}, [400, 280]]];
    for (const [view, storage, size] of views) {
      for (const [name, payload] of payloads) {
        await withOverlay({ answers: SIGNED_IN, storage }, async (overlay) => {
          const what = `${view}, ${name}`;
          await overlay.page.setViewportSize({ width: size[0], height: size[1] });
          await overlay.emit('advanced-logging-required', payload);
          // Each size request the window carries out, then a poll's.
          for (const step of ['shown', 'after a poll']) {
            const [width, height] = await overlay.followSize();
            await overlay.finishTransitions();
            const parts = ['error-panel-title', 'error-panel-message', 'error-panel-instructions',
              'error-panel-dismiss'];
            const boxes = await overlay.boxes(['error-panel', ...parts]);
            const panel = boxes['error-panel'];
            assert.ok(panel.top >= 0 && panel.left >= 0 && panel.right <= width && panel.bottom <= height,
              `${what}, ${step}: the panel ${JSON.stringify(panel)} in ${width}x${height}`);
            // Its parts inside it, one below the other.
            parts.forEach((part, i) => {
              const box = boxes[part];
              assert.ok(box.top >= panel.top && box.bottom <= panel.bottom &&
                box.left >= panel.left && box.right <= panel.right,
                `${what}, ${step}: ${part} ${JSON.stringify(box)} in the panel ${JSON.stringify(panel)}`);
              assert.ok(i === 0 || boxes[parts[i - 1]].bottom <= box.top + 0.5,
                `${what}, ${step}: ${part} below ${parts[i - 1]}`);
            });
            await overlay.poll();
          }
        });
      }
    }
  });

  test('at its first display the error panel holds its text without scrolling', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.page.setViewportSize({ width: 360, height: 58 });
      const steps = (n) => Array.from({ length: n }, (_, i) => `Step ${i + 1}: type /combatlog`);
      // Line heights of the message that leave the panel's height with a fraction, and
      // enough instructions that the panel needs more than 280 px.
      let roundsDown = false;
      for (const lineHeight of ['1.2', '1.25', '1.3', '1.35', '1.45']) {
        for (const count of [7, 8, 9, 10]) {
          const what = `line height ${lineHeight}, ${count} instructions`;
          await overlay.eval((value) => {
            document.getElementById('error-panel-message').style.lineHeight = value;
          }, lineHeight);
          await overlay.emit('advanced-logging-required', {
            message: `Advanced combat logging required - ${'Ara-Kara, City of Echoes '.repeat(2)}`,
            instructions: steps(count),
          });
          await overlay.followSize();
          await overlay.finishTransitions();
          const shown = await overlay.eval(() => {
            const panel = document.getElementById('error-panel');
            const scrolls = (id) => {
              const box = document.getElementById(id);
              return box.scrollHeight > box.clientHeight;
            };
            const result = {
              message: scrolls('error-panel-message'),
              instructions: scrolls('error-panel-instructions'),
              height: panel.getBoundingClientRect().height,
            };
            panel.style.maxHeight = 'none';
            result.whole = panel.getBoundingClientRect().height;
            panel.style.maxHeight = '';
            return result;
          });
          assert.deepEqual([shown.message, shown.instructions], [false, false], `${what}: scrolls`);
          assert.ok(shown.height >= shown.whole - 0.01,
            `${what}: the panel ${shown.height} px of its ${shown.whole}`);
          const fraction = shown.whole % 1;
          roundsDown ||= fraction > 0 && fraction < 0.5;
          await overlay.click('error-panel-dismiss');
        }
      }
      assert.ok(roundsDown, 'a panel height whose fraction rounds down');
    }));

  test('the hidden error panel takes no focus and no room', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.page.setViewportSize({ width: 360, height: 58 });
      const check = async (when) => {
        await overlay.finishTransitions();
        const state = await overlay.eval(() => {
          const container = document.querySelector('.overlay-container');
          const dismiss = document.getElementById('error-panel-dismiss');
          dismiss.focus();
          return {
            focused: document.activeElement === dismiss,
            overflow: container.scrollHeight - container.clientHeight,
          };
        });
        assert.deepEqual(state, { focused: false, overflow: 0 }, when);
        // Walking the tab order never reaches it.
        const reached = [];
        for (let i = 0; i < 20; i++) {
          await overlay.page.keyboard.press('Tab');
          reached.push(await overlay.eval(() => document.activeElement.id));
        }
        assert.ok(!reached.includes('error-panel-dismiss'), `${when}: ${reached}`);
        assert.ok(reached.includes('close-btn'), `${when}: ${reached}`);
      };
      await check('never shown');
      await overlay.emit('advanced-logging-required', { message: 'Advanced combat logging required' });
      await overlay.click('error-panel-dismiss');
      await check('dismissed');
    }));

  test('the expanded welcome keeps its size under the error panel', () =>
    withOverlay({ answers: SIGNED_IN }, async (overlay) => {
      await overlay.emit('advanced-logging-required', { message: 'Advanced combat logging required' });
      assert.deepEqual(await overlay.lastSize(), [400, 280]);
      // Signed out, the dismissed panel leaves the login screen its size.
      await overlay.emit('auth-state-changed', false);
      await overlay.click('error-panel-dismiss');
      assert.deepEqual(await overlay.lastSize(), [360, 132]);
    }));

  test('uncaught errors show a toast for 10 s; a second one restarts it', () =>
    withOverlay(
      { answers: { ...SIGNED_IN, 'plugin:window|hide': { error: 'window gone' } }, storage: COMPACT },
      async (overlay) => {
        await overlay.eval(() => {
          Storage.prototype.setItem = () => {
            throw new Error('storage refused');
          };
        });
        // A click handler that throws.
        await overlay.click('expand-btn');
        const first = await overlay.toast();
        assert.match(first, /^An error occurred: .*storage refused/);
        assert.ok(hasConsoleError(overlay, /Uncaught error:/));
        await overlay.tick(4000);
        // A call that fails unhandled.
        await overlay.click('close-btn');
        await overlay.waitFor(async () => (await overlay.toast()) !== first, 'the second toast');
        assert.equal(await overlay.toast(), 'Connection error: window gone');
        assert.ok(hasConsoleError(overlay, /Unhandled promise rejection: window gone/));
        await overlay.tick(9999);
        assert.equal(await overlay.toast(), 'Connection error: window gone');
        await overlay.tick(1);
        assert.equal(await overlay.toast(), null);

        // A reason with a message, and none at all.
        await overlay.eval(() => {
          Promise.reject(new Error('lost answer'));
        });
        await overlay.waitFor(async () => (await overlay.toast()) !== null, 'a toast');
        assert.equal(await overlay.toast(), 'Connection error: lost answer');
        await overlay.answer('plugin:window|hide', { error: null });
        await overlay.click('close-btn');
        await overlay.waitFor(
          async () => (await overlay.toast()) === 'Connection error: Unknown error',
          'the toast without a reason'
        );
      }
    ));
});

describe('the activity log', () => {
  test('lines, levels, markup as text, the cap of 500 and the scroll', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      const time = await overlay.eval(() => new Date().toLocaleTimeString());
      const first = await overlay.logLines();
      assert.equal(first.length, 1);
      assert.equal(first[0].className, 'log-line info');
      assert.match(first[0].text, /^\[[^\]]+\] Quillmar started$/);

      await overlay.click('activity-log-btn');
      for (const level of ['info', 'warn', 'error', 'success', 'event']) {
        await overlay.emit('activity-log', { level, message: `a ${level} line` });
      }
      await overlay.emit('activity-log', { level: 'warn', message: '<img src=x onerror=alert(1)> & <b>bold</b>' });
      // Only the five levels reach the class list.
      for (const level of ['hidden', 'info hidden', 'log-line', 'INFO', '', null, 7]) {
        await overlay.emit('activity-log', { level, message: `level ${JSON.stringify(level)}` });
      }
      await overlay.emit('activity-log', { message: 'no level' });
      const lines = await overlay.logLines();
      assert.deepEqual(lines.slice(1).map((l) => l.className), [
        'log-line info', 'log-line warn', 'log-line error', 'log-line success', 'log-line event',
        'log-line warn', 'log-line', 'log-line', 'log-line', 'log-line', 'log-line', 'log-line',
        'log-line', 'log-line',
      ]);
      assert.equal(lines[7].text, `[${time}] level "hidden"`);
      assert.equal(lines[2].text, `[${time}] a warn line`);
      assert.equal(lines[6].text, `[${time}] <img src=x onerror=alert(1)> & <b>bold</b>`);
      assert.equal(await overlay.eval(() => document.querySelectorAll('#activity-log-viewer img, #activity-log-viewer b').length), 0);
      const colours = await overlay.eval(() =>
        [...document.querySelectorAll('.log-line')].slice(1, 6).map((l) => getComputedStyle(l).color)
      );
      assert.deepEqual(colours, [
        'rgb(137, 150, 169)', 'rgb(245, 158, 11)', 'rgb(239, 68, 68)', 'rgb(34, 197, 94)',
        'rgb(251, 191, 36)',
      ]);

      // The viewer follows the newest line, also when the user had scrolled up.
      await overlay.eval(() => {
        for (let i = 0; i < 40; i++) {
          window.__overlayMock.emit('activity-log', { level: 'info', message: `filler ${i}` });
        }
        document.getElementById('activity-log-viewer').scrollTop = 0;
        window.__overlayMock.emit('activity-log', { level: 'info', message: 'newest' });
      });
      const scroll = await overlay.eval(() => {
        const viewer = document.getElementById('activity-log-viewer');
        return viewer.scrollHeight - viewer.scrollTop - viewer.clientHeight;
      });
      assert.ok(scroll < 1, `scrolled ${scroll} px above the bottom`);

      // 500 lines at most: the 501st drops the oldest.
      await overlay.eval(() => {
        const lines = document.querySelectorAll('.log-line').length;
        for (let i = lines; i < 501; i++) {
          window.__overlayMock.emit('activity-log', { level: 'info', message: `line ${i}` });
        }
      });
      const capped = await overlay.logLines();
      assert.equal(capped.length, 500);
      assert.match(capped[0].text, /\] a info line$/);
      assert.match(capped[499].text, /\] line 500$/);
    }));

  test('copy and clear', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT }, async (overlay) => {
      await overlay.emit('activity-log', { level: 'success', message: 'Watching: WoWCombatLog.txt' });
      const texts = (await overlay.logLines()).map((l) => l.text);
      await overlay.click('activity-log-copy-btn');
      await overlay.settled();
      assert.deepEqual(await overlay.copied(), [texts.join('\n')]);
      assert.equal(await overlay.text('activity-log-copy-btn'), 'Copied!');
      await overlay.tick(1499);
      assert.equal(await overlay.text('activity-log-copy-btn'), 'Copied!');
      await overlay.tick(1);
      assert.equal(await overlay.text('activity-log-copy-btn'), 'Copy');

      await overlay.click('activity-log-clear-btn');
      const cleared = await overlay.logLines();
      assert.equal(cleared.length, 1);
      assert.equal(cleared[0].className, 'log-line info');
      assert.match(cleared[0].text, /^\[[^\]]+\] Log cleared$/);
    }));

  test('a refused copy leaves the label and the log', () =>
    withOverlay({ answers: SIGNED_IN, storage: COMPACT, refuseClipboard: true }, async (overlay) => {
      await overlay.click('activity-log-copy-btn');
      await overlay.settled();
      assert.equal(await overlay.text('activity-log-copy-btn'), 'Copy');
      assert.equal((await overlay.logLines()).length, 1);
      assert.ok(hasConsoleError(overlay, /Failed to copy activity log:/));
    }));
});
