// The settings page against the real program (quillmar-headless) and the fake backend:
// what the controls change is in the settings file, start with the session follows its
// switch, and the guild picker lists the signed-in user's guilds.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { Harness, waitFor } from '../lib/harness.js';
import { FakeBackend } from '../lib/fake_backend.js';
import { PlayedBrowser, signInThroughTray } from '../lib/played_browser.js';

const GUILDS = [
  { guildId: 'g-1', region: 'eu', realmSlug: 'argent-dawn', guildName: 'Night Watch',
    characterCount: 2, characterNames: ['Ann', 'Bob'] },
  { guildId: 'g-2', region: 'us', realmSlug: 'stormrage', guildName: 'Dawn Patrol',
    characterCount: 1, characterNames: ['Cid'] },
];

function moveSlider(page, id, value) {
  return page.evaluate(
    ([sliderId, to]) => {
      const slider = document.getElementById(sliderId);
      slider.value = String(to);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      slider.dispatchEvent(new Event('change', { bubbles: true }));
    },
    [id, value]
  );
}

describe('settings page with the program', () => {
  let fake;
  let browser;
  let harness;
  let settingsFile;
  let autostartEntry;

  const readSettings = async () => JSON.parse(await readFile(settingsFile, 'utf8'));
  // Waits until the settings file holds `expected` (a part of it).
  const waitForFile = (expected) =>
    waitFor(async () => {
      if (!existsSync(settingsFile)) {
        return false;
      }
      const settings = await readSettings();
      return Object.entries(expected).every(
        ([key, value]) => JSON.stringify(settings[key]) === JSON.stringify(value)
      );
    }, `the settings file to hold ${JSON.stringify(expected)}`);

  // The settings window's page, once its start has run: a change saved elsewhere comes
  // back through its listener.
  async function openSettings() {
    await harness.control('POST', 'tray', { id: 'main', item: 'settings' });
    const page = await harness.openPage('settings', '/settings.html');
    // Only the event shows another value, so the page listens once it does; then the
    // saved value goes back.
    const current = (await readSettings()).raidGracePeriodMinutes;
    for (const minutes of [current === 120 ? 119 : current + 1, current]) {
      await waitFor(async () => {
        await page.evaluate(
          (value) =>
            window.__QUILLMAR__.core.invoke('update_setting', {
              key: 'raidGracePeriodMinutes',
              value: String(value),
            }),
          minutes
        );
        return page.evaluate(
          (text) => document.getElementById('grace-period-value').textContent === text,
          `${minutes} min`
        );
      }, 'the settings page to listen');
    }
    return page;
  }

  before(async () => {
    fake = await FakeBackend.start();
    browser = await PlayedBrowser.create();
    harness = await Harness.start('quillmar-headless', {
      env: { QUILLMAR_API_BASE_URL: fake.url, QUILLMAR_WEB_BASE_URL: fake.url, ...browser.env() },
    });
    settingsFile = path.join(harness.dir, 'data/com.quillmar.desktop/quillmar-settings.json');
    autostartEntry = path.join(harness.dir, 'config/autostart/Quillmar.desktop');
    // The start-up writes the defaults and applies start with the session.
    await waitFor(() => existsSync(settingsFile) && existsSync(autostartEntry), 'the start-up settings');
  });
  after(async () => {
    await harness?.stop();
    await fake?.stop();
    await browser?.remove();
  });

  test('the controls change the settings file, and a new page reads them back', async () => {
    const page = await openSettings();
    assert.equal(await page.textContent('#app-version'), 'v1.5.4');
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);

    await page.click('label[for="auto-upload"]');
    await waitForFile({ autoUploadEnabled: false });
    await page.click('label[for="live-analysis"]');
    await waitForFile({ liveAnalysisEnabled: true });
    await page.selectOption('#upload-privacy', 'public');
    await waitForFile({ uploadPrivacy: 'public' });
    await moveSlider(page, 'raid-grace-period', 45);
    await waitForFile({ raidGracePeriodMinutes: 45 });
    await moveSlider(page, 'overlay-opacity', 75);
    await waitForFile({ overlayOpacity: 0.75 });
    await page.click('label[for="notifications-enabled"]');
    await waitForFile({ notificationsEnabled: false });
    await page.waitForFunction(() => document.getElementById('notify-upload-success').disabled);
    await page.click('label[for="close-to-tray"]');
    await waitForFile({ closeToTray: false });
    await page.click('label[for="minimize-to-tray"]');
    await waitForFile({ minimizeToTray: true });

    // The folder picker answers from the host's queue.
    await harness.control('POST', 'dialog-answers', ['/games/World of Warcraft']);
    await page.click('#browse-wow');
    await waitForFile({ wowDirectory: '/games/World of Warcraft' });
    const picker = (await harness.operations()).findLast((o) => o.op === 'pick_files');
    assert.deepEqual([picker.title, picker.directory], ['Select World of Warcraft Folder', true]);
    await page.waitForFunction(
      () => document.getElementById('wow-path-display').textContent === '/games/World of Warcraft'
    );
    // A cancelled picker changes nothing.
    await harness.control('POST', 'dialog-answers', null);
    await page.click('#browse-wow');
    await waitFor(
      async () => (await harness.operations()).filter((o) => o.op === 'pick_files').length === 2,
      'the second picker'
    );
    assert.equal((await readSettings()).wowDirectory, '/games/World of Warcraft');

    const saved = await readSettings();
    assert.deepEqual(saved, {
      autoUploadEnabled: false,
      liveAnalysisEnabled: true,
      uploadPrivacy: 'public',
      sharedGuildIds: [],
      raidGracePeriodMinutes: 45,
      wowDirectory: '/games/World of Warcraft',
      launchAtStartup: true,
      notificationsEnabled: false,
      notifyOnRunComplete: true,
      notifyOnUploadSuccess: true,
      notifyOnUploadFailure: false,
      overlayOpacity: 0.75,
      minimizeToTray: true,
      closeToTray: false,
    });
    await page.context().close();

    // A new page shows what was saved.
    const again = await openSettings();
    const shown = await again.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return [
        $('auto-upload').checked, $('live-analysis').checked, $('upload-privacy').value,
        $('raid-grace-period').value, $('opacity-value').textContent, $('wow-path-display').textContent,
        $('notify-run-complete').disabled, $('close-to-tray').checked, $('minimize-to-tray').checked,
      ];
    });
    assert.deepEqual(shown, [
      false, true, 'public', '45', '75%', '/games/World of Warcraft', true, false, true,
    ]);
    // Reset goes back to automatic detection.
    await again.click('#reset-wow');
    await waitForFile({ wowDirectory: null });
    // The file is written before the page has the answer.
    await again.waitForFunction(
      () => document.getElementById('wow-path-display').textContent === 'Auto-detect (default)'
    );
    assert.deepEqual(again.pageErrors, []);
    await again.context().close();
  });

  test('the launch switch saves the setting and writes or removes the autostart entry', async () => {
    const page = await openSettings();
    await page.click('label[for="launch-startup"]');
    await waitForFile({ launchAtStartup: false });
    await waitFor(() => !existsSync(autostartEntry), 'the autostart entry to go');
    await page.click('label[for="launch-startup"]');
    await waitForFile({ launchAtStartup: true });
    await waitFor(() => existsSync(autostartEntry), 'the autostart entry');
    assert.equal(await page.isChecked('#launch-startup'), true);
    await page.context().close();
  });

  test('the guild picker lists the signed-in user\'s guilds and saves the ticks', async () => {
    // Not signed in since the start: the guilds cannot be read.
    let page = await openSettings();
    await page.selectOption('#upload-privacy', 'guild');
    await page.waitForFunction(
      () => document.getElementById('guild-status').textContent === 'Could not load guilds'
    );
    await page.context().close();

    await fake.answer('GET', '/api/guilds/my', { body: JSON.stringify({ data: GUILDS }) });
    await signInThroughTray(harness, browser);
    page = await openSettings();
    await page.waitForFunction(() => document.getElementById('guild-list').children.length === 2);
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll('#guild-list .guild-meta')].map((meta) => meta.textContent)
      ),
      ['EU-argent-dawn (Ann, Bob)', 'US-stormrage (Cid)']
    );
    await page.click('#guild-list input[data-guild-id="g-2"]');
    await waitForFile({ uploadPrivacy: 'guild', sharedGuildIds: ['g-2'] });
    await page.click('#guild-list input[data-guild-id="g-1"]');
    await waitForFile({ sharedGuildIds: ['g-1', 'g-2'] });
    // The request carried the signed-in token.
    const requests = (await fake.requests()).filter((r) => r.target === '/api/guilds/my');
    const authorization = requests.at(-1).headers.find(([name]) => name.toLowerCase() === 'authorization');
    assert.match(authorization[1], /^Bearer signed-in-\d+$/);
    // Leaving Guild empties the saved ids.
    await page.selectOption('#upload-privacy', 'private');
    await waitForFile({ uploadPrivacy: 'private', sharedGuildIds: [] });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});
