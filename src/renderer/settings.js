// The settings page: shows the native settings and changes them one key at a time.
// Every saved change comes back as `settings-changed`, which refills all controls.

const shell = window.__QUILLMAR__;
const invoke = shell.core.invoke;
const listen = shell.event.listen;

// The switches and the setting each one holds.
const SWITCHES = [
  ['auto-upload', 'autoUploadEnabled'],
  ['live-analysis', 'liveAnalysisEnabled'],
  ['launch-startup', 'launchAtStartup'],
  ['notifications-enabled', 'notificationsEnabled'],
  ['notify-run-complete', 'notifyOnRunComplete'],
  ['notify-upload-success', 'notifyOnUploadSuccess'],
  ['notify-upload-failure', 'notifyOnUploadFailure'],
  ['minimize-to-tray', 'minimizeToTray'],
  ['close-to-tray', 'closeToTray'],
];

// Switches that only send their own key when changed.
const PLAIN_SWITCHES = [
  'auto-upload',
  'live-analysis',
  'notify-run-complete',
  'notify-upload-success',
  'notify-upload-failure',
  'minimize-to-tray',
  'close-to-tray',
];

const NOTIFICATION_SUB_SWITCHES = [
  'notify-run-complete',
  'notify-upload-success',
  'notify-upload-failure',
];

const AUTO_DETECT_TEXT = 'Auto-detect (default)';
const DEFAULT_GRACE_MINUTES = 30;

// The last settings object received (replaced whole, never merged), and the last
// guild list loaded; null until they first arrive.
let currentSettings = null;
let loadedGuilds = null;

const element = (id) => document.getElementById(id);

window.addEventListener('error', (event) => {
  console.error('Settings error:', event.message, event.filename, event.lineno, event.colno, event.error);
});
window.addEventListener('unhandledrejection', (event) => {
  console.error('Unhandled promise rejection in settings:', event.reason);
});

// The controls are wired, and the page listens, as soon as the settings fill them: a
// control that shows a change has sent it, also while the flavors or the guild list
// (up to a request's whole time-out) are still loading.
async function init() {
  await getAppVersion();
  await loadSettings();
  setupEventListeners();
  await listen('settings-changed', (event) => {
    currentSettings = event.payload;
    updateUI();
  });
  await detectAndShowFlavors();
  if (currentSettings && currentSettings.uploadPrivacy === 'guild') {
    await loadGuilds();
  }
}

async function getAppVersion() {
  let version;
  try {
    version = await shell.app.getVersion();
  } catch (error) {
    console.error('Failed to get app version:', error);
    version = '1.0.0';
  }
  element('app-version').textContent = `v${version}`;
  return version;
}

async function loadSettings() {
  try {
    currentSettings = await invoke('get_settings');
    updateUI();
  } catch (error) {
    console.error('Failed to load settings:', error);
  }
}

function showWowPath(path) {
  const display = element('wow-path-display');
  if (typeof path === 'string' && path !== '') {
    display.textContent = path;
    display.title = path;
  } else {
    display.textContent = AUTO_DETECT_TEXT;
    display.removeAttribute('title');
  }
}

function showGracePeriod(minutes) {
  element('grace-period-value').textContent = `${minutes} min`;
}

function showOpacity(percent) {
  element('opacity-value').textContent = `${percent}%`;
}

function updateUI() {
  if (!currentSettings) {
    return;
  }
  for (const [id, key] of SWITCHES) {
    element(id).checked = Boolean(currentSettings[key]);
  }

  element('upload-privacy').value = currentSettings.uploadPrivacy;
  updateGuildSectionVisibility();

  const minutes = currentSettings.raidGracePeriodMinutes ?? DEFAULT_GRACE_MINUTES;
  element('raid-grace-period').value = minutes;
  showGracePeriod(minutes);

  showWowPath(currentSettings.wowDirectory);

  // Rounded as the decimal fraction reads (0.145 gives 15), not as its binary product.
  const percent = Math.round(Number((currentSettings.overlayOpacity * 100).toPrecision(12)));
  element('overlay-opacity').value = percent;
  showOpacity(percent);

  updateNotificationSubSettings();
}

function updateNotificationSubSettings() {
  const enabled = element('notifications-enabled').checked;
  for (const id of NOTIFICATION_SUB_SWITCHES) {
    const control = element(id);
    control.disabled = !enabled;
    control.closest('.setting-item').classList.toggle('disabled', !enabled);
  }
}

function updateGuildSectionVisibility() {
  const isGuild = element('upload-privacy').value === 'guild';
  element('guild-sharing-item').classList.toggle('hidden', !isGuild);
}

// Sends one setting as JSON text. A failure is logged and the controls are refilled
// from what the native side holds; it is never passed on. Answers whether it was saved.
async function updateSetting(key, value) {
  try {
    await invoke('update_setting', { key, value: JSON.stringify(value) });
    return true;
  } catch (error) {
    console.error(`Failed to update setting ${key}:`, error);
    await loadSettings();
    return false;
  }
}

function setupEventListeners() {
  for (const id of PLAIN_SWITCHES) {
    const key = SWITCHES.find(([switchId]) => switchId === id)[1];
    const control = element(id);
    control.addEventListener('change', () => updateSetting(key, control.checked));
  }

  const notifications = element('notifications-enabled');
  notifications.addEventListener('change', async () => {
    await updateSetting('notificationsEnabled', notifications.checked);
    updateNotificationSubSettings();
  });

  const privacy = element('upload-privacy');
  privacy.addEventListener('change', async () => {
    const value = privacy.value;
    await updateSetting('uploadPrivacy', value);
    updateGuildSectionVisibility();
    if (value !== 'guild') {
      return;
    }
    if (loadedGuilds === null) {
      await loadGuilds();
    } else {
      // Leaving Guild emptied the saved ids: the ticks follow what is saved now.
      renderGuildList(loadedGuilds);
    }
  });

  const grace = element('raid-grace-period');
  grace.addEventListener('input', () => showGracePeriod(grace.value));
  grace.addEventListener('change', () =>
    updateSetting('raidGracePeriodMinutes', parseInt(grace.value, 10))
  );

  const opacity = element('overlay-opacity');
  opacity.addEventListener('input', () => {
    showOpacity(opacity.value);
    invoke('update_overlay_opacity', { opacity: Number(opacity.value) / 100 }).catch(() => {});
  });
  opacity.addEventListener('change', () =>
    updateSetting('overlayOpacity', Number(opacity.value) / 100)
  );

  element('browse-wow').addEventListener('click', browseWowFolder);
  element('reset-wow').addEventListener('click', resetWowFolder);

  const launch = element('launch-startup');
  launch.addEventListener('change', async () => {
    const enabled = launch.checked;
    await updateSetting('launchAtStartup', enabled);
    try {
      await invoke('set_autostart', { enabled });
    } catch (error) {
      console.error('Failed to set autostart:', error);
      launch.checked = !enabled;
    }
  });

  element('refresh-guilds').addEventListener('click', () => loadGuilds());
  element('guild-list').addEventListener('change', (event) => {
    if (event.target instanceof HTMLInputElement && event.target.type === 'checkbox') {
      onGuildSelectionChanged();
    }
  });
}

async function browseWowFolder() {
  let path;
  try {
    path = await invoke('select_wow_folder');
  } catch (error) {
    console.error('Failed to select WoW folder:', error);
    return;
  }
  if (typeof path !== 'string' || path === '') {
    return;
  }
  // A folder that was not saved is not shown as chosen.
  if (!(await updateSetting('wowDirectory', path))) {
    return;
  }
  showWowPath(path);
  await detectAndShowFlavors();
}

async function resetWowFolder() {
  if (!(await updateSetting('wowDirectory', null))) {
    return;
  }
  showWowPath(null);
  await detectAndShowFlavors();
}

function flavorName(flavor) {
  if (flavor === 'classic_era') {
    return 'Classic Era';
  }
  if (flavor === 'classic') {
    return 'Classic';
  }
  return 'Retail';
}

async function detectAndShowFlavors() {
  const line = element('detected-flavors');
  const hide = () => {
    line.textContent = '';
    line.classList.add('hidden');
  };
  let installations;
  try {
    installations = await invoke('detect_wow_installations');
  } catch (error) {
    console.error('Failed to detect flavors:', error);
    hide();
    return;
  }
  if (!Array.isArray(installations) || installations.length === 0) {
    hide();
    return;
  }
  const flavors = [];
  for (const installation of installations) {
    if (!flavors.includes(installation.flavor)) {
      flavors.push(installation.flavor);
    }
  }
  line.textContent = `Found: ${flavors.map(flavorName).join(', ')}`;
  line.classList.remove('hidden');
}

async function loadGuilds() {
  const button = element('refresh-guilds');
  const buttonText = element('refresh-guilds-text');
  button.disabled = true;
  buttonText.textContent = 'Loading...';
  try {
    const guilds = await invoke('get_my_guilds');
    loadedGuilds = guilds;
    renderGuildList(guilds);
  } catch (error) {
    console.error('Failed to load guilds:', error);
    const text = String(error);
    element('guild-status').textContent =
      text.includes('Not authenticated') || text.includes('401')
        ? 'Log in to see your guilds'
        : 'Could not load guilds';
    element('guild-list').classList.add('hidden');
  } finally {
    button.disabled = false;
    buttonText.textContent = 'Refresh';
  }
}

function renderGuildList(guilds) {
  const list = element('guild-list');
  const status = element('guild-status');
  if (!Array.isArray(guilds) || guilds.length === 0) {
    list.classList.add('hidden');
    status.textContent = 'No guilds found (link Battle.net characters first)';
    return;
  }
  const ticked = new Set(
    currentSettings && Array.isArray(currentSettings.sharedGuildIds)
      ? currentSettings.sharedGuildIds
      : []
  );
  list.replaceChildren();
  for (const guild of guilds) {
    const block = document.createElement('div');

    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.dataset.guildId = guild.guildId;
    box.checked = ticked.has(guild.guildId);
    const name = document.createElement('span');
    name.className = 'guild-name';
    name.textContent = ` ${guild.guildName ?? ''}`;
    label.append(box, name);

    const meta = document.createElement('span');
    meta.className = 'guild-meta';
    const names = Array.isArray(guild.characterNames) ? guild.characterNames.join(', ') : '';
    meta.textContent = `${String(guild.region ?? '').toUpperCase()}-${guild.realmSlug ?? ''} (${names})`;

    block.append(label, meta);
    list.append(block);
  }
  list.classList.remove('hidden');
  status.textContent = '';
}

function onGuildSelectionChanged() {
  const ids = [...element('guild-list').querySelectorAll('input[type="checkbox"]')]
    .filter((box) => box.checked)
    .map((box) => box.dataset.guildId);
  updateSetting('sharedGuildIds', ids);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
