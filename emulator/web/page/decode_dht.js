// One DHT11 exchange from its edges ([microseconds, level], level 2 where
// both ends drive: the pin wins, so it reads high), two ways: decoded as the
// sensor sent it (the host's start pulse, the sensor's 80 us low and high,
// then 40 bits, each a 50 us low and a high of 26-28 us for 0 or 70 us for
// 1, MSB first), and read as the firmware's driver reads it, which says why
// a frame on the wire did not become a reading.

// us: the host's start pulse lasts 18 ms; nothing the sensor sends is this long.
const startPulseMin = 1000;
// us: the sensor's response phases last 80 us, far above a bit's phases.
const responseMin = 60;

// The firmware's rules (dht11.cpp): after the start pulse it drives the
// line high for 40 us, then lets go; every wait for the line to change gives
// up after 10 000 polls, about 0.6 ms at 150 MHz; a high phase longer than
// 40 us (as its 1 MHz counter measures it) is a 1.
export const firmwareRules = { startHighUs: 40, waitUs: 600, oneAboveUs: 40 };

const glitchBelowUs = 10; // us: a bit's low is 50 us; one this short is a glitch

function segments(edges) {
  const out = [];
  for (let i = 0; i < edges.length; ++i) {
    const level = edges[i][1] === 0 ? 0 : 1;
    const end = i + 1 < edges.length ? edges[i + 1][0] : null;
    if (out.length && out[out.length - 1].level === level) { out[out.length - 1].end = end; continue; }
    out.push({ start: edges[i][0], end, level });
  }
  return out;
}

function startPulseIndex(segs) {
  return segs.findIndex((s) => s.level === 0 && s.end !== null && s.end - s.start >= startPulseMin);
}

/** The exchange as the sensor sent it. */
export function decodeDht(edges) {
  const segs = segments(edges);
  const result = { startPulse: null, response: null, bits: [], bytes: [], checksumOk: false };
  let i = startPulseIndex(segs);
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
    result.bits.push({ start: low.start, highStart: high.start, end: high.end, low: low.end - low.start, high: highTime,
                       value: highTime > firmwareRules.oneAboveUs ? 1 : 0 });
  }
  for (let b = 0; b + 8 <= result.bits.length; b += 8)
    result.bytes.push(result.bits.slice(b, b + 8).reduce((v, bit) => (v << 1) | bit.value, 0));
  if (result.bytes.length === 5)
    result.checksumOk = ((result.bytes[0] + result.bytes[1] + result.bytes[2] + result.bytes[3]) & 0xff) === result.bytes[4];
  return result;
}

const us = (t) => `${Math.round(t)} µs`;

/**
 * The exchange as the firmware reads it: {read: true, bytes} or {read:
 * false, why}, `why` one sentence for a person.
 */
export function firmwareRead(edges) {
  const segs = segments(edges);
  const first = startPulseIndex(segs);
  if (first < 0) return { read: false, why: 'no start pulse from the host on the line' };
  const pulseEnd = segs[first].end;
  const { startHighUs, waitUs, oneAboveUs } = firmwareRules;
  let t = pulseEnd + startHighUs;
  let k = first; // the segment holding t
  // The firmware's wait_for_level: from t, the line must leave `level`
  // within waitUs. Null when it does (t moves there), else the segment it
  // stayed in.
  const leave = (level) => {
    while (k + 1 < segs.length && segs[k + 1].start <= t) ++k;
    const seg = segs[k];
    if (seg.level !== level) return null;
    if (seg.end === null || seg.end - t > waitUs) return seg;
    t = seg.end;
    return null;
  };
  const lasted = (seg, what) => seg.end === null
    ? `${what} never ended (the firmware waits about ${us(waitUs)})`
    : `${what} lasted ${us(seg.end - seg.start)}, longer than the firmware waits (about ${us(waitUs)})`;

  let stuck = leave(1);
  if (stuck) {
    const later = segs.slice(k + 1).find((s) => s.level === 0);
    if (!later) return { read: false, why: 'no answer: the line stayed high after the start pulse' };
    const after = later.start - pulseEnd;
    return { read: false, why: `the answer came ${us(after - startHighUs - waitUs)} late: the sensor pulled the line ` +
                               `low ${us(after)} after the start pulse, and the firmware waits about ` +
                               `${us(startHighUs + waitUs)}` };
  }
  if ((stuck = leave(0))) return { read: false, why: lasted(stuck, "the response's low") };
  if ((stuck = leave(1))) return { read: false, why: lasted(stuck, "the response's high") };
  const bits = [];
  for (let i = 0; i < 40; ++i) {
    if ((stuck = leave(0))) return { read: false, why: lasted(stuck, `bit ${i}'s low`) };
    const highStart = t;
    if ((stuck = leave(1))) {
      return { read: false, why: stuck.end === null
        ? `the sensor let the line go during bit ${i}: the line stayed high, and ${i} of 40 bits were read`
        : lasted(stuck, `bit ${i}'s high`) };
    }
    bits.push(t - highStart > oneAboveUs ? 1 : 0);
  }
  const bytes = [];
  for (let b = 0; b < 40; b += 8) bytes.push(bits.slice(b, b + 8).reduce((v, bit) => (v << 1) | bit, 0));
  const sum = (bytes[0] + bytes[1] + bytes[2] + bytes[3]) & 0xff;
  if (sum !== bytes[4]) {
    const sent = decodeDht(edges).bits;
    const short = sent.findIndex((bit) => bit.low < glitchBelowUs);
    const glitch = short < 0 ? '' : `; bit ${short} began with a low of ${us(sent[short].low)} (a glitch: a ` +
                                    "bit's low lasts 50 µs), which the firmware counts as a bit";
    return { read: false, bytes,
             why: `the checksum is wrong: the first four bytes add up to ${sum} (mod 256), the fifth is ${bytes[4]}${glitch}` };
  }
  return { read: true, bytes };
}
