// The embedded pages in a real browser: forwarding, the policy and the page object.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from '../lib/harness.js';

describe('embedded pages', () => {
  let harness;
  before(async () => {
    harness = await Harness.start();
  });
  after(async () => {
    await harness?.stop();
  });

  test('the bare origin serves the index page, which forwards to the overlay page', async () => {
    // The forward itself is what is checked here; the overlay page has tests of its own.
    // The body is read on its way to the page: once the page has forwarded, the browser
    // may have dropped it.
    let body = '';
    const page = await harness.openPage('overlay', '/', 'commit', {
      prepare: (opening) =>
        opening.route(`${harness.origin}/`, async (route) => {
          const response = await route.fetch();
          body = await response.text();
          await route.fulfill({ response });
        }),
    });
    assert.match(body, /window\.location\.href = 'overlay\.html';/);
    await page.waitForURL(/\/overlay\.html$/, { waitUntil: 'commit' });
    assert.deepEqual(page.consoleErrors.filter((e) => /Content Security Policy/.test(e)), []);
    await page.context().close();
  });

  test("the program's own index page lands on the overlay page", async () => {
    const program = await Harness.start('quillmar-headless');
    try {
      const page = await program.openPage('overlay', '/', 'commit');
      await page.waitForURL(/\/overlay\.html$/);
      await page.locator('#status-bar').waitFor({ state: 'attached' });
      assert.deepEqual(page.consoleErrors.filter((e) => /Content Security Policy/.test(e)), []);
      await page.context().close();
    } finally {
      await program.stop();
    }
  });

  test('every symbol the pages write has a glyph, and the warning sign is in colour', async () => {
    // The symbols of the markup, the scripts and the style sheets, drawn in the pages'
    // font: a missing glyph draws as a character that no font has does.
    const symbols = ['×', '↑', '→', '↓', '⏸', '▶', '⚙', '✓', '✕', '✗', '\u26A0\uFE0F'];
    const program = await Harness.start('quillmar-headless');
    try {
      const page = await program.openPage('overlay', '/overlay.html');
      const drawn = await page.evaluate((list) => {
        const font = `16px ${getComputedStyle(document.body).fontFamily}`;
        const draw = (text) => {
          const canvas = document.createElement('canvas');
          canvas.width = 48;
          canvas.height = 48;
          const context = canvas.getContext('2d');
          context.font = font;
          context.textBaseline = 'middle';
          context.fillStyle = '#000';
          context.fillText(text, 8, 24);
          return context.getImageData(0, 0, 48, 48).data;
        };
        const missing = draw('\u{10FFFD}');
        return list.map((symbol) => {
          const pixels = draw(symbol);
          let coloured = false;
          let inked = false;
          for (let i = 0; i < pixels.length; i += 4) {
            if (pixels[i + 3] > 0) {
              inked = true;
              const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
              coloured ||= Math.max(r, g, b) - Math.min(r, g, b) > 60;
            }
          }
          const glyph = inked && pixels.some((value, i) => value !== missing[i]);
          return { symbol, glyph, coloured };
        });
      }, symbols);
      assert.deepEqual(drawn.filter((d) => !d.glyph).map((d) => d.symbol), [], 'symbols without a glyph');
      assert.equal(drawn.at(-1).coloured, true, 'the warning sign in colour');
      await page.context().close();
    } finally {
      await program.stop();
    }
  });

  test('a page runs its style element, style attributes and scripts under its policy', async () => {
    const policies = [];
    for (let load = 0; load < 2; load++) {
      const page = await harness.openPage('overlay', '/fixture.html');
      policies.push(page.lastResponse.headers()['content-security-policy']);
      await page.waitForFunction(() => window.fixtureModuleRan === true);
      const seen = await page.evaluate(() => ({
        inline: window.fixtureInlineRan,
        script: window.fixtureScriptSawPageObject,
        styled: getComputedStyle(document.getElementById('styled')).color,
        attributed: getComputedStyle(document.getElementById('attributed')).color,
        violations: window.policyViolations,
      }));
      assert.deepEqual(seen, {
        inline: true,
        script: true,
        styled: 'rgb(1, 2, 3)',
        attributed: 'rgb(4, 5, 6)',
        violations: [],
      });
      assert.deepEqual(page.consoleErrors, []);
      await page.context().close();
    }
    const nonce = (policy) => policy.match(/'nonce-(\d+)'/)[1];
    assert.notEqual(nonce(policies[0]), nonce(policies[1]));
    assert.match(policies[0], /style-src-attr 'unsafe-inline'/);
  });

  test('the policy refuses what it does not name', async () => {
    const page = await harness.openPage('overlay', '/fixture-unhashed.html');
    await page.click('#button');
    await page.waitForFunction(() => window.policyViolations.length > 0);
    assert.equal(await page.evaluate(() => window.handlerRan), undefined);
    await page.context().close();
  });

  test('the logo is served as an image without a policy', async () => {
    const page = await harness.openPage('overlay', '/logo.png');
    assert.equal(page.lastResponse.headers()['content-type'], 'image/png');
    assert.equal(page.lastResponse.headers()['content-security-policy'], undefined);
    const body = await page.lastResponse.body();
    assert.deepEqual([...body.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    await page.context().close();
  });

  test('every page finds the page object with all its members', async () => {
    const page = await harness.openPage('overlay', '/fixture.html');
    const members = await page.evaluate(() => Object.keys(window.__QUILLMAR__).sort());
    assert.deepEqual(members, [
      'app', 'clipboardManager', 'core', 'dialog', 'dpi', 'event', 'fs', 'image', 'menu',
      'mocks', 'notification', 'opener', 'path', 'process', 'shell', 'store', 'tray',
      'updater', 'webview', 'webviewWindow', 'window',
    ]);
    assert.equal(await page.evaluate(() => window.__QUILLMAR__.app.getVersion()), '1.5.4');
    assert.equal(
      await page.evaluate(() => window.__QUILLMAR__.window.getCurrentWindow().label),
      'overlay'
    );
    // Read-only: a page cannot swap a member.
    assert.equal(
      await page.evaluate(() => {
        'use strict';
        try {
          window.__QUILLMAR__.dialog = null;
        } catch (e) {
          return 'refused';
        }
        return 'replaced';
      }),
      'refused'
    );
    await page.context().close();
  });
});
