// The settings a fresh install writes, as get_settings answers them: the starting point
// every page test varies.
export const DEFAULT_SETTINGS = Object.freeze({
  autoUploadEnabled: true,
  liveAnalysisEnabled: false,
  uploadPrivacy: 'private',
  sharedGuildIds: [],
  raidGracePeriodMinutes: 30,
  wowDirectory: null,
  launchAtStartup: true,
  notificationsEnabled: true,
  notifyOnRunComplete: true,
  notifyOnUploadSuccess: true,
  notifyOnUploadFailure: false,
  overlayOpacity: 0.4,
  minimizeToTray: false,
  closeToTray: true,
});
