// The update page against the real program (quillmar-headless): a signed update served
// by a local server is found, downloaded with progress, refused while its signature is
// wrong, and installed once it is right (the installer runs and the program ends).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { Harness, waitFor } from '../lib/harness.js';
import { FakeBackend, testToolDir } from '../lib/fake_backend.js';

const PACKAGE_PATH = '/packages/quillmar-installer';

function manifest(platform, url, signature) {
  return JSON.stringify({
    version: '1.6.0',
    notes: 'Faster uploads and a new overlay.',
    pub_date: '2026-06-01T12:00:00Z',
    platforms: { [platform]: { url, signature } },
  });
}

describe('update page with the program', () => {
  let work;
  let fake;
  let harness;
  let signed;
  let installer;
  let installedMark;

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'quillmar-update-'));
    installedMark = path.join(work, 'installed');
    // The installer only leaves a mark; the comment lines make a download of several pieces.
    installer =
      `#!/bin/sh\necho installed > '${installedMark}'\n` +
      Array.from({ length: 6000 }, (_, i) => `# padding line ${i} of the installer\n`).join('');
    const packageFile = path.join(work, 'package');
    const otherFile = path.join(work, 'other');
    await writeFile(packageFile, installer);
    await writeFile(otherFile, `${installer}# another build\n`);
    const { stdout } = await promisify(execFile)(
      path.join(testToolDir, 'quillmar-update-signer'),
      [packageFile, otherFile]
    );
    signed = JSON.parse(stdout);

    fake = await FakeBackend.start();
    await fake.answer('GET', PACKAGE_PATH, { body: installer, contentType: 'application/octet-stream' });
    // At first the manifest carries the signature of another file.
    await fake.answer('GET', '/desktop/latest.json', {
      body: manifest(signed.platform, `${fake.url}${PACKAGE_PATH}`, signed.signatures[1]),
    });
    harness = await Harness.start('quillmar-headless', {
      env: {
        QUILLMAR_API_BASE_URL: fake.url,
        QUILLMAR_WEB_BASE_URL: fake.url,
        QUILLMAR_UPDATE_ENDPOINT: `${fake.url}/desktop/latest.json`,
        QUILLMAR_UPDATER_PUBKEY: signed.pubkey,
      },
    });
  });
  after(async () => {
    await harness?.stop();
    await fake?.stop();
    if (work) {
      await rm(work, { recursive: true, force: true });
    }
  });

  test('found, downloaded with progress, refused with a wrong signature, then installed', async () => {
    await harness.control('POST', 'tray', { id: 'main', item: 'check_updates' });
    const page = await harness.openPage('update', '/update.html');
    await page.waitForFunction(
      () => document.getElementById('header-title').textContent === 'Update Available'
    );
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('current-version').textContent,
        document.getElementById('new-version').textContent,
        document.getElementById('release-notes').textContent,
      ]),
      ['v1.5.4', 'v1.6.0', 'Faster uploads and a new overlay.']
    );

    // Watch the progress events beside the page.
    await page.evaluate(() => {
      window.progressSeen = [];
      return window.__QUILLMAR__.event
        .listen('update-progress', (e) => window.progressSeen.push(e.payload))
        .then(() => true);
    });
    await page.click('#download-btn');
    await page.waitForSelector('#state-error:not(.hidden)');
    const size = Buffer.byteLength(installer);
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.length > 1, `progress in pieces: ${seen.length}`);
    assert.ok(seen.every((p, i) => p.total === size && (i === 0 || p.progress > seen[i - 1].progress)));
    assert.equal(seen.at(-1).progress, size);
    const kib = `${parseFloat((size / 1024).toFixed(1))} KB`;
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('header-title').textContent,
        document.getElementById('progress-percent').textContent,
        document.getElementById('progress-size').textContent,
        document.getElementById('download-status').textContent,
        document.getElementById('error-message').textContent,
      ]).then(([heading, percent, sizeText, status, error]) => [
        heading, percent, sizeText, status, /signature/i.test(error),
      ]),
      ['Downloading Update', '100%', `${kib} / ${kib}`, 'Installing update...', true]
    );
    assert.equal(existsSync(installedMark), false);
    assert.equal(harness.host.exitCode, null);

    // With the right signature, Try Again checks anew and the download installs: the
    // installer runs and the program ends with 0.
    await fake.answer('GET', '/desktop/latest.json', {
      body: manifest(signed.platform, `${fake.url}${PACKAGE_PATH}`, signed.signatures[0]),
    });
    await page.click('#retry-btn');
    await page.waitForSelector('#state-available:not(.hidden)');
    await page.click('#download-btn');
    assert.equal(await harness.exited, 0);
    await waitFor(() => existsSync(installedMark), 'the installer to run');
    assert.equal((await readFile(installedMark, 'utf8')).trim(), 'installed');
    assert.deepEqual(page.pageErrors, []);
  });
});
