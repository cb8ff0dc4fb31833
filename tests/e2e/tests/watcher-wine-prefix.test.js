// quillmar-headless following a game that runs inside a Wine prefix: the setting
// wowDirectory names the game's folder on the prefix's D: drive in its Windows form, the
// automatic start picks the newest combat log there, and as the test appends lines the
// way the game writes them, the watcher moves through its session states with the events
// the pages get. The log's folder lies on a local file system, so it is followed through
// inotify and never by looking at it again and again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, linkSync, mkdirSync, symlinkSync, unlinkSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { FILLER, HEADER, stamp } from '../lib/combat_log.js';
import { Harness, waitFor } from '../lib/harness.js';
import { invokeAs } from '../lib/live.js';

const lines = (...events) => events.map((e) => `${stamp()}  ${e}\r\n`).join('');

// The events a page of the program hears, recorded in the page.
const EVENTS = ['quillmar-event', 'activity-log', 'watcher-flavor', 'log-file-switched'];

describe('the watcher of quillmar-headless following a game in a Wine prefix', () => {
  let harness;
  let page;
  let logs;
  let log;
  // The followed file as the program names it (through the prefix's D:).
  let followed;

  const status = () => invokeAs(harness, 'overlay', 'get_watcher_status');
  const heard = () => page.evaluate(() => window.heard);
  const sessionEvents = async () =>
    (await heard()).filter(([name]) => name === 'quillmar-event').map(([, payload]) => payload.type);
  const activity = async () =>
    (await heard()).filter(([name]) => name === 'activity-log').map(([, p]) => `${p.level}: ${p.message}`);
  const inState = (state) =>
    waitFor(async () => ((await status()).state === state ? status() : null), `the state ${state}`);
  const write = (file, ...events) => appendFileSync(file, lines(...events));

  before(async () => {
    // Only the program's own records of the folder watches, beside its warnings.
    harness = await Harness.start('quillmar-headless', {
      env: { QUILLMAR_LOG: 'warn,quillmar_lib::log_watcher=info' },
    });
    // ~/.wine (HOME is the harness's folder), its D: a folder of its own.
    const prefix = path.join(harness.dir, '.wine');
    const diskD = path.join(harness.dir, 'disk-d');
    mkdirSync(path.join(prefix, 'drive_c', 'Program Files (x86)'), { recursive: true });
    mkdirSync(path.join(prefix, 'dosdevices'), { recursive: true });
    symlinkSync('../drive_c', path.join(prefix, 'dosdevices', 'c:'));
    symlinkSync(diskD, path.join(prefix, 'dosdevices', 'd:'));
    logs = path.join(diskD, 'Games', 'World of Warcraft', '_retail_', 'Logs');
    mkdirSync(logs, { recursive: true });
    const older = path.join(logs, 'WoWCombatLog-030126_110000.txt');
    writeFileSync(older, lines(HEADER, 'ZONE_CHANGE,2657,"Nerub-ar Palace",16'));
    utimesSync(older, new Date(Date.now() - 3600_000), new Date(Date.now() - 3600_000));
    log = path.join(logs, 'WoWCombatLog-030126_120000.txt');
    writeFileSync(log, lines(HEADER, FILLER));

    await invokeAs(harness, 'overlay', 'update_setting', {
      key: 'wowDirectory', value: JSON.stringify('D:\\Games\\World of Warcraft'),
    });
    page = await harness.openPage('overlay', '/overlay.html');
    await page.evaluate(async (names) => {
      window.heard = [];
      for (const name of names) {
        await window.__QUILLMAR__.event.listen(name, (e) => window.heard.push([e.event, e.payload]));
      }
    }, EVENTS);
  });
  after(async () => {
    await harness?.stop();
  });

  test('the automatic start follows the newest log of the named folder', async () => {
    const answer = await invokeAs(harness, 'overlay', 'auto_start_log_watching');
    assert.deepEqual(Object.keys(answer), ['flavor', 'logPath']);
    assert.equal(answer.flavor, 'retail');
    // The real Linux path, D: resolved through the prefix's dosdevices.
    assert.equal(answer.logPath, path.join(logs, 'WoWCombatLog-030126_120000.txt'));
    followed = answer.logPath;
    await waitFor(async () => (await heard()).length >= 2, 'the start\'s events');
    assert.deepEqual((await heard()).slice(0, 2), [
      ['activity-log', { level: 'info', message: 'Watching: WoWCombatLog-030126_120000.txt' }],
      ['watcher-flavor', { displayName: 'Retail', flavor: 'retail' }],
    ]);
    const idle = await status();
    assert.equal(idle.state, 'idle');
    assert.equal(idle.hasAdvancedLogging, true);
    // Nothing written before the start is replayed (the older log held a raid).
    assert.deepEqual(await sessionEvents(), []);
  });

  test('a raid, an encounter, the pause after leaving and the return', async () => {
    write(log, 'ZONE_CHANGE,2657,"Nerub-ar Palace",16');
    const raid = await inState('raid');
    assert.equal(raid.zoneName, 'Nerub-ar Palace');
    assert.equal(raid.currentEncounter, null);

    write(log, 'ENCOUNTER_START,2902,"Ulgrax the Devourer",16,20,2657', FILLER, FILLER);
    const fighting = await waitFor(async () => {
      const s = await status();
      return s.currentEncounter ? s : null;
    }, 'the encounter');
    assert.equal(fighting.currentEncounter, 'Ulgrax the Devourer');
    assert.equal(fighting.inEncounter, true);

    write(log, FILLER, 'ENCOUNTER_END,2902,"Ulgrax the Devourer",16,20,1,312000');
    await waitFor(async () => (await status()).encounterCount === 1, 'the encounter\'s end');

    write(log, 'ZONE_CHANGE,2339,"Dornogal",0');
    const paused = await inState('paused_raid');
    assert.equal(paused.zoneName, 'Nerub-ar Palace');
    assert.equal(paused.gracePeriodMs, 30 * 60_000);
    assert.ok(paused.remainingMs > 29 * 60_000 && paused.remainingMs <= 30 * 60_000);

    write(log, 'ZONE_CHANGE,2657,"Nerub-ar Palace",16');
    await inState('raid');
    await waitFor(async () => (await sessionEvents()).length === 5, 'the session events');
    assert.deepEqual(await sessionEvents(), [
      'raid_session_started', 'encounter_started', 'encounter_ended', 'raid_session_paused',
      'raid_session_resumed',
    ]);
  });

  test('a new log file during the raid carries the session on', async () => {
    const next = path.join(logs, 'WoWCombatLog-030126_130000.txt');
    // The game's new file appears with its header in it.
    const aside = path.join(harness.dir, 'next.txt');
    writeFileSync(aside, lines(HEADER));
    linkSync(aside, next);
    unlinkSync(aside);
    const switched = await waitFor(async () =>
      (await heard()).find(([name]) => name === 'log-file-switched'), 'the switch');
    assert.deepEqual(switched[1], {
      duringActiveSession: true,
      filename: 'WoWCombatLog-030126_130000.txt',
      newPath: path.join(path.dirname(followed), 'WoWCombatLog-030126_130000.txt'),
    });
    const counted = (await status()).lineCount;
    write(next, FILLER, FILLER);
    // The new file is read from its start: its header and both lines.
    await waitFor(async () => (await status()).lineCount === counted + 3, 'the new file\'s lines');
    assert.ok((await activity()).includes('info: Switched to: WoWCombatLog-030126_130000.txt'));
  });

  test('ending the raid by hand', async () => {
    assert.equal(await invokeAs(harness, 'overlay', 'end_session'), null);
    await inState('idle');
    await assert.rejects(invokeAs(harness, 'overlay', 'end_session'),
      { message: 'No active raid session to end' });
  });

  test('the folder was followed through inotify alone', () => {
    assert.match(harness.stderr, /Watching folder ".*_retail_\/Logs" through inotify/);
    assert.doesNotMatch(harness.stderr, /once a second/);
  });
});
