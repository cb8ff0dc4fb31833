// Combat-log lines as the game writes them now, for tests that feed the program's watcher.

// A combat-log timestamp of now, as current clients write it (UTC offset 0).
export function stamp(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getMonth() + 1}/${date.getDate()}/${date.getFullYear()} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.` +
    `${String(date.getMilliseconds()).padStart(3, '0')}0`;
}

// The first line of a log written with advanced logging on.
export const HEADER =
  'COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.0.7,PROJECT_ID,1';

// A line that means nothing to the watcher's states.
export const FILLER = 'SPELL_AURA_APPLIED,Player-1-0001,"Tester-Realm",0x511,0x0,Player-1-0001,' +
  '"Tester-Realm",0x511,0x0,1459,"Arcane Intellect",0x40,BUFF';
