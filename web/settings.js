// The effect's settings as the page holds them, in its URL and as a
// pelvor-render command line.

export const Inks = ['cyan', 'magenta', 'yellow', 'key'];
export const InkNames = { cyan: 'Cyan', magenta: 'Magenta', yellow: 'Yellow', key: 'Key' };

// levels: [cyan black, cyan white, magenta black, magenta white, yellow
// black, yellow white, key black, key white], 0..255 each.
export function defaults() {
  return { mode: 'levels', levels: [0, 255, 0, 255, 0, 255, 0, 255] };
}

function level(text) {
  return /^\d{1,3}$/.test(text) && Number(text) <= 255 ? Number(text) : null;
}

// Settings from a URL fragment such as "mode=threshold&cyan=10:200"; what
// is missing or malformed keeps its default.
export function fromFragment(fragment) {
  const settings = defaults();
  const params = new URLSearchParams(fragment.replace(/^#/, ''));
  if (params.get('mode') === 'threshold' || params.get('mode') === 'levels') settings.mode = params.get('mode');
  Inks.forEach((ink, i) => {
    const pair = (params.get(ink) ?? '').split(':');
    if (pair.length !== 2) return;
    const black = level(pair[0]);
    const white = level(pair[1]);
    if (black === null || white === null) return;
    settings.levels[2 * i] = black;
    settings.levels[2 * i + 1] = white;
  });
  return settings;
}

export function toFragment(settings) {
  const parts = [`mode=${settings.mode}`];
  Inks.forEach((ink, i) => parts.push(`${ink}=${settings.levels[2 * i]}:${settings.levels[2 * i + 1]}`));
  return `#${parts.join('&')}`;
}

// A word as a POSIX shell reads it back unchanged.
export function shellWord(word) {
  if (/^[A-Za-z0-9_.,:+@%=/-]+$/.test(word) && !word.startsWith('-')) return word;
  if (word.startsWith('-') && /^[A-Za-z0-9_.,:+@%=/-]+$/.test(word)) return `./${word}`;
  return `'${word.replaceAll("'", "'\\''")}'`;
}

// The file the page saves for an input file name: its stem, then -cmyk.png.
export function outputName(inputName) {
  const base = inputName.replace(/^.*[\\/]/, '');
  const stem = base.includes('.') ? base.slice(0, base.lastIndexOf('.')) : base;
  return `${stem || 'image'}-cmyk.png`;
}

export function commandLine(inputName, settings) {
  const words = ['pelvor-render', shellWord(inputName), '-o', shellWord(outputName(inputName)), '--mode', settings.mode];
  Inks.forEach((ink, i) => words.push(`--${ink}`, `${settings.levels[2 * i]}:${settings.levels[2 * i + 1]}`));
  return words.join(' ');
}
