// Decodes 8N1 characters from a TX line's edges ([microseconds, level]):
// a falling edge from idle starts a character, each bit is sampled in its
// middle, LSB first.

export const bitTime = 1e6 / 115200; // us

function levelAt(edges, t) {
  let level = 1;
  for (const [at, value] of edges) { if (at > t) break; level = value === 0 ? 0 : 1; }
  return level;
}

export function decodeUart(edges) {
  const characters = [];
  let after = -Infinity;
  for (let i = 0; i < edges.length; ++i) {
    const [t, value] = edges[i];
    if (value !== 0 || t < after) continue;
    let byte = 0;
    for (let bit = 0; bit < 8; ++bit) byte |= levelAt(edges, t + (1.5 + bit) * bitTime) << bit;
    const framed = levelAt(edges, t + 9.5 * bitTime) === 1;
    characters.push({ start: t, end: t + 10 * bitTime, byte, framed });
    after = t + 9.5 * bitTime;
  }
  return characters;
}

// The last line (ending in LF) among the characters, or the characters after
// the last LF when none ends there.
export function lastLine(characters) {
  let end = characters.length;
  while (end > 0 && characters[end - 1].byte !== 0x0a) --end;
  if (end === 0) return characters;
  let start = end - 1;
  while (start > 0 && characters[start - 1].byte !== 0x0a) --start;
  return characters.slice(start, end);
}

export function shown(byte) {
  if (byte === 0x0d) return '\\r';
  if (byte === 0x0a) return '\\n';
  if (byte >= 0x20 && byte < 0x7f) return String.fromCharCode(byte);
  return '0x' + byte.toString(16).padStart(2, '0');
}
