// The overlay page end to end with the combat-log watcher: a game folder whose log the
// test writes to, and the overlay showing raid, encounter, key and upload states as they
// happen, with the live session, the uploads and the key's end on the fake backend.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from '../lib/harness.js';
import { FILLER, HEADER, stamp } from '../lib/combat_log.js';
import { FakeBackend, invokeAs, playSignIn, startProgram } from '../lib/live.js';

// Records every status line and upload icon the overlay shows, as they change.
function recordDisplays() {
  window.displays = [];
  window.uploadIcons = [];
  const read = () => {
    const $ = (id) => document.getElementById(id);
    if (!$('status-text') || !$('upload-btn')) {
      return;
    }
    const line = `${$('status-text').textContent} - ${$('status-secondary').textContent}`;
    if (window.displays.at(-1) !== line) {
      window.displays.push(line);
    }
    const upload = $('upload-btn').classList.contains('upload-success')
      ? 'success'
      : $('upload-btn').classList.contains('uploading') ? 'uploading' : 'plain';
    if (window.uploadIcons.at(-1) !== upload) {
      window.uploadIcons.push(upload);
    }
  };
  new MutationObserver(read).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true,
    attributeFilter: ['class'],
  });
}

describe('the overlay following a combat log', () => {
  let fake;
  let harness;
  let page;
  let log;
  let game;
  // How many upload icons there were when a session or key ended.
  let endedAt = 0;
  let keyEndedAt = 0;

  const write = (...lines) => appendFileSync(log, lines.map((l) => `${stamp()}  ${l}\n`).join(''));
  const displays = () => page.evaluate(() => window.displays);
  const icons = () => page.evaluate(() => window.uploadIcons);
  const seen = (text) => waitFor(async () => (await displays()).includes(text), `"${text}"`);
  const current = () =>
    page.evaluate(() => [
      document.getElementById('status-text').textContent,
      document.getElementById('status-secondary').textContent,
      document.getElementById('lines-badge').classList.contains('hidden')
        ? null
        : document.getElementById('lines-count').textContent,
    ]);

  before(async () => {
    fake = await FakeBackend.start();
    const storage = (key) => `${fake.baseUrl}/storage/${key}`;
    await fake.answer('POST', '/api/live-sessions/start', 200,
      { data: { sessionId: 'live-1', presignPrefix: 'p/' } });
    await fake.answer('POST', '/api/live-sessions/live-1/presign-encounter', 200,
      { data: { uploadUrl: storage('encounter-0'), s3Key: 'encounter-0' } });
    await fake.answer('POST', '/api/live-sessions/live-1/encounter-uploaded', 200, {});
    await fake.answer('POST', '/api/live-sessions/live-1/complete', 200,
      { data: { success: true, status: 'complete', encounterCount: 1 } });
    await fake.answer('POST', '/api/realtime/presign-upload', 200,
      { data: { uploadUrl: storage('session-log'), reportId: 'report-1' } });
    harness = await startProgram(fake);

    const logs = path.join(harness.dir, 'wow/_retail_/Logs');
    mkdirSync(logs, { recursive: true });
    log = path.join(logs, 'WoWCombatLog-030126_120000.txt');
    writeFileSync(log, `${stamp()}  ${HEADER}\n`);
    for (const [key, value] of [
      ['wowDirectory', path.join(harness.dir, 'wow')],
      ['liveAnalysisEnabled', true],
    ]) {
      await invokeAs(harness, 'overlay', 'update_setting', { key, value: JSON.stringify(value) });
    }

    page = await harness.openPage('overlay', '/overlay.html', 'load', {
      prepare: (p) => p.addInitScript(recordDisplays),
    });
    await page.click('#login-btn');
    await playSignIn(harness);
    await waitFor(
      async () => (await page.evaluate(() => localStorage.getItem('quillmar-expanded-view'))) === 'true' &&
        (await page.evaluate(() => !document.getElementById('expanded-welcome').classList.contains('hidden'))),
      'the signed-in overlay'
    );
  });
  after(async () => {
    game?.kill();
    await harness?.stop();
    await fake?.stop();
  });

  test('sign-in starts watching the game folder\'s newest log', async () => {
    await seen('Ready - Waiting for instance');
    await waitFor(
      async () => (await page.evaluate(() =>
        [...document.querySelectorAll('.log-line')].some((l) => l.textContent.endsWith(
          'Watching: WoWCombatLog-030126_120000.txt')))),
      'the activity line'
    );
    // The game does not run: the poll shows the waiting display.
    await seen('Waiting - Waiting for WoW');
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
  });

  test('a raid, an encounter and the pause after leaving', async () => {
    write(HEADER, 'ZONE_CHANGE,2657,"Nerub-ar Palace",16');
    await seen('Session Started - Nerub-ar Palace');
    // A running session collapses the expanded welcome.
    await seen('Streaming - Nerub-ar Palace');
    assert.equal(await page.evaluate(() => localStorage.getItem('quillmar-expanded-view')), 'false');
    await waitFor(async () => (await fake.requests()).some(
      (r) => r.method === 'POST' && r.target === '/api/live-sessions/start'), 'the live session');

    write('ENCOUNTER_START,2902,"Ulgrax the Devourer",16,20,2657', FILLER, FILLER);
    await seen('In Combat - Ulgrax the Devourer (Mythic)');
    await seen('Streaming - Nerub-ar Palace - Ulgrax the Devourer');
    await waitFor(async () => (await current())[2] !== null, 'the lines badge');

    write(FILLER, 'ENCOUNTER_END,2902,"Ulgrax the Devourer",16,20,1,312000');
    await seen('✓ Kill - Ulgrax the Devourer');

    write('ZONE_CHANGE,2339,"Dornogal",0');
    await seen('Raid Paused - Nerub-ar Palace - 30m until upload');
    await seen('Raid Paused - Nerub-ar Palace - 30m remaining');
  });

  test('the encounter\'s live upload', async () => {
    await waitFor(async () => (await icons()).includes('success'), 'the upload check mark');
    const stored = (await fake.requests()).filter((r) => r.method === 'PUT');
    assert.ok(stored.some((r) => r.target.startsWith('/storage/encounter-0')));
  });

  test('pausing uploads from the overlay', async () => {
    await page.click('#pause-btn');
    await seen('Paused - Uploads paused');
    await seen('Paused - Uploads off');
    assert.equal(await page.evaluate(() => document.getElementById('pause-btn').title), 'Resume uploads');
    await page.click('#pause-btn');
    await seen('Resumed - Waiting for instance');
    await waitFor(async () => (await current())[0] === 'Raid Paused', 'the paused raid again');
  });

  test('ending the session by hand', async () => {
    endedAt = (await icons()).length;
    assert.equal(await invokeAs(harness, 'overlay', 'end_session'), null);
    await waitFor(async () => (await invokeAs(harness, 'overlay', 'get_watcher_status')).state === 'idle',
      'the idle watcher');
    await assert.rejects(invokeAs(harness, 'overlay', 'end_session'),
      { message: 'No active raid session to end' });
  });

  test('the ended session is completed and its log uploaded', async () => {
    await seen('Session Ended - 1 encounters');
    await waitFor(async () => (await icons()).slice(endedAt).includes('success'), 'the check mark');
  });

  test('a Mythic+ key from start to end', async () => {
    write('CHALLENGE_MODE_START,"The Stonevault",2652,501,7,[9,10]');
    await waitFor(async () =>
      (await invokeAs(harness, 'overlay', 'get_watcher_status')).state === 'mythic_plus', 'the key');
    await seen('Key Started - The Stonevault +7');
    await seen('Streaming - The Stonevault +7');
    write(...Array(120).fill(FILLER));
    await waitFor(async () => (await current())[2] !== null, 'the lines badge');
    keyEndedAt = (await icons()).length;
    // The key's log waits in storage until the end has been seen: an upload answered
    // at once would replace the end's display before the page draws it.
    await fake.holdStorage('session-log');
    write('CHALLENGE_MODE_END,2652,1,7,1500000,312.5,2745.1');
    await seen('✓ Timed - The Stonevault +7');
  });

  test('the key\'s upload', async () => {
    await waitFor(async () => (await icons()).slice(keyEndedAt).includes('uploading'), 'the spinner');
    await fake.releaseStorage('session-log');
    await seen('Uploaded - The Stonevault +7');
    await waitFor(async () => (await icons()).slice(keyEndedAt).includes('success'), 'the check mark');
  });

  test('the game starting and stopping', async () => {
    // A process the program takes for the game.
    const wow = path.join(harness.dir, 'Wow.exe');
    symlinkSync('/bin/sleep', wow);
    const focused = async () => (await harness.operations())
      .filter((o) => o.op === 'focus_window' && o.label === 'overlay').length;
    const focusedBefore = await focused();
    game = spawn(wow, ['600'], { stdio: 'ignore' });
    await waitFor(async () => (await page.evaluate(() => document.body.classList.contains('wow-active'))),
      'the game to be seen', 20000);
    await seen('Logging - Waiting for instance');
    // The page may learn of the game from is_wow_running before the monitor's next pass
    // (5 s apart) shows and focuses the overlay: the game must outlive that pass.
    await waitFor(async () => (await focused()) > focusedBefore, 'the overlay focused', 20000);
    assert.equal((await harness.window('overlay')).visible, true);
    game.kill();
    game = null;
    await waitFor(async () => !(await page.evaluate(() => document.body.classList.contains('wow-active'))),
      'the game to be gone', 20000);
    await seen('Waiting - Waiting for WoW');
    await waitFor(async () => !(await harness.window('overlay')).visible, 'the overlay hidden', 20000);
  });
});
