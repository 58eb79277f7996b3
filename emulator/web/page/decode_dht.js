// Decodes one DHT11 exchange from its edges ([microseconds, level], level 2
// where both ends drive: the pin wins, so it reads high): the host's start
// pulse, the sensor's 80 us low and high, then 40 bits, each a 50 us low and
// a high of 26-28 us (0) or 70 us (1), MSB first.

const startPulseMin = 1000;  // us: the host's start pulse is 18 ms or more
const responseMin = 60;      // us: the sensor's response phases are 80 us
const oneAbove = 48;         // us: between a 0's 28 and a 1's 70

function segments(edges) {
  const out = [];
  for (let i = 0; i < edges.length; ++i) {
    const level = edges[i][1] === 0 ? 0 : 1;
    const end = i + 1 < edges.length ? edges[i + 1][0] : null;
    if (out.length && out[out.length - 1].level === level) { out[out.length - 1].end = end; continue; }
    out.push({ start: edges[i][0], end, level, contended: edges[i][1] === 2 });
  }
  return out;
}

export function decodeDht(edges) {
  const segs = segments(edges);
  const result = { startPulse: null, response: null, bits: [], bytes: [], checksumOk: false };
  let i = segs.findIndex((s) => s.level === 0 && s.end !== null && s.end - s.start >= startPulseMin);
  if (i < 0) return result;
  result.startPulse = { start: segs[i].start, end: segs[i].end };
  // The sensor's response: the first low-high pair long enough.
  for (++i; i + 1 < segs.length; ++i) {
    const low = segs[i], high = segs[i + 1];
    if (low.level === 0 && high.end !== null && low.end - low.start >= responseMin && high.end - high.start >= responseMin) {
      result.response = { start: low.start, end: high.end };
      i += 2;
      break;
    }
  }
  if (!result.response) return result;
  for (; i + 1 < segs.length && result.bits.length < 40; i += 2) {
    const low = segs[i], high = segs[i + 1];
    if (low.level !== 0 || high.end === null) break;
    const highTime = high.end - high.start;
    result.bits.push({ start: low.start, highStart: high.start, end: high.end, high: highTime, value: highTime > oneAbove ? 1 : 0 });
  }
  for (let b = 0; b + 8 <= result.bits.length; b += 8)
    result.bytes.push(result.bits.slice(b, b + 8).reduce((v, bit) => (v << 1) | bit.value, 0));
  if (result.bytes.length === 5)
    result.checksumOk = ((result.bytes[0] + result.bytes[1] + result.bytes[2] + result.bytes[3]) & 0xff) === result.bytes[4];
  return result;
}
