// The fake backend (native/tests/testing) as a process of its own for browser tests:
// the backend API, the sign-in page and presigned storage on one loopback address,
// scripted through its control routes under /__fake/.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = process.env.QUILLMAR_BUILD_DIR || path.join(root, 'build');
export const testToolDir = path.join(buildDir, 'native/tests');

export class FakeBackend {
  static async start() {
    const executable = path.join(testToolDir, 'quillmar-fake-backend');
    if (!existsSync(executable)) {
      throw new Error(`${executable} is missing: build the project first`);
    }
    const fake = new this();
    // Its standard input stays open: closing it ends the fake.
    fake.process = spawn(executable, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    fake.exited = new Promise((resolve) => fake.process.on('exit', resolve));
    const lines = readline.createInterface({ input: fake.process.stdout });
    fake.url = await new Promise((resolve, reject) => {
      lines.once('line', (line) => resolve(line.trim()));
      fake.process.once('exit', (code) => reject(new Error(`the fake backend ended with ${code}`)));
    });
    return fake;
  }

  async control(route, body) {
    const response = await fetch(`${this.url}/__fake/${route}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) {
      throw new Error(`fake ${route}: ${response.status} ${await response.text()}`);
    }
    return response.json();
  }

  // The standing answer of `method` `path`: {status, body, contentType, headers, ...}.
  answer(method, requestPath, answer) {
    return this.control('answer', { method, path: requestPath, ...answer });
  }

  // Storage PUTs to keys beginning with `keyPrefix` wait unanswered until released.
  holdStorage(keyPrefix) {
    return this.control('hold-storage', { keyPrefix });
  }

  releaseStorage(keyPrefix) {
    return this.control('release-storage', { keyPrefix });
  }

  requests() {
    return this.control('requests');
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      this.process.stdin.end();
      await this.exited;
    }
  }
}
