// Starts quillmar-headless and Debian's Chromium for one test file, and gives the tests
// the host's control interface and a browser page per window.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = process.env.QUILLMAR_BUILD_DIR || path.join(root, 'build');
const hostDir = path.join(buildDir, 'native/src/hosts/headless');

export const WINDOW_HEADER = 'X-Quillmar-Window';
export const CONTROL_HEADER = 'X-Quillmar-Control';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function waitFor(predicate, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
export { waitFor };

export class Harness {
  // `binary`: "quillmar-headless" (the program's pages) or "quillmar-headless-fixtures".
  // `options.env`: variables that replace or add to the host's environment below.
  static async start(binary = 'quillmar-headless-fixtures', options = {}) {
    const harness = new Harness();
    await harness.#start(binary, options);
    return harness;
  }

  async #start(binary, options) {
    this.dir = await mkdtemp(path.join(tmpdir(), 'quillmar-e2e-'));
    const readyFile = path.join(this.dir, 'ready.json');
    const executable = path.join(hostDir, binary);
    if (!existsSync(executable)) {
      throw new Error(`${executable} is missing: build the project first`);
    }
    this.stderr = '';
    // The host writes only into the folders it is given; `options.args`: more arguments.
    const args = [
      '--ready-file', readyFile,
      '--data-dir', path.join(this.dir, 'data', 'com.quillmar.desktop'),
      '--config-home', path.join(this.dir, 'config'),
      ...(options.args || []),
    ];
    this.host = spawn(executable, args, {
      env: {
        PATH: process.env.PATH,
        HOME: this.dir,
        XDG_DATA_HOME: path.join(this.dir, 'data'),
        XDG_CONFIG_HOME: path.join(this.dir, 'config'),
        TMPDIR: this.dir,
        // Nothing leaves the machine: the backend is a closed local port.
        QUILLMAR_API_BASE_URL: 'http://127.0.0.1:9',
        QUILLMAR_WEB_BASE_URL: 'http://127.0.0.1:9',
        QUILLMAR_UPDATE_ENDPOINT: 'http://127.0.0.1:9/desktop/latest.json',
        QUILLMAR_LOG: process.env.QUILLMAR_LOG || 'warn',
        QUILLMAR_LOG_STYLE: 'never',
        ...options.env,
      },
      stdio: ['ignore', 'inherit', 'pipe'],
    });
    this.host.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      process.stderr.write(chunk);
    });
    this.exited = new Promise((resolve) => this.host.on('exit', (code) => resolve(code)));
    const ready = await waitFor(async () => {
      if (this.host.exitCode !== null) {
        throw new Error(`${binary} ended with ${this.host.exitCode}: ${this.stderr}`);
      }
      return existsSync(readyFile) ? JSON.parse(await readFile(readyFile, 'utf8')) : null;
    }, 'the host to serve');
    this.port = ready.port;
    this.controlToken = ready.control_token;
    this.origin = `http://127.0.0.1:${this.port}`;
    this.browser = await chromium.launch({
      executablePath: process.env.QUILLMAR_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
    });
  }

  async control(method, route, body) {
    const response = await fetch(`${this.origin}/__control/${route}`, {
      method,
      headers: { [CONTROL_HEADER]: this.controlToken, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) {
      throw new Error(`control ${route}: ${response.status} ${await response.text()}`);
    }
    return response.json();
  }

  windows() {
    return this.control('GET', 'windows');
  }

  operations() {
    return this.control('GET', 'operations');
  }

  async window(label) {
    return waitFor(async () => (await this.windows()).find((w) => w.label === label), `window ${label}`);
  }

  // A browser page acting as the page of the window `label`: every request it makes
  // carries the window's token. Collects console errors, uncaught exceptions and policy
  // violations. `options.prepare(page)` runs before the page is loaded (routes, clock).
  async openPage(label, pagePath = '/', waitUntil = 'load', options = {}) {
    const window = await this.window(label);
    const context = await this.browser.newContext({
      extraHTTPHeaders: { [WINDOW_HEADER]: window.token },
    });
    const page = await context.newPage();
    page.consoleErrors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') {
        page.consoleErrors.push(message.text());
      }
    });
    // Exceptions that no script caught.
    page.pageErrors = [];
    page.on('pageerror', (error) => page.pageErrors.push(error.message));
    await page.addInitScript(() => {
      window.policyViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    if (options.prepare) {
      await options.prepare(page);
    }
    page.lastResponse = await page.goto(`${this.origin}${pagePath}`, { waitUntil });
    return page;
  }

  async stop() {
    if (this.browser) {
      await this.browser.close();
    }
    if (this.host && this.host.exitCode === null) {
      await this.control('POST', 'shutdown').catch(() => {});
      const timer = setTimeout(() => this.host.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    if (this.dir) {
      await rm(this.dir, { recursive: true, force: true });
    }
  }
}
