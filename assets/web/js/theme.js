// Colour themes: thirteen families, each with dark, light and high-contrast colour sets. The
// choice lives in this browser only (local storage); "system" follows the device's preference.

const KEYS = ['bg', 'text', 'surface', 'muted', 'accent', 'border', 'success', 'warning', 'error'];

// family id → [name, dark, light, high contrast]; each set lists the nine colours in KEYS order.
const FAMILIES = {
  'hacker-terminal': [
    'Hacker Terminal',
    '0B0F0B C4FCBC 0B0F0B 8BCF80 00FF66 1F3521 00FF66 FFC107 DC3545',
    'E8FFEA 0B0F0B FFFFFF 335539 00AA44 BDE5C2 00AA44 FFC107 DC3545',
    '000000 00FF00 000000 00FF00 00FF00 00FF00 00FF00 FFFF00 FF0000',
  ],
  'kde-breeze': [
    'KDE / Breeze',
    '1B232B E6EDEF 222B34 94A3B8 3DAEE9 334150 2EBD85 E5A000 D32F2F',
    'F5F7FA 1F2328 FFFFFF 475569 3DAEE9 D0D7DE 2EBD85 E5A000 D32F2F',
    '000000 FFFFFF 000000 FFFFFF 39B5FF FFFFFF 00FF99 FFD400 FF3B30',
  ],
  'macos-aqua': [
    'macOS / Aqua',
    '1C1C1E F2F2F7 2C2C2E A1A1AA 0A84FF 3A3A3C 30D158 FFD60A FF453A',
    'F5F5F7 1D1D1F FFFFFF 3A3A3C 0A84FF D2D2D7 34C759 FFCC00 FF3B30',
    '000000 FFFFFF 000000 FFFFFF 0A84FF FFFFFF 00FF6A FFD60A FF453A',
  ],
  'windows-xp-luna': [
    'Windows XP / Luna',
    '10233F E8EEF8 162A4E A8B0C0 5C9CE6 29436E 5FD38B FFC95E FF6B57',
    'ECEFF8 1A1A1A FFFFFF 304860 3A6EA5 C8D0E7 3CB371 FFB020 D84B3A',
    '000000 FFFFFF 000000 FFFFFF 3A6EA5 FFFFFF 00FF66 FFD400 FF2E2E',
  ],
  'windows-11-fluent': [
    'Windows 11 / Fluent',
    '0F1115 E5E7EB 1B1F24 9AA3AD 3B82F6 2A2F36 34D399 FBBF24 F87171',
    'F3F3F3 111318 FFFFFF 324251 0F6CBD D1D5DB 10B981 F59E0B DC2626',
    '000000 FFFFFF 000000 FFFFFF 3B82F6 FFFFFF 00FF88 FFD400 FF4D4D',
  ],
  'high-contrast': [
    'High Contrast',
    '000000 FFFFFF 000000 FFFFFF FFFF00 FFFFFF 00FF6A FFD400 FF4D4D',
    'FFFFFF 000000 FFFFFF 000000 0000FF 000000 007F00 FF8C00 D00000',
    '000000 FFFFFF 000000 FFFFFF FFFF00 FFFFFF 00FF00 FFFF00 FF0000',
  ],
  'skeuomorphic-journal': [
    'Skeuomorphic Journal',
    '1A1410 F0E8DA 221B15 D7C3AD C79A6B 3A2E22 6FBF73 E0B44C FF6B57',
    'F7F1E3 1F2A35 FFF9ED 5B4634 8B5E3C CBBBA0 2E7D32 B58900 C0392B',
    '000000 FFFFFF 000000 FFFFFF D0A060 FFFFFF 00FF6A FFD400 FF3B30',
  ],
  'frutiger-aero': [
    'Frutiger Aero',
    '0E141C E6F2FF 141C26 A7C5E3 7EC8FF 23313F 38D988 FFC65A FF6B57',
    'F2F9FF 0F1720 FFFFFF 274060 66BFFF CFE8FF 2ECC71 FFB020 E74C3C',
    '000000 FFFFFF 000000 FFFFFF 7EC8FF FFFFFF 00FF88 FFD400 FF4D4D',
  ],
  'utopian-scholastic': [
    'Utopian Scholastic',
    '0E1425 E8ECF8 151B2F 9FB3D1 4C63B6 283357 5FD38B FFD465 FF6B57',
    'F7F9FD 14213D FFFFFF 334155 233A7A D6DEEF 2E7D32 F4C430 C0392B',
    '000000 FFFFFF 000000 FFFFFF 3B5BCC FFFFFF 00FF88 FFD400 FF3B30',
  ],
  solarpunk: [
    'Solarpunk',
    '0F2E1D E6F2E9 143824 A0D1B7 37C97A 25523A 5FD38B FFC95E FF6B57',
    'F5FAF4 1C261C FFFFFF 305F49 2AA857 D4E8D7 2E7D32 E6B800 C0392B',
    '000000 FFFFFF 000000 FFFFFF 00E676 FFFFFF 00FF88 FFD400 FF4D4D',
  ],
  cyberpunk: [
    'Cyberpunk',
    '0B0B16 EDEDFB 131326 B3A6FF FF2BD3 2B2B48 21E39A FFD166 FF5577',
    'F8F8FF 0D0D12 FFFFFF 3B2F76 FF2BD3 E0E0F5 17C964 FFC53D F31260',
    '000000 FFFFFF 000000 FFFFFF FF2BD3 FFFFFF 00FF88 FFD400 FF4D4D',
  ],
  dracula: [
    'Dracula',
    '282A36 F8F8F2 1E1F29 BD93F9 50FA7B 44475A 50FA7B FFB86C FF5555',
    'F8F8F2 282A36 FFFFFF 6D6A7F BD93F9 D9DAE0 2ECC71 FFB86C FF5555',
    '000000 FFFFFF 000000 FFFFFF FF79C6 FFFFFF 00FF88 FFD400 FF4D4D',
  ],
  nord: [
    'Nord',
    '2E3440 E5E9F0 3B4252 81A1C1 88C0D0 434C5E A3BE8C EBCB8B BF616A',
    'ECEFF4 2E3440 FFFFFF 4C566A 5E81AC D8DEE9 A3BE8C EBCB8B BF616A',
    '000000 FFFFFF 000000 FFFFFF 81A1C1 FFFFFF 00FF88 FFD400 FF4D4D',
  ],
};

export const DEFAULT_FAMILY = 'cyberpunk';
export const VARIANTS = [
  ['system', 'Follow device'],
  ['dark', 'Dark'],
  ['light', 'Light'],
  ['contrast', 'High contrast'],
];
const FAMILY_KEY = 'zephrahold_theme_family';
const VARIANT_KEY = 'zephrahold_theme_variant';

export function families() {
  return Object.entries(FAMILIES).map(([id, row]) => ({ id, name: row[0] }));
}

function read(key, fallback) {
  try {
    return localStorage.getItem(key) || fallback;
  } catch {
    return fallback;
  }
}

export function currentTheme() {
  const family = FAMILIES[read(FAMILY_KEY, DEFAULT_FAMILY)] ? read(FAMILY_KEY, DEFAULT_FAMILY) : DEFAULT_FAMILY;
  const variant = VARIANTS.some(([v]) => v === read(VARIANT_KEY, 'system')) ? read(VARIANT_KEY, 'system') : 'system';
  return { family, variant };
}

const systemDark = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

function effectiveVariant(variant) {
  if (variant !== 'system') return variant;
  return systemDark && !systemDark.matches ? 'light' : 'dark';
}

/** Puts the chosen colours on the document as CSS custom properties. */
export function applyTheme() {
  const { family, variant } = currentTheme();
  const v = effectiveVariant(variant);
  const row = FAMILIES[family];
  const colours = row[v === 'dark' ? 1 : v === 'light' ? 2 : 3].split(' ');
  const root = document.documentElement;
  KEYS.forEach((k, i) => root.style.setProperty(`--${k}`, `#${colours[i]}`));
  root.dataset.scheme = v === 'light' ? 'light' : 'dark';
  root.dataset.variant = v;
  root.style.colorScheme = v === 'light' ? 'light' : 'dark';
  root.classList.toggle('mono', family === 'hacker-terminal');
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.content = `#${colours[0]}`;
}

export function setTheme({ family, variant }) {
  try {
    if (family) localStorage.setItem(FAMILY_KEY, family);
    if (variant) localStorage.setItem(VARIANT_KEY, variant);
  } catch {
    /* private mode: the choice lasts for this page only */
  }
  applyTheme();
}

/** Flips between light and dark (the top bar's button). */
export function toggleScheme() {
  const cur = document.documentElement.dataset.scheme;
  setTheme({ variant: cur === 'light' ? 'dark' : 'light' });
}

if (systemDark)
  systemDark.addEventListener('change', () => {
    if (currentTheme().variant === 'system') applyTheme();
  });
