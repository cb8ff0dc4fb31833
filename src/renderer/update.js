// The update page: checks for a newer version, shows it with its notes and, on
// request, downloads and installs it while following the progress events. A
// successful install ends the program, so the page never sees its answer.

const CHECK_TIMEOUT_MS = 10000;
const CLOSE_WHEN_CURRENT_MS = 2000;
const SHELL_POLL_MS = 100;
const SHELL_POLL_ATTEMPTS = 30;
const DEFAULT_NOTES = 'New version available with improvements and bug fixes.';
const TIMEOUT_TEXT = 'Timed out - server may be unreachable';
const STATES = ['state-checking', 'state-no-update', 'state-available', 'state-downloading', 'state-error'];
const UNITS = ['B', 'KB', 'MB', 'GB'];

// The operations taken from the shell's page interface by init.
let invoke = null;
let listen = null;
let currentWindow = null;
let getVersion = null;

const element = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const errorText = (error) => (error instanceof Error ? error.message : String(error));

function setStatus(text) {
  element('current-version-only').textContent = text;
}

function setHeading(text) {
  element('header-title').textContent = text;
}

function showState(state) {
  for (const id of STATES) {
    element(id).classList.add('hidden');
  }
  element(state).classList.remove('hidden');
}

// Sizes in units of 1024 with one decimal at most: 1536 gives "1.5 KB", 2 MiB "2 MB".
// Sizes from 1024 GB on stay in GB.
function formatBytes(bytes) {
  if (!bytes) {
    return '0 B';
  }
  let i = Math.floor(Math.log(bytes) / Math.log(1024));
  // The logarithm can land a hair off an exact power of 1024.
  if (i < UNITS.length - 1 && bytes >= 1024 ** (i + 1)) {
    i += 1;
  } else if (i > 0 && bytes < 1024 ** i) {
    i -= 1;
  }
  i = Math.max(0, Math.min(i, UNITS.length - 1));
  return `${parseFloat((bytes / 1024 ** i).toFixed(1))} ${UNITS[i]}`;
}

function closeWindow() {
  if (!currentWindow) {
    return;
  }
  currentWindow.close().catch((error) => console.error('Failed to close window:', error));
}

async function init() {
  setStatus('Initializing...');

  let shell = window.__QUILLMAR__;
  if (!shell) {
    setStatus('Waiting for the application shell...');
    for (let attempt = 0; attempt < SHELL_POLL_ATTEMPTS && !window.__QUILLMAR__; attempt++) {
      await sleep(SHELL_POLL_MS);
    }
    shell = window.__QUILLMAR__;
    if (!shell) {
      setStatus('Application shell not available');
      return;
    }
  }

  try {
    const missing = [];
    if (typeof shell.core?.invoke !== 'function') {
      missing.push('commands');
    }
    if (typeof shell.event?.listen !== 'function') {
      missing.push('events');
    }
    if (typeof shell.window?.getCurrentWindow !== 'function') {
      missing.push('window');
    }
    if (typeof shell.app?.getVersion !== 'function') {
      missing.push('app info');
    }
    if (missing.length > 0) {
      setStatus(`Shell is missing: ${missing.join(', ')}`);
      return;
    }
    invoke = shell.core.invoke;
    listen = shell.event.listen;
    currentWindow = shell.window.getCurrentWindow();
    getVersion = shell.app.getVersion;
  } catch (error) {
    setStatus(`Error: ${errorText(error).slice(0, 50)}`);
    return;
  }

  try {
    setStatus('Getting version...');
    const version = await getVersion();
    setStatus(`v${version}`);
    element('current-version').textContent = `v${version}`;
  } catch (error) {
    setStatus(`Error: ${errorText(error).slice(0, 50)}`);
    return;
  }

  const listenTo = (event, handler) =>
    listen(event, (e) => handler(e.payload)).catch((error) =>
      console.error(`Failed to listen to ${event}:`, error)
    );
  listenTo('update-progress', showProgress);
  listenTo('update-status', (text) => {
    element('download-status').textContent = text;
  });
  listenTo('update-error', showUpdateError);

  checkForUpdates();
}

async function checkForUpdates() {
  showState('state-checking');
  setHeading('Checking for Updates');
  element('version-info').classList.add('hidden');
  element('version-current').classList.remove('hidden');
  element('checking-text').textContent = 'Contacting server...';

  // Never cancelled: whichever settles first decides, a late answer is ignored.
  const timer = new Promise((_, reject) => {
    setTimeout(() => reject(new Error(TIMEOUT_TEXT)), CHECK_TIMEOUT_MS);
  });
  let result;
  try {
    result = await Promise.race([invoke('check_for_updates_detailed'), timer]);
  } catch (error) {
    console.error('Update check failed:', error);
    setHeading('Update Check Failed');
    element('error-message').textContent = String(error);
    showState('state-error');
    return;
  }

  if (result && result.available) {
    setHeading('Update Available');
    element('version-info').classList.remove('hidden');
    element('version-current').classList.add('hidden');
    element('current-version').textContent = `v${result.current_version}`;
    element('new-version').textContent = `v${result.version}`;
    element('release-notes').textContent = result.notes || DEFAULT_NOTES;
    showState('state-available');
  } else {
    setHeading('Up to Date');
    showState('state-no-update');
    setTimeout(closeWindow, CLOSE_WHEN_CURRENT_MS);
  }
}

async function startDownload() {
  if (!invoke) {
    return;
  }
  showState('state-downloading');
  setHeading('Downloading Update');
  element('progress-fill').style.width = '0%';
  element('progress-percent').textContent = '0%';
  element('progress-size').textContent = '0 MB / 0 MB';
  element('download-status').textContent = 'Starting download...';
  try {
    await invoke('download_and_install_update');
  } catch (error) {
    element('error-message').textContent = String(error);
    showState('state-error');
  }
}

function showProgress(payload) {
  const progress = Number(payload?.progress) || 0;
  const total = Number(payload?.total) || 0;
  const percent = total > 0 ? Math.round((progress / total) * 100) : 0;
  element('progress-fill').style.width = `${percent}%`;
  element('progress-percent').textContent = `${percent}%`;
  element('progress-size').textContent = `${formatBytes(progress)} / ${formatBytes(total)}`;
}

function showUpdateError(text) {
  element('error-message').textContent =
    typeof text === 'string' && text !== '' ? text : 'Update failed';
  showState('state-error');
}

element('download-btn').addEventListener('click', startDownload);
element('skip-btn').addEventListener('click', closeWindow);
element('retry-btn').addEventListener('click', () => {
  if (invoke) {
    checkForUpdates();
  }
});

init();
