// The overlay page against a mock of the native side: the real page, served by the test
// host under its policy, with the page object's `mocks.mockIPC` answering every call
// from a table the test controls, and events fired through the page's transport.
import { DEFAULT_SETTINGS } from './default_settings.js';
import { waitFor } from './harness.js';

export { DEFAULT_SETTINGS };

export const IDLE_STATUS = {
  state: 'idle',
  isPaused: false,
  hasAdvancedLogging: true,
  lastActivitySecs: 0,
};

// Answers by command: {value}, {error} (the call fails with that text), {defer: true}
// (the call waits until the test settles it) or {never: true}.
export function defaultAnswers() {
  return {
    get_settings: { value: DEFAULT_SETTINGS },
    get_auth_state: { value: { is_authenticated: true } },
    is_wow_running: { value: false },
    auto_start_log_watching: { value: null },
    get_watcher_status: { value: IDLE_STATUS },
    is_dev_mode: { value: false },
    authenticate: { value: true },
    open_settings_window: { value: null },
    open_upload_window: { value: null },
    pause_uploads: { value: null },
    resume_uploads: { value: null },
    'plugin:app|version': { value: '1.5.4' },
    'plugin:window|set_size': { value: null },
    'plugin:window|hide': { value: null },
    'plugin:window|start_dragging': { value: null },
  };
}

// Runs in the page right after the page object is built and before the page's own
// script.
function installMock() {
  const mock = {
    answers: window.__overlayMockAnswers,
    calls: [],
    listening: [],
    deferred: new Map(),
    copied: [],
    handle(cmd, args) {
      mock.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd === 'plugin:event|listen') {
        mock.listening.push(args.event);
        return Promise.resolve(mock.listening.length);
      }
      const answer = mock.answers[cmd];
      if (!answer) {
        return Promise.reject(`Command ${cmd} not found`);
      }
      if (answer.never) {
        return new Promise(() => {});
      }
      if (answer.defer) {
        return new Promise((resolve, reject) => {
          const waiting = mock.deferred.get(cmd) || [];
          waiting.push({ resolve, reject });
          mock.deferred.set(cmd, waiting);
        });
      }
      if ('error' in answer) {
        return Promise.reject(answer.error);
      }
      return Promise.resolve(JSON.parse(JSON.stringify(answer.value ?? null)));
    },
    // Settles the oldest waiting call of `cmd`.
    settle(cmd, outcome) {
      const waiting = mock.deferred.get(cmd) || [];
      const call = waiting.shift();
      if (!call) {
        throw new Error(`no call of ${cmd} waits`);
      }
      if ('error' in outcome) {
        call.reject(outcome.error);
      } else {
        call.resolve(outcome.value);
      }
    },
    emit(event, payload) {
      window.__quillmarTransport.receive(JSON.stringify({ type: 'event', event, payload }));
    },
  };
  window.__overlayMock = mock;
  window.__QUILLMAR__.mocks.mockIPC((cmd, args) => mock.handle(cmd, args));
}

export class MockedOverlay {
  // Opens the overlay page in the window `overlay` of `harness` with the given answers
  // (merged over the defaults) and local storage; the page's clock is Playwright's,
  // paused.
  // Resolves once start-up has ended (the activity log's first line), unless
  // `waitForStart` is false.
  static async open(harness, options = {}) {
    const overlay = new MockedOverlay();
    const answers = { ...defaultAnswers(), ...(options.answers || {}) };
    const storage = options.storage || {};
    const prepare = async (page) => {
      // Time stands still from the start and moves only when the test says so, so the
      // polls fall exactly every 2000 ms of the test's ticks.
      const time = (options.time ?? new Date('2026-03-01T12:00:00Z')).getTime();
      await page.clock.install({ time });
      // Ahead of the install: the blank page's clock has moved on meanwhile.
      await page.clock.pauseAt(time + 60000);
      await page.addInitScript(
        ([answersValue, storageValue, refuseClipboard]) => {
          window.__overlayMockAnswers = answersValue;
          for (const [key, value] of Object.entries(storageValue)) {
            localStorage.setItem(key, value);
          }
          // The clipboard records what is written, or refuses it.
          const clipboard = {
            writeText(text) {
              if (refuseClipboard) {
                return Promise.reject(new Error('clipboard refused'));
              }
              window.__overlayMock.copied.push(text);
              return Promise.resolve();
            },
          };
          Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clipboard });
        },
        [answers, storage, Boolean(options.refuseClipboard)]
      );
      await page.route(/\/__quillmar\/page\.js$/, async (route) => {
        const response = await route.fetch();
        const body = `${await response.text()}\n(${installMock})();\n`;
        await route.fulfill({ response, body });
      });
    };
    overlay.page = await harness.openPage('overlay', '/overlay.html', 'load', { prepare });
    if (options.waitForStart !== false) {
      await overlay.waitFor(
        () => overlay.eval(() => document.querySelectorAll('.log-line').length > 0),
        'the end of start-up'
      );
    }
    return overlay;
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  waitFor(predicate, what) {
    return waitFor(predicate, what, 10000);
  }

  async close() {
    await this.page.context().close();
  }

  // ----- the mock -----

  answer(cmd, answer) {
    return this.eval(([c, a]) => {
      window.__overlayMock.answers[c] = a;
    }, [cmd, answer]);
  }

  settle(cmd, outcome) {
    return this.eval(([c, o]) => window.__overlayMock.settle(c, o), [cmd, outcome]);
  }

  emit(event, payload) {
    return this.eval(([e, p]) => window.__overlayMock.emit(e, p), [event, payload ?? null]);
  }

  // The calls made so far, optionally of one command: [{cmd, args}].
  async calls(cmd) {
    const all = await this.eval(() => window.__overlayMock.calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  }

  async commandNames() {
    return (await this.calls()).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
  }

  async sizes() {
    return (await this.calls('plugin:window|set_size')).map((c) => [c.args.width, c.args.height]);
  }

  async lastSize() {
    const sizes = await this.sizes();
    return sizes[sizes.length - 1];
  }

  async clearCalls() {
    await this.eval(() => {
      window.__overlayMock.calls.length = 0;
    });
  }

  copied() {
    return this.eval(() => window.__overlayMock.copied);
  }

  // ----- time -----

  // Runs the page's timers for `ms` of its time, then lets pending answers settle.
  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settled();
  }

  // Lets the answers already given reach the page (the mock answers in microtasks).
  async settled() {
    await this.eval(() => new Promise((resolve) => queueMicrotask(resolve)));
    await this.eval(() => Promise.resolve());
  }

  // Runs one poll of the watcher's status.
  async poll() {
    await this.tick(2000);
  }

  // ----- what the page shows -----

  view() {
    return this.eval(() => {
      const shown = [];
      if (!document.getElementById('status-bar').classList.contains('hidden')) {
        shown.push('compact');
      }
      if (document.getElementById('login-screen').classList.contains('visible')) {
        shown.push('login');
      }
      if (!document.getElementById('expanded-welcome').classList.contains('hidden')) {
        shown.push('expanded');
      }
      return shown.join('+') || 'loading';
    });
  }

  status() {
    return this.eval(() => {
      const $ = (id) => document.getElementById(id);
      return {
        dot: $('status-dot').className,
        primary: $('status-text').textContent,
        secondary: $('status-secondary').textContent,
        expandedDot: $('expanded-status-dot').className,
        expanded: $('expanded-status-text').textContent,
      };
    });
  }

  // The compact status line as [dot state, primary, secondary].
  async line() {
    const status = await this.status();
    return [status.dot.replace(/^status-dot\s*/, ''), status.primary, status.secondary];
  }

  // The lines badge's text, or null while it is hidden.
  linesBadge() {
    return this.eval(() => {
      const badge = document.getElementById('lines-badge');
      return badge.classList.contains('hidden')
        ? null
        : document.getElementById('lines-count').textContent;
    });
  }

  flavorBadge() {
    return this.eval(() => {
      const badge = document.getElementById('flavor-badge');
      return badge.classList.contains('hidden') ? null : badge.textContent;
    });
  }

  uploadIcon() {
    return this.eval(() => {
      const button = document.getElementById('upload-btn');
      const shown = [...button.querySelectorAll('svg')].filter(
        (icon) => getComputedStyle(icon).display !== 'none'
      );
      return shown.map((icon) => icon.getAttribute('class').replace(/^icon (icon-bold )?/, ''));
    });
  }

  storage() {
    return this.eval(() => ({
      expanded: localStorage.getItem('quillmar-expanded-view'),
      activityLog: localStorage.getItem('quillmar-activity-log-visible'),
    }));
  }

  logLines() {
    return this.eval(() =>
      [...document.querySelectorAll('#activity-log-viewer .log-line')].map((line) => ({
        className: line.className,
        text: line.textContent,
      }))
    );
  }

  toast() {
    return this.eval(() => {
      const toast = document.getElementById('warning-toast');
      return toast.classList.contains('visible') ? toast.textContent : null;
    });
  }

  // ----- layout -----

  // Makes the page's viewport the window size it asked for last, as the shell would.
  async followSize() {
    const [width, height] = await this.lastSize();
    await this.page.setViewportSize({ width, height });
    return [width, height];
  }

  // Ends the running CSS transitions, so that boxes are read where they come to rest.
  finishTransitions() {
    return this.eval(() => {
      for (const animation of document.getAnimations()) {
        if (animation instanceof CSSTransition) {
          animation.finish();
        }
      }
    });
  }

  // The boxes of the elements with these ids (or classes when no id matches), in CSS
  // pixels of the viewport; null for an element that is not displayed.
  boxes(names) {
    return this.eval((list) => {
      const result = {};
      for (const name of list) {
        const element = document.getElementById(name) || document.querySelector(`.${name}`);
        const box = element.getBoundingClientRect();
        result[name] = box.width === 0 && box.height === 0
          ? null
          : { left: box.left, right: box.right, top: box.top, bottom: box.bottom };
      }
      return result;
    }, names);
  }

  click(id) {
    return this.eval((target) => document.getElementById(target).click(), id);
  }

  text(id) {
    return this.eval((target) => document.getElementById(target).textContent, id);
  }

  hasClass(id, className) {
    return this.eval(([target, name]) => document.getElementById(target).classList.contains(name),
      [id, className]);
  }

  // Console errors the page wrote, as their texts.
  consoleErrors() {
    return this.page.consoleErrors;
  }

  policyViolations() {
    return this.eval(() => window.policyViolations);
  }
}
