// A stand-in for the native side in browser tables: the page runs the real page object
// (the shell's page scripts) over a transport that hands every request to the test. The
// test answers commands, sees every call with its arguments and emits events to the
// page. The page itself is served by the test host, with its real policy.
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './harness.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const pageScriptDir = path.join(root, 'native/src/shell/page');

async function pageScripts() {
  const names = (await readdir(pageScriptDir)).filter((name) => name.endsWith('.js')).sort();
  const texts = await Promise.all(names.map((name) => readFile(path.join(pageScriptDir, name), 'utf8')));
  return texts.join('\n');
}

function mockTransport(label) {
  return `(() => {
  const transport = {
    label: ${JSON.stringify(label)},
    onmessage: null,
    post: (text) => window.__quillmarMockPost(text),
    receive(text) {
      if (this.onmessage) {
        this.onmessage(text);
      }
    },
  };
  window.__quillmarTransport = transport;
})();
`;
}

// A promise with its settle functions, for answers that a test gives later.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class MockIpc {
  // `label`: the window label the page believes it runs in. `script(text)`, when
  // given, changes the page-object script that the page gets (to take parts away).
  constructor({ label = 'overlay', version = '1.5.4', script = (text) => text } = {}) {
    this.label = label;
    this.version = version;
    this.script = script;
    this.calls = [];
    this.answers = new Map();
    this.listeners = new Map();
    this.pending = 0;
    this.page = null;
  }

  // Answers `cmd` with `answer(args)`: a value or a promise of one. A throw or a
  // rejection becomes the call's error text, as the native side answers a failure.
  on(cmd, answer) {
    this.answers.set(cmd, answer);
    return this;
  }

  // The arguments of every call of `cmd`, in order.
  argsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  // Calls other than the page object's own listening.
  commands() {
    return this.calls.filter((call) => !call.cmd.startsWith('plugin:event|'));
  }

  async waitForCalls(cmd, count = 1) {
    await waitFor(() => this.argsOf(cmd).length >= count, `${count} call(s) of ${cmd}`);
    return this.argsOf(cmd);
  }

  // Waits until the page is quiet: every call answered, and a round trip through the
  // page brings no new call. Not while an answer is held back.
  async settle() {
    for (let quiet = 0; quiet < 2; ) {
      await waitFor(() => this.pending === 0, 'every call to be answered');
      const before = this.calls.length;
      await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
      quiet = this.calls.length === before && this.pending === 0 ? quiet + 1 : 0;
    }
  }

  listening(event) {
    return (this.listeners.get(event) ?? 0) > 0;
  }

  async waitForListener(event) {
    await waitFor(() => this.listening(event), `a listener of ${event}`);
  }

  // Sends an event to the page as the native side does: only while it listens.
  async emit(event, payload) {
    if (!this.listening(event)) {
      throw new Error(`the page does not listen to ${event}`);
    }
    await this.page.evaluate(
      (text) => window.__quillmarTransport.receive(text),
      JSON.stringify({ type: 'event', event, payload: payload === undefined ? null : payload })
    );
  }

  async #answer(cmd, args) {
    const answer = this.answers.get(cmd);
    if (answer) {
      return answer(args);
    }
    switch (cmd) {
      case 'plugin:event|listen':
        this.listeners.set(args.event, (this.listeners.get(args.event) ?? 0) + 1);
        return this.calls.length;
      case 'plugin:event|unlisten':
        this.listeners.set(args.event, Math.max(0, (this.listeners.get(args.event) ?? 0) - 1));
        return null;
      case 'plugin:app|version':
        return this.version;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  async #post(text) {
    const { id, cmd, args } = JSON.parse(text);
    const call = { cmd, args: args ?? {} };
    this.calls.push(call);
    this.pending += 1;
    try {
      const value = await this.#answer(cmd, call.args);
      return JSON.stringify({ type: 'reply', id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      return JSON.stringify({ type: 'reply', id, ok: false, error: message });
    } finally {
      this.pending -= 1;
    }
  }

  // Puts the mock in place of the host's transport; call before the page loads.
  async install(page) {
    this.page = page;
    const script = this.script(mockTransport(this.label) + (await pageScripts()));
    await page.exposeFunction('__quillmarMockPost', (text) => this.#post(text));
    await page.route('**/__quillmar/page.js', (route) =>
      route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: script })
    );
  }

  // Loads `pagePath` of the test host with this mock. With `clock`, the page runs on
  // Playwright's clock, paused from the start: its timers fire only through
  // page.clock.runFor().
  async open(harness, pagePath, { clock = false } = {}) {
    return harness.openPage('overlay', pagePath, 'load', {
      prepare: async (page) => {
        if (clock) {
          const start = Date.parse('2026-06-01T12:00:00Z');
          await page.clock.install({ time: start });
          await page.clock.pauseAt(start + 1000);
        }
        await this.install(page);
      },
    });
  }
}
