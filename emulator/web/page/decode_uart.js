// Decodes 8N1 characters from a TX line's edges ([microseconds, level]):
// a falling edge from idle starts a character, each bit is sampled in its
// middle, LSB first.

export const bitTime = 1e6 / 115200; // us

// The level at t: that of the last edge at or before t (idle high before
// the first). Edges come in time order; a report's burst has thousands and
// each character samples it ten times, so the edge is found by halving.
function levelAt(edges, t) {
  let low = 0, high = edges.length; // the first edge after t lies in [low, high]
  while (low < high) {
    const middle = (low + high) >> 1;
    if (edges[middle][0] > t) high = middle; else low = middle + 1;
  }
  return low === 0 || edges[low - 1][1] !== 0 ? 1 : 0;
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
