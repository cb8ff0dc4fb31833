// The real program end to end: quillmar-headless with its played browser against the
// fake backend (its own process), and the sign-in played the way a browser does it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, WINDOW_HEADER, waitFor } from './harness.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = process.env.QUILLMAR_BUILD_DIR || path.join(root, 'build');
const fakeBackendPath = path.join(buildDir, 'native/tests/quillmar-fake-backend');

export class FakeBackend {
  static async start() {
    if (!existsSync(fakeBackendPath)) {
      throw new Error(`${fakeBackendPath} is missing: build the project first`);
    }
    const fake = new FakeBackend();
    // Its standard input stays open while it should serve.
    fake.process = spawn(fakeBackendPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    fake.exited = new Promise((resolve) => fake.process.on('exit', resolve));
    const lines = createInterface({ input: fake.process.stdout });
    fake.baseUrl = await new Promise((resolve, reject) => {
      lines.once('line', (line) => resolve(line.trim()));
      fake.process.once('exit', (code) => reject(new Error(`the fake backend ended with ${code}`)));
    });
    return fake;
  }

  async control(route, body) {
    const response = await fetch(`${this.baseUrl}/__fake/${route}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) {
      throw new Error(`fake ${route}: ${response.status} ${await response.text()}`);
    }
    return response.json();
  }

  // Scripts the standing answer of `method` `path`.
  answer(method, path, status, body) {
    return this.control('answer', { method, path, status, body: JSON.stringify(body) });
  }

  requests() {
    return this.control('requests');
  }

  async stop() {
    this.process.stdin.end();
    await this.exited;
  }
}

// quillmar-headless (the program's pages) whose sign-in opens the played browser and
// whose backend is `fake`.
export async function startProgram(fake, options = {}) {
  return Harness.start('quillmar-headless', {
    args: [
      '--played-browser',
      '--api-base-url', fake.baseUrl,
      '--web-base-url', fake.baseUrl,
      ...(options.args || []),
    ],
    env: options.env,
  });
}

// The addresses the program asked the played browser to open, oldest first.
export async function browserOpenings(harness) {
  return (await harness.operations()).filter((o) => o.op === 'open_browser').map((o) => o.url);
}

// Plays the user's browser for the `index`-th sign-in: loads the sign-in page, which
// sends the browser on to the program's loopback callback, and answers what the
// callback answered ({error} when the program closed it without an answer).
export async function playSignIn(harness, index = 0) {
  const url = await waitFor(async () => (await browserOpenings(harness))[index], 'the sign-in page');
  try {
    const response = await fetch(url, { redirect: 'follow' });
    return { url, status: response.status, body: await response.text() };
  } catch (error) {
    return { url, error: String(error.cause ?? error) };
  }
}

// Calls a program command as the page of the window `label` would.
export async function invokeAs(harness, label, cmd, args = {}) {
  const window = await harness.window(label);
  const response = await fetch(`${harness.origin}/__quillmar/invoke`, {
    method: 'POST',
    headers: { [WINDOW_HEADER]: window.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: 1, cmd, args }),
  });
  const reply = await response.json();
  if (!reply.ok) {
    throw new Error(reply.error);
  }
  return reply.value;
}
