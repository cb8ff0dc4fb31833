// The upload page against the real program (quillmar-headless) and the fake backend: a
// combat log chosen through the file picker is analysed, uploaded through a presigned
// address and its report opened. The manual-upload commands (analyze_log_file,
// upload_and_wait) must be registered: their absence fails the test.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Harness, waitFor } from '../lib/harness.js';
import { FakeBackend } from '../lib/fake_backend.js';
import { PlayedBrowser, signInThroughTray } from '../lib/played_browser.js';
import { invokeAs } from '../lib/live.js';

const COMMANDS = ['analyze_log_file', 'upload_and_wait'];
const LOG_LINES = [
  '6/15/2024 20:15:00.000-4  COMBAT_LOG_VERSION,21,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,10.2.7,PROJECT_ID,1',
  '6/15/2024 20:15:01.000-4  ZONE_CHANGE,2657,"Nerub-ar Palace",16',
  '6/15/2024 20:15:02.000-4  COMBATANT_INFO,Player-1-0A,1,2,3,4',
  '6/15/2024 20:15:03.000-4  ENCOUNTER_START,2902,"Ulgrax the Devourer",16,20,2657',
];

describe('upload page with the program', () => {
  let work;
  let fake;
  let browser;
  let harness;
  let logPath;

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'quillmar-upload-'));
    logPath = path.join(work, 'WoWCombatLog-061524_201500.txt');
    await writeFile(logPath, `${LOG_LINES.join('\r\n')}\r\n`);
    fake = await FakeBackend.start();
    browser = await PlayedBrowser.create();
    harness = await Harness.start('quillmar-headless', {
      env: { QUILLMAR_API_BASE_URL: fake.url, QUILLMAR_WEB_BASE_URL: fake.url, ...browser.env() },
    });
  });
  after(async () => {
    await harness?.stop();
    await fake?.stop();
    await browser?.remove();
    if (work) {
      await rm(work, { recursive: true, force: true });
    }
  });

  test('a file chosen through the picker is uploaded and its report opened', async () => {
    await signInThroughTray(harness, browser);
    // Public when the window opens; switched to Private before the upload starts.
    const privacy = (value) =>
      invokeAs(harness, 'overlay', 'update_setting', { key: 'uploadPrivacy', value: JSON.stringify(value) });
    await privacy('public');
    await harness.control('POST', 'tray', { id: 'main', item: 'upload_log' });
    const page = await harness.openPage('upload', '/upload.html');
    await page.waitForFunction(() => appSettings?.uploadPrivacy === 'public');
    const missing = [];
    for (const name of COMMANDS) {
      const answer = await page.evaluate(
        (cmd) => window.__QUILLMAR__.core.invoke(cmd, {}).then(() => null, (error) => error),
        name
      );
      if (answer === `Command ${name} not found`) {
        missing.push(name);
      }
    }
    assert.deepEqual(missing, [], 'the manual-upload commands are registered');

    await fake.answer('POST', '/api/reports/presign', {
      body: JSON.stringify({
        data: {
          uploadUrl: `${fake.url}/storage/reports/r-e2e`,
          reportId: 'r-e2e',
          expiresAt: '2030-01-01T00:00:00Z',
        },
      }),
    });
    await harness.control('POST', 'dialog-answers', [logPath]);
    await page.click('#drop-zone');
    await page.waitForSelector('#file-info:not(.hidden)');
    assert.equal(await page.textContent('#file-name'), 'WoWCombatLog-061524_201500.txt');
    const picker = (await harness.operations()).findLast((o) => o.op === 'pick_files');
    assert.deepEqual(picker.filters, [{ name: 'Combat Log', extensions: ['txt'] }]);

    await privacy('private');
    await page.click('#upload-btn');
    await page.waitForSelector('#success-card:not(.hidden)', { timeout: 30000 });
    const requests = await fake.requests();
    const presign = requests.find((r) => r.target === '/api/reports/presign');
    assert.deepEqual(JSON.parse(presign.body), {
      fileName: 'WoWCombatLog-061524_201500.txt',
      contentType: 'text/plain',
      isPublic: false,
    });
    const stored = requests.find((r) => r.method === 'PUT' && r.target === '/storage/reports/r-e2e');
    assert.equal(stored.body, `${LOG_LINES.join('\r\n')}\r\n`);

    await page.click('#view-report-link');
    await waitFor(
      async () => (await harness.operations()).some((o) => o.op === 'open_url'),
      'the report to open'
    );
    const opened = (await harness.operations()).filter((o) => o.op === 'open_url');
    assert.deepEqual(opened.map((o) => o.url), [`${fake.url}/report/r-e2e/`]);
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    await page.context().close();
  });
});
