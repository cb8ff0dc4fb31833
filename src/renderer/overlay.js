// The overlay: sign-in, the watcher's state at a glance, session events and the
// activity log. It reaches the native side only through window.__QUILLMAR__.
'use strict';

const quillmar = window.__QUILLMAR__;
const invoke = (cmd, args) => quillmar.core.invoke(cmd, args);
const listen = (event, handler) => quillmar.event.listen(event, handler);

const EXPANDED_VIEW_KEY = 'quillmar-expanded-view';
const ACTIVITY_LOG_VISIBLE_KEY = 'quillmar-activity-log-visible';

const POLL_INTERVAL_MS = 2000;
const TOAST_DURATION_MS = 10000;
const UPLOAD_SUCCESS_MS = 3000;
const COPIED_LABEL_MS = 1500;
const MAX_LOG_LINES = 500;
const STALE_ACTIVITY_SECS = 300;
const DEFAULT_GRACE_MINUTES = 30;

const COMPACT_SIZE = [360, 58];
const LOGIN_SIZE = [360, 132];
const EXPANDED_SIZE = [400, 280];
const ERROR_PANEL_SIZE = [360, 280];
const ACTIVITY_LOG_HEIGHT = 220;

const LOGIN_TEXT = 'Login with Battle.net';

let isExpandedView = false;
let isAuthenticated = false;
let isPaused = false;
let uploadStatusTimer = null;
let toastTimer = null;
// Bumped by every change of the upload icon, so that a late check knows whether the
// icon it looked at still shows.
let uploadStatusSerial = 0;

const $ = (id) => document.getElementById(id);

// ----- global error handling -----

window.addEventListener('error', (event) => {
  console.error('Uncaught error:', event.message, event.filename, event.lineno, event.colno,
    event.error);
  showWarningToast(`An error occurred: ${event.message}`, TOAST_DURATION_MS);
});

window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason;
  console.error('Unhandled promise rejection:', reason);
  let text = 'Unknown error';
  if (reason !== undefined && reason !== null) {
    text = reason.message ? reason.message : reason;
  }
  showWarningToast(`Connection error: ${text}`, TOAST_DURATION_MS);
});

// ----- window size and views -----

// Sets the window's size in logical pixels: the expanded welcome keeps its own size;
// an open activity log adds its height; an open error panel keeps its room.
function resizeWindow(width, height) {
  let size = [width, height];
  if (isExpandedView && !$('expanded-welcome').classList.contains('hidden')) {
    size = EXPANDED_SIZE;
  } else {
    let h = height;
    if ($('error-panel').classList.contains('visible')) {
      h = Math.max(h, ERROR_PANEL_SIZE[1], errorPanelRoom(width));
    }
    if ($('activity-log-panel').classList.contains('visible')) {
      h += ACTIVITY_LOG_HEIGHT;
    }
    size = [width, h];
  }
  try {
    const { LogicalSize, getCurrentWindow } = quillmar.window;
    getCurrentWindow()
      .setSize(new LogicalSize(size[0], size[1]))
      .catch(() => {});
  } catch (error) {
    // The window keeps its size.
  }
}

// The window height that holds the whole error panel, laid out `width` wide: its
// wrapped title and instructions may need more than 280 px. Below the panel stays the
// gap of its sides. The panel's height is taken with its fraction: a height rounded
// down would leave its text a fraction of a pixel short and scrolling.
function errorPanelRoom(width) {
  const panel = $('error-panel');
  const container = document.querySelector('.overlay-container');
  const style = getComputedStyle(panel);
  const side = parseFloat(style.left);
  const borderX = container.offsetWidth - container.clientWidth;
  const borderY = container.offsetHeight - container.clientHeight;
  panel.style.width = `${width - borderX - 2 * side}px`;
  panel.style.maxHeight = 'none';
  const height = panel.getBoundingClientRect().height;
  panel.style.width = '';
  panel.style.maxHeight = '';
  return Math.ceil(borderY + parseFloat(style.top) + height + side);
}

function initializeExpandedView() {
  const stored = localStorage.getItem(EXPANDED_VIEW_KEY);
  if (stored === null) {
    isExpandedView = true;
    localStorage.setItem(EXPANDED_VIEW_KEY, 'true');
  } else {
    isExpandedView = stored === 'true';
  }
}

function showExpandedView() {
  isExpandedView = true;
  localStorage.setItem(EXPANDED_VIEW_KEY, 'true');
  $('status-bar').classList.add('hidden');
  $('expanded-welcome').classList.remove('hidden');
  $('login-screen').classList.remove('visible');
  const dot = $('status-dot');
  const state = [...dot.classList].filter((c) => c !== 'status-dot').join(' ');
  syncExpandedStatus(state, $('status-text').textContent, $('status-secondary').textContent);
  updateExpandedPauseButton();
  resizeWindow(...EXPANDED_SIZE);
}

function showCompactView() {
  isExpandedView = false;
  localStorage.setItem(EXPANDED_VIEW_KEY, 'false');
  $('expanded-welcome').classList.add('hidden');
  $('status-bar').classList.remove('hidden');
  $('login-screen').classList.remove('visible');
  fitFlavorBadge();
  resizeWindow(...COMPACT_SIZE);
}

function showLoginScreen() {
  $('status-bar').classList.add('hidden');
  $('expanded-welcome').classList.add('hidden');
  $('login-screen').classList.add('visible');
  resizeWindow(...LOGIN_SIZE);
}

function handleActivityLogToggle() {
  const panel = $('activity-log-panel');
  const visible = !panel.classList.contains('visible');
  panel.classList.toggle('visible', visible);
  $('activity-log-btn').classList.toggle('active', visible);
  resizeWindowForActivityLog();
  try {
    localStorage.setItem(ACTIVITY_LOG_VISIBLE_KEY, visible ? 'true' : 'false');
  } catch (error) {
    // The panel still toggles; only the next start does not remember it.
  }
}

function resizeWindowForActivityLog() {
  if (isAuthenticated) {
    resizeWindow(...COMPACT_SIZE);
  } else {
    resizeWindow(...LOGIN_SIZE);
  }
}

function initializeActivityLogPanel() {
  if (localStorage.getItem(ACTIVITY_LOG_VISIBLE_KEY) === 'true') {
    $('activity-log-panel').classList.add('visible');
    $('activity-log-btn').classList.add('active');
  }
  addActivityLog('info', 'Quillmar started');
}

function handleOpacityChanged(event) {
  document.documentElement.style.setProperty('--wow-active-opacity', String(event.payload));
}

// Whole numbers with ties upwards, kept exact: 1250 is 1.3K, 1150 is 1.2K.
function formatNumber(num) {
  const scaled = (unit, suffix) => {
    const tenths = Math.floor(num / (unit / 10) + 0.5);
    return `${Math.floor(tenths / 10)}.${tenths % 10}${suffix}`;
  };
  if (num >= 1000000) {
    return scaled(1000000, 'M');
  }
  if (num >= 1000) {
    return scaled(1000, 'K');
  }
  return String(num);
}

// ----- start-up -----

async function init() {
  setupButtonListeners();
  try {
    $('expanded-version').textContent = `v${await quillmar.app.getVersion()}`;
  } catch (error) {
    console.error('Failed to get app version:', error);
  }
  initializeExpandedView();
  try {
    const settings = await invoke('get_settings');
    if (settings && typeof settings.overlayOpacity === 'number') {
      document.documentElement.style.setProperty('--wow-active-opacity',
        String(settings.overlayOpacity));
    }
  } catch (error) {
    console.error('Failed to load opacity setting:', error);
  }
  await checkAuth();
  setupShellListeners();
  await pollStats();
  setInterval(pollStats, POLL_INTERVAL_MS);
  await invoke('is_dev_mode');
  initializeActivityLogPanel();
}

function setupButtonListeners() {
  const on = (id, handler) => $(id).addEventListener('click', () => handler());
  on('close-btn', hideOverlay);
  on('login-close-btn', hideOverlay);
  on('expanded-close-btn', hideOverlay);
  on('login-btn', handleLogin);
  on('settings-btn', openSettings);
  on('expanded-settings-btn', openSettings);
  on('upload-btn', openUploadWindow);
  on('expanded-upload-btn', openUploadWindow);
  on('pause-btn', handlePauseResume);
  on('expanded-pause-btn', handleExpandedPauseResume);
  on('activity-log-btn', handleActivityLogToggle);
  on('activity-log-copy-btn', handleActivityLogCopy);
  on('activity-log-clear-btn', handleActivityLogClear);
  on('collapse-btn', showCompactView);
  on('expand-btn', showExpandedView);
  on('error-panel-dismiss', dismissErrorPanel);
}

// Registered one after the other without waiting; a failed registration reaches the
// global error handling.
function setupShellListeners() {
  listen('wow-started', handleWowStarted);
  listen('wow-stopped', handleWowStopped);
  listen('advanced-logging-required', handleAdvancedLoggingRequired);
  listen('auth-state-changed', handleAuthStateChanged);
  listen('overlay-opacity-changed', handleOpacityChanged);
  listen('quillmar-event', handleQuillmarEvent);
  listen('watcher-flavor', (event) => {
    if (event.payload && event.payload.flavor) {
      setActiveFlavor(event.payload.flavor);
    }
  });
  listen('activity-log', handleActivityLogEvent);
  listen('log-inactivity-warning', handleInactivityWarning);
  listen('log-activity-resumed', handleActivityResumed);
}

// ----- sign-in -----

async function checkAuth() {
  try {
    const auth = await invoke('get_auth_state');
    isAuthenticated = Boolean(auth && auth.is_authenticated === true);
    if (!isAuthenticated) {
      showLoginScreen();
      return;
    }
    $('login-screen').classList.remove('visible');
    if (isExpandedView) {
      showExpandedView();
    } else {
      showCompactView();
    }
    updateStatus('ready', 'Ready', 'Looking for WoW');
    if (await invoke('is_wow_running')) {
      document.body.classList.add('wow-active');
    }
    await startLogWatching();
  } catch (error) {
    console.error('Auth check failed:', error);
    // The login screen and a running poll would fight over the window.
    isAuthenticated = false;
    showLoginScreen();
  }
}

function resetLoginButton() {
  const button = $('login-btn');
  button.textContent = LOGIN_TEXT;
  button.disabled = false;
}

// Waits for the browser sign-in however long it takes; the button stays disabled
// meanwhile, so no second sign-in starts from the page.
async function handleLogin() {
  const button = $('login-btn');
  button.textContent = 'Opening browser...';
  button.disabled = true;
  try {
    if (!(await invoke('authenticate'))) {
      resetLoginButton();
      return;
    }
    isAuthenticated = true;
    $('login-screen').classList.remove('visible');
    isExpandedView = true;
    localStorage.setItem(EXPANDED_VIEW_KEY, 'true');
    showExpandedView();
    updateStatus('ready', 'Logged In', 'Looking for WoW');
    isPaused = false;
    updatePauseButton();
    updateExpandedPauseButton();
    if (await invoke('is_wow_running')) {
      document.body.classList.add('wow-active');
    }
    await startLogWatching();
  } catch (error) {
    console.error('Login failed:', error);
    resetLoginButton();
  }
}

function handleAuthStateChanged(event) {
  const signedIn = event.payload;
  if (signedIn === true && !isAuthenticated) {
    isAuthenticated = true;
    $('login-screen').classList.remove('visible');
    if (isExpandedView) {
      showExpandedView();
    } else {
      showCompactView();
    }
    updateStatus('ready', 'Logged In', 'Looking for WoW');
    startLogWatching();
  } else if (signedIn === false && isAuthenticated) {
    isAuthenticated = false;
    $('status-bar').classList.add('hidden');
    $('expanded-welcome').classList.add('hidden');
    $('login-screen').classList.add('visible');
    resetLoginButton();
    resizeWindow(...LOGIN_SIZE);
    $('lines-badge').classList.add('hidden');
  }
}

// ----- the game's process -----

function handleWowStarted() {
  document.body.classList.add('wow-active');
  if (isAuthenticated) {
    updateStatus('ready', 'WoW Detected', 'Finding combat log...');
    startLogWatching();
  }
}

function handleWowStopped() {
  document.body.classList.remove('wow-active');
  if (isAuthenticated) {
    updateStatus('idle', 'Waiting', '');
  }
}

// ----- buttons that leave the page -----

// A failure reaches the global error handling.
function hideOverlay() {
  return quillmar.window.getCurrentWindow().hide();
}

async function openSettings() {
  try {
    await invoke('open_settings_window');
  } catch (error) {
    console.error('Failed to open settings:', error);
  }
}

async function openUploadWindow() {
  try {
    await invoke('open_upload_window');
  } catch (error) {
    console.error('Failed to open upload window:', error);
  }
}

// ----- notices -----

function showWarningToast(message, duration = TOAST_DURATION_MS) {
  const toast = $('warning-toast');
  toast.textContent = message;
  toast.classList.add('visible');
  if (toastTimer !== null) {
    clearTimeout(toastTimer);
  }
  toastTimer = setTimeout(() => {
    toast.classList.remove('visible');
    toastTimer = null;
  }, duration);
}

// Appends `text` to `line`, with every word that begins with "/" (a game command) as
// code.
function appendWithCommands(line, text) {
  for (const part of text.split(/(\s+)/)) {
    if (part.startsWith('/')) {
      const code = document.createElement('code');
      code.textContent = part;
      line.appendChild(code);
    } else if (part) {
      line.appendChild(document.createTextNode(part));
    }
  }
}

function showErrorPanel(title, message, instructions) {
  $('error-panel-title').textContent = title ? String(title) : 'Error';
  $('error-panel-message').textContent = message ? String(message) : '';
  const box = $('error-panel-instructions');
  box.replaceChildren();
  if (Array.isArray(instructions)) {
    for (const entry of instructions) {
      const line = document.createElement('div');
      appendWithCommands(line, String(entry));
      box.appendChild(line);
    }
  } else if (instructions) {
    box.textContent = String(instructions);
  }
  $('error-panel').classList.add('visible');
}

function dismissErrorPanel() {
  $('error-panel').classList.remove('visible');
  // The login screen keeps its own size while signed out.
  if (isAuthenticated) {
    resizeWindow(...COMPACT_SIZE);
  } else {
    resizeWindow(...LOGIN_SIZE);
  }
}

// ----- watching and the status line -----

async function startLogWatching() {
  try {
    const started = await invoke('auto_start_log_watching');
    if (started && typeof started === 'object') {
      if (started.flavor) {
        setActiveFlavor(started.flavor);
      }
      updateStatus('ready', 'Ready', 'Waiting for instance');
    } else {
      updateStatus('ready', 'Ready', 'Looking for WoW');
    }
  } catch (error) {
    console.error('Failed to start log watching:', error);
    updateStatus('ready', 'Ready', 'Waiting for WoW');
  }
}

function setActiveFlavor(flavor) {
  const badge = $('flavor-badge');
  if (!badge) {
    return;
  }
  if (flavor && flavor !== 'retail') {
    badge.textContent = flavor === 'classic_era' ? 'Era' : 'Classic';
    badge.classList.remove('hidden');
  } else {
    badge.classList.add('hidden');
  }
  fitFlavorBadge();
}

// The badge stands only beside the whole status word: where the row cannot hold the dot,
// the word and the badge, the badge is left out, since the word is what the user reads.
// The room is measured beside the widest count the lines badge reaches, so that the
// badge does not come and go as a session's count grows. Run whenever the row's width
// or the word may change.
function fitFlavorBadge() {
  const badge = $('flavor-badge');
  badge.classList.remove('no-room');
  if (badge.classList.contains('hidden')) {
    return;
  }
  const count = $('lines-count');
  count.classList.add('widest');
  const text = $('status-text');
  const line = badge.parentElement.getBoundingClientRect();
  const fits = text.scrollWidth <= text.clientWidth &&
    badge.getBoundingClientRect().right <= line.right + 0.5;
  count.classList.remove('widest');
  if (line.width > 0 && !fits) {
    badge.classList.add('no-room');
  }
}

function updateStatus(state, primary, secondary = '') {
  $('status-dot').className = `status-dot ${state}`;
  $('status-text').textContent = primary;
  $('status-secondary').textContent = secondary;
  fitFlavorBadge();
  syncExpandedStatus(state, primary, secondary);
}

function syncExpandedStatus(state, primary, secondary) {
  const dot = $('expanded-status-dot');
  const text = $('expanded-status-text');
  if (!dot || !text) {
    return;
  }
  dot.className = `expanded-status-dot ${state}`;
  text.textContent = secondary ? `${primary} - ${secondary}` : primary;
}

// A sign-out may land while a call is out: each answer is rendered only while still
// signed in.
async function pollStats() {
  if (!isAuthenticated) {
    return;
  }
  try {
    const running = await invoke('is_wow_running');
    if (!isAuthenticated) {
      return;
    }
    const body = document.body;
    if (running && !body.classList.contains('wow-active')) {
      body.classList.add('wow-active');
    } else if (!running && body.classList.contains('wow-active')) {
      body.classList.remove('wow-active');
    }
    const status = await invoke('get_watcher_status');
    if (!isAuthenticated) {
      return;
    }
    const paused = status.isPaused === true;
    if (paused !== isPaused) {
      isPaused = paused;
      updatePauseButton();
    }
    if (paused) {
      handlePausedState();
    } else if (status.state === 'mythic_plus') {
      handleMythicPlusState(status);
    } else if (status.state === 'raid') {
      handleRaidState(status);
    } else if (status.state === 'paused_raid') {
      handlePausedRaidState(status);
    } else if (status.state === 'idle') {
      handleIdleState(status);
    }
  } catch (error) {
    console.error('pollStats error:', error);
  }
}

function showLineCount(lineCount) {
  if (lineCount > 0) {
    $('lines-count').textContent = formatNumber(lineCount);
    $('lines-badge').classList.remove('hidden');
    fitFlavorBadge();
  }
}

function hideLineCount() {
  $('lines-badge').classList.add('hidden');
  fitFlavorBadge();
}

// A running session shows in the compact bar.
function collapseForSession() {
  if (isExpandedView) {
    showCompactView();
  }
}

function handlePausedState() {
  updateStatus('idle', 'Paused', 'Uploads off');
  hideLineCount();
  resizeWindow(...COMPACT_SIZE);
}

function handleMythicPlusState(status) {
  updateStatus('streaming', 'Streaming', `${status.dungeonName} +${status.keyLevel}`);
  showLineCount(status.lineCount);
  collapseForSession();
  resizeWindow(...COMPACT_SIZE);
}

function handleRaidState(status) {
  const where = status.currentEncounter
    ? `${status.zoneName} - ${status.currentEncounter}`
    : `${status.zoneName}`;
  updateStatus('streaming', 'Streaming', where);
  showLineCount(status.lineCount);
  collapseForSession();
  resizeWindow(...COMPACT_SIZE);
}

function handlePausedRaidState(status) {
  const minutes = Math.ceil(status.remainingMs / 60000);
  const time = minutes > 0 ? `${minutes}m remaining` : 'Uploading soon...';
  updateStatus('idle', status.isDungeon ? 'Dungeon Paused' : 'Raid Paused',
    `${status.zoneName} - ${time}`);
  showLineCount(status.lineCount);
  resizeWindow(...COMPACT_SIZE);
}

function handleIdleState(status) {
  if (!document.body.classList.contains('wow-active')) {
    updateStatus('idle', 'Waiting', 'Waiting for WoW');
  } else if (status.lastActivitySecs > STALE_ACTIVITY_SECS) {
    updateStatus('warning', 'No Activity', 'Run /combatlog in WoW');
  } else if (status.hasAdvancedLogging) {
    updateStatus('ready', 'Logging', 'Waiting for instance');
  } else {
    updateStatus('ready', 'Ready', 'Watching log');
  }
  hideLineCount();
  resizeWindow(...COMPACT_SIZE);
}

async function handlePauseResume() {
  if (isPaused) {
    try {
      await invoke('resume_uploads');
    } catch (error) {
      console.error('Failed to resume uploads:', error);
      return;
    }
    isPaused = false;
    updatePauseButton();
    updateStatus('ready', 'Resumed', 'Waiting for instance');
  } else {
    try {
      await invoke('pause_uploads');
    } catch (error) {
      console.error('Failed to pause uploads:', error);
      return;
    }
    isPaused = true;
    updatePauseButton();
    updateStatus('idle', 'Paused', 'Uploads paused');
  }
}

async function handleExpandedPauseResume() {
  await handlePauseResume();
  updateExpandedPauseButton();
}

function updatePauseButton() {
  const button = $('pause-btn');
  if (button) {
    button.classList.toggle('paused', isPaused);
    button.title = isPaused ? 'Resume uploads' : 'Pause uploads';
    $('pause-icon').style.display = isPaused ? 'none' : 'block';
    $('play-icon').style.display = isPaused ? 'block' : 'none';
  }
  updateExpandedPauseButton();
}

function updateExpandedPauseButton() {
  const button = $('expanded-pause-btn');
  if (!button) {
    return;
  }
  button.classList.toggle('paused', isPaused);
  button.textContent = isPaused ? '▶ Resume' : '⏸ Pause';
  button.title = isPaused ? 'Resume uploads' : 'Pause uploads';
}

function showUploadStatus(state) {
  uploadStatusSerial += 1;
  if (uploadStatusTimer !== null) {
    clearTimeout(uploadStatusTimer);
    uploadStatusTimer = null;
  }
  const button = $('upload-btn');
  button.classList.remove('uploading', 'upload-success');
  if (state === 'uploading') {
    button.classList.add('uploading');
  } else if (state === 'success') {
    button.classList.add('upload-success');
    uploadStatusTimer = setTimeout(() => {
      button.classList.remove('upload-success');
      uploadStatusTimer = null;
    }, UPLOAD_SUCCESS_MS);
  }
}

// ----- session events -----

// Session events keep arriving after a sign-out from the tray (the watcher runs on);
// the login screen then keeps its size.
function resizeForSession() {
  if (isAuthenticated) {
    resizeWindow(...COMPACT_SIZE);
  }
}

function handleQuillmarEvent(event) {
  const payload = event.payload;
  if (!payload || typeof payload !== 'object') {
    return;
  }
  const handlers = {
    raid_session_started: handleRaidSessionStarted,
    encounter_started: handleEncounterStarted,
    encounter_ended: handleEncounterEnded,
    encounter_uploaded: handleEncounterUploaded,
    raid_session_ended: handleRaidSessionEnded,
    raid_session_paused: handleRaidSessionPaused,
    raid_session_resumed: handleRaidSessionResumed,
    raid_grace_period_expired: handleRaidGracePeriodExpired,
    challenge_mode_started: handleChallengeModeStarted,
    challenge_mode_ended: handleChallengeModeEnded,
    challenge_mode_uploaded: handleChallengeModeUploaded,
    error: handleQuillmarError,
  };
  const handler = Object.hasOwn(handlers, payload.type) ? handlers[payload.type] : null;
  if (handler) {
    handler(payload);
  }
}

function handleRaidSessionStarted(data) {
  const where = data.zoneName || (data.isDungeon ? 'Dungeon' : 'Raid');
  updateStatus('streaming', 'Session Started', where);
  resizeForSession();
}

function handleEncounterStarted(data) {
  updateStatus('streaming', 'In Combat', `${data.encounterName} (${data.difficulty})`);
}

function handleEncounterEnded(data) {
  updateStatus('streaming', data.success ? '✓ Kill' : '✗ Wipe', `${data.encounterName}`);
}

function handleEncounterUploaded() {
  showUploadStatus('success');
}

function handleRaidSessionEnded(data) {
  updateStatus('ready', 'Session Ended', `${data.encounterCount} encounters`);
  showUploadStatus('success');
  resizeForSession();
}

function handleRaidSessionPaused(data) {
  const minutes = data.gracePeriodMinutes || DEFAULT_GRACE_MINUTES;
  updateStatus('idle', 'Raid Paused', `${data.zoneName} - ${minutes}m until upload`);
  resizeForSession();
}

function handleRaidSessionResumed(data) {
  updateStatus('streaming', 'Raid Resumed', `${data.zoneName}`);
  resizeForSession();
}

function handleRaidGracePeriodExpired(data) {
  updateStatus('ready', 'Raid Uploaded', `${data.zoneName} - break timer expired`);
  showUploadStatus('success');
  resizeForSession();
}

function handleChallengeModeStarted(data) {
  updateStatus('streaming', 'Key Started', `${data.dungeonName} +${data.keyLevel}`);
  resizeForSession();
}

function handleChallengeModeEnded(data) {
  updateStatus('streaming', data.success ? '✓ Timed' : '✗ Depleted',
    `${data.dungeonName} +${data.keyLevel}`);
  showUploadStatus('uploading');
  stopSpinnerUnlessUploading(uploadStatusSerial);
}

// A key's log is not uploaded while automatic upload is off or uploads are paused, and
// then no upload event ever ends the spinner: end it here.
async function stopSpinnerUnlessUploading(serial) {
  let uploads = !isPaused;
  if (uploads) {
    try {
      const settings = await invoke('get_settings');
      uploads = !(settings && settings.autoUploadEnabled === false);
    } catch (error) {
      return;
    }
  }
  if (!uploads && serial === uploadStatusSerial) {
    showUploadStatus('none');
  }
}

function handleChallengeModeUploaded(data) {
  updateStatus('ready', 'Uploaded', `${data.dungeonName} +${data.keyLevel}`);
  showUploadStatus('success');
}

// The one failure the watcher reports this way is a key's failed upload: its spinner
// ends.
function handleQuillmarError(data) {
  console.error('Quillmar error:', data.message);
  if ($('upload-btn').classList.contains('uploading')) {
    showUploadStatus('none');
  }
}

function handleInactivityWarning() {
  updateStatus('warning', 'No Activity', 'Run /combatlog in WoW');
}

// The next poll shows the state again.
function handleActivityResumed() {}

const ADVANCED_LOGGING_TITLE = 'Advanced Combat Logging Required';
const ADVANCED_LOGGING_INSTRUCTIONS = [
  'Enable Advanced Combat Logging in the game\'s System > Network options',
  'Then type /combatlog in WoW to start logging',
];

// The native side names the zone or dungeon but sends no title or instructions: the
// panel then says which session was refused and how to enable the logging.
function handleAdvancedLoggingRequired(event) {
  const payload = event.payload && typeof event.payload === 'object' ? event.payload : {};
  console.warn('Advanced logging required - session rejected:', payload);
  const title = payload.title || ADVANCED_LOGGING_TITLE;
  const where = payload.zoneName || payload.dungeonName;
  const message = payload.message && where ? `${payload.message} - ${where}` : payload.message;
  const instructions = payload.instructions || ADVANCED_LOGGING_INSTRUCTIONS;
  updateStatus('warning', 'Session Rejected', 'Enable advanced logging');
  showErrorPanel(title, message, instructions);
  resizeWindow(...ERROR_PANEL_SIZE);
}

// ----- activity log -----

function handleActivityLogEvent(event) {
  const entry = event.payload || {};
  addActivityLog(entry.level, entry.message);
}

// A level outside these would reach the class list unchecked (as "hidden" does).
const LOG_LEVELS = new Set(['info', 'warn', 'error', 'success', 'event']);

function addActivityLog(level, message) {
  const viewer = $('activity-log-viewer');
  const line = document.createElement('div');
  line.className = LOG_LEVELS.has(level) ? `log-line ${level}` : 'log-line';
  line.textContent = `[${new Date().toLocaleTimeString()}] ${message}`;
  viewer.appendChild(line);
  viewer.scrollTop = viewer.scrollHeight;
  while (viewer.children.length > MAX_LOG_LINES) {
    viewer.removeChild(viewer.firstElementChild);
  }
}

async function handleActivityLogCopy() {
  const viewer = $('activity-log-viewer');
  const text = [...viewer.querySelectorAll('.log-line')].map((line) => line.textContent).join('\n');
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    console.error('Failed to copy activity log:', error);
    return;
  }
  const button = $('activity-log-copy-btn');
  button.textContent = 'Copied!';
  setTimeout(() => {
    button.textContent = 'Copy';
  }, COPIED_LABEL_MS);
}

function handleActivityLogClear() {
  $('activity-log-viewer').replaceChildren();
  addActivityLog('info', 'Log cleared');
}

// ----- start -----

window.addEventListener('resize', fitFlavorBadge);

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
