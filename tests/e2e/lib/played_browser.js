// Plays the user's default browser for the program: a stand-in `xdg-open` first on the
// host's PATH records each address it is asked to open, and the test follows it (the
// fake backend's sign-in page sends it on to the program's loopback callback).
import { appendFile, chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { waitFor } from './harness.js';

export class PlayedBrowser {
  static async create() {
    const browser = new PlayedBrowser();
    browser.dir = await mkdtemp(path.join(tmpdir(), 'quillmar-browser-'));
    browser.opened = path.join(browser.dir, 'opened');
    const bin = path.join(browser.dir, 'bin');
    await mkdir(bin);
    const script = path.join(bin, 'xdg-open');
    await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browser.opened}'\n`);
    await chmod(script, 0o700);
    browser.bin = bin;
    await appendFile(browser.opened, '');
    return browser;
  }

  // The environment that puts the stand-in first.
  env() {
    return { PATH: `${this.bin}:${process.env.PATH}` };
  }

  async urls() {
    return existsSync(this.opened)
      ? (await readFile(this.opened, 'utf8')).split('\n').filter(Boolean)
      : [];
  }

  // Waits for the `index`-th opened address and loads it, following redirects.
  async follow(index = 0) {
    const url = await waitFor(async () => (await this.urls())[index], `address ${index} to open`);
    const response = await fetch(url);
    return { url, status: response.status, body: await response.text() };
  }

  async remove() {
    await rm(this.dir, { recursive: true, force: true });
  }
}

// Signs in through the tray's login item and waits for the signed-in tray menu.
export async function signInThroughTray(harness, browser, index = 0) {
  await harness.control('POST', 'tray', { id: 'main', item: 'login' });
  const followed = await browser.follow(index);
  await waitFor(
    async () =>
      (await harness.operations()).some(
        (o) => o.op === 'set_tray_menu' && o.items.includes('Logout')
      ),
    'the signed-in tray menu'
  );
  return followed;
}
