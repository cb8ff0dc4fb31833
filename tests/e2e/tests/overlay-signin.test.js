// The overlay page end to end: the real program (quillmar-headless) with the fake
// backend; the sign-in's browser is played by the test.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from '../lib/harness.js';
import { FakeBackend, browserOpenings, invokeAs, playSignIn, startProgram } from '../lib/live.js';

// What the page shows of itself, read from its document.
const shown = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      login: $('login-screen').classList.contains('visible'),
      compact: !$('status-bar').classList.contains('hidden'),
      expanded: !$('expanded-welcome').classList.contains('hidden'),
      loginButton: [$('login-btn').textContent, $('login-btn').disabled],
      version: $('expanded-version').textContent,
      expandedStatus: $('expanded-status-text').textContent,
      storedView: localStorage.getItem('quillmar-expanded-view'),
    };
  });

const windowSize = async (harness) => {
  const window = await harness.window('overlay');
  return [window.width, window.height];
};

describe('signing in from the overlay', () => {
  let fake;
  let harness;
  let page;
  before(async () => {
    fake = await FakeBackend.start();
    harness = await startProgram(fake);
    page = await harness.openPage('overlay', '/overlay.html');
  });
  after(async () => {
    await harness?.stop();
    await fake?.stop();
  });

  test('signed out at start: the program shows the overlay with its login screen', async () => {
    await waitFor(async () => (await shown(page)).login, 'the login screen');
    await waitFor(async () => (await windowSize(harness))[1] === 132, 'the login size');
    assert.deepEqual(await windowSize(harness), [360, 132]);
    assert.equal((await harness.window('overlay')).visible, true);
    const state = await shown(page);
    assert.deepEqual(state.loginButton, ['Login with Battle.net', false]);
    assert.equal(state.storedView, 'true');
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
  });

  test('the played browser signs in and the overlay opens the expanded welcome', async () => {
    await page.click('#login-btn');
    assert.deepEqual((await shown(page)).loginButton, ['Opening browser...', true]);

    const played = await playSignIn(harness);
    const opened = new URL(played.url);
    assert.equal(`${opened.origin}${opened.pathname}`, `${fake.baseUrl}/authentication/desktop`);
    assert.match(opened.searchParams.get('port'), /^842[0-4]$/);
    assert.match(played.body, /Authentication successful!/);

    await waitFor(async () => (await shown(page)).expanded, 'the expanded welcome');
    await waitFor(async () => (await windowSize(harness))[0] === 400, 'the expanded size');
    assert.deepEqual(await windowSize(harness), [400, 280]);
    const state = await shown(page);
    assert.equal(state.login, false);
    assert.equal(state.version, 'v1.5.4');
    assert.equal(state.storedView, 'true');
    // Signed in, no game installed: what the page shows before and after its first
    // watcher answers.
    assert.match(
      state.expandedStatus,
      /^(Logged In - Looking for WoW|Ready - Looking for WoW|Waiting - Waiting for WoW)$/
    );

    assert.equal((await invokeAs(harness, 'overlay', 'get_auth_state')).is_authenticated, true);
    const menus = (await harness.operations()).filter((o) => o.op === 'set_tray_menu');
    assert.ok(menus.at(-1).items.includes('Logout'));
    // The sign-in is saved, its tokens not in the clear.
    const saved = path.join(harness.dir, 'data/com.quillmar.desktop/quillmar-config.json');
    assert.ok(existsSync(saved));
    assert.equal(readFileSync(saved, 'utf8').includes('signed-in-1'), false);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
  });

  test('a sign-out from the tray brings the login screen back', async () => {
    // The user chose the compact bar before signing out.
    await page.click('#collapse-btn');
    await waitFor(async () => (await windowSize(harness))[1] === 58, 'the compact size');
    await harness.control('POST', 'tray', { id: 'main', item: 'logout' });
    await waitFor(async () => (await shown(page)).login, 'the login screen');
    await waitFor(async () => (await windowSize(harness))[1] === 132, 'the login size');
    assert.deepEqual(await windowSize(harness), [360, 132]);
    assert.deepEqual((await shown(page)).loginButton, ['Login with Battle.net', false]);
    assert.equal((await invokeAs(harness, 'overlay', 'get_auth_state')).is_authenticated, false);
  });

  test('a sign-in refused in the browser brings the login button back', async () => {
    await fake.control('sign-in', { approve: false, error: 'access_denied' });
    await page.click('#login-btn');
    const played = await playSignIn(harness, 1);
    assert.ok(played.url);
    await waitFor(
      async () => (await shown(page)).loginButton[1] === false,
      'the login button to come back'
    );
    const state = await shown(page);
    assert.deepEqual(state.loginButton, ['Login with Battle.net', false]);
    assert.equal(state.login, true);
    assert.ok(
      page.consoleErrors.some((e) => /Login failed: Authentication failed: access_denied/.test(e)),
      page.consoleErrors.join('\n')
    );
    assert.equal((await invokeAs(harness, 'overlay', 'get_auth_state')).is_authenticated, false);
  });

  test('a sign-in from the tray opens the view the user chose last', async () => {
    await fake.control('sign-in', { approve: true });
    const before = (await browserOpenings(harness)).length;
    await harness.control('POST', 'tray', { id: 'main', item: 'login' });
    const played = await playSignIn(harness, before);
    assert.match(played.body, /Authentication successful!/);
    await waitFor(async () => (await shown(page)).compact, 'the compact bar');
    await waitFor(async () => (await windowSize(harness))[1] === 58, 'the compact size');
    assert.deepEqual(await windowSize(harness), [360, 58]);
    const state = await shown(page);
    assert.equal(state.login, false);
    assert.equal(state.storedView, 'false');
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
  });
});
