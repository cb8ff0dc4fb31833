// The real program end to end: quillmar-headless with its played browser against the
// fake backend (its own process), and the sign-in played the way a browser does it.
import { FakeBackend as FakeBackendProcess } from './fake_backend.js';
import { Harness, WINDOW_HEADER, waitFor } from './harness.js';

// The fake backend as the end-to-end tests script it: answers given as a status and a
// JSON value.
export class FakeBackend extends FakeBackendProcess {
  get baseUrl() {
    return this.url;
  }

  answer(method, requestPath, status, body) {
    return super.answer(method, requestPath, { status, body: JSON.stringify(body) });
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
