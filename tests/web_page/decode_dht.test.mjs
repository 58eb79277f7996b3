// The wire view's DHT11 decoding: the exchange as the sensor sent it, and
// as the firmware reads it (whether it becomes a reading, and why not).
// Exchanges recorded from the real emulator (fixtures/wire_records.json,
// with the line the firmware printed for each) and made here from the
// sensor's datasheet timing, to place a phase on each side of a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { decodeDht, firmwareRead, firmwareRules } from '../../emulator/web/page/decode_dht.js';

const recorded = JSON.parse(readFileSync(new URL('fixtures/wire_records.json', import.meta.url), 'utf8')).exchanges;

const bitsOf = (frame) => frame.flatMap((byte) => [7, 6, 5, 4, 3, 2, 1, 0].map((i) => (byte >> i) & 1));

/**
 * An exchange's edges ([us, level], 2 where both ends drive) from the
 * sensor's phases: the host's 18 ms start pulse, its 40 us high, then the
 * sensor's answer. `highs` overrides each bit's high time.
 */
function exchange({ frame = [45, 0, 23, 4, 72], delay = 30, responseLow = 80, responseHigh = 80, bitLow = 50,
  highs = null, bits = 40, glitchBit = null, lows = {}, answers = true, stuckLow = false } = {}) {
  const pulse = 18000, release = pulse + firmwareRules.startHighUs;
  const pulls = []; // [from, to) where the sensor pulls low
  if (stuckLow) pulls.push([0, Infinity]);
  else if (answers) {
    let t = pulse + delay;
    const low = (length) => { pulls.push([t, t + length]); t += length; };
    low(responseLow);
    t += responseHigh;
    const sent = bitsOf(frame);
    for (let i = 0; i < bits; ++i) {
      low(lows[i] ?? bitLow);
      const high = highs ? highs[i] : sent[i] ? 70 : 27;
      if (i === glitchBit) {
        t += high / 2 - 1;
        low(2);
        t += high / 2 - 1;
      } else {
        t += high;
      }
    }
    if (bits === 40) low(50);
  }
  const pulled = (t) => pulls.some(([from, to]) => from <= t && t < to);
  const levelAt = (t) => {
    if (t < pulse) return 0;
    if (t < release) return pulled(t) ? 2 : 1;
    return pulled(t) ? 0 : 1;
  };
  const times = [...new Set([0, pulse, release, ...pulls.flat().filter(Number.isFinite)])].sort((a, b) => a - b);
  const edges = [];
  for (const t of times) {
    const level = levelAt(t);
    if (!edges.length || edges[edges.length - 1][1] !== level) edges.push([t, level]);
  }
  return edges;
}

test('a recorded exchange is read as the firmware read it, fault by fault', async (t) => {
  const why = {
    ok: null,
    late: /^the answer came \d+ µs late: the sensor pulled the line low 5000 µs after the start pulse/,
    // The model's truncated sensor sends 39 bits' lows and lets go in the last one's high.
    truncated: /^the sensor let the line go during bit 38: the line stayed high, and 38 of 40 bits were read$/,
    glitch: /^the checksum is wrong: .*bit 1 began with a low of 2 µs/,
    'stuck-low': /^the response's low never ended/,
    absent: /^no answer: the line stayed high after the start pulse$/,
  };
  for (const [fault, record] of Object.entries(recorded)) {
    await t.test(fault, () => {
      const read = firmwareRead(record.edges);
      assert.equal(read.read, record.firmware_printed !== 'DHT11 read failed', JSON.stringify(read));
      if (read.read) {
        const [humidity, , temperature] = read.bytes;
        assert.match(record.firmware_printed, new RegExp(`^Humidity: ${humidity}\\.0%, Temperature: ${temperature}\\.`));
      } else {
        assert.match(read.why, why[fault]);
      }
    });
  }
});

test('a late answer is decoded as sent and said to be late by how much', () => {
  const edges = recorded.late.edges;
  const sent = decodeDht(edges);
  assert.deepEqual(sent.bytes, [45, 0, 23, 4, 72]);
  assert.ok(sent.checksumOk);
  // 5000 us after the start pulse, against 40 us high and a 600 us wait.
  assert.match(firmwareRead(edges).why, /came 4360 µs late/);
});

test('a healthy exchange decodes to its frame with each bit\'s high time', () => {
  const sent = decodeDht(recorded.ok.edges);
  assert.deepEqual(sent.bytes, [45, 0, 23, 4, 72]);
  assert.equal(sent.bits.length, 40);
  assert.ok(sent.checksumOk);
  assert.deepEqual(sent.bits.map((bit) => bit.value), bitsOf([45, 0, 23, 4, 72]));
  for (const bit of sent.bits) assert.ok(bit.value ? bit.high >= 69 && bit.high <= 71 : bit.high >= 26 && bit.high <= 28);
  assert.ok(sent.startPulse.end - sent.startPulse.start >= 18000);
});

test('every frame made from the datasheet timing decodes and reads back', () => {
  for (const frame of [[45, 0, 23, 4, 72], [0, 0, 0, 0, 0], [255, 255, 255, 255, 252], [1, 2, 3, 4, 10], [95, 9, 60, 9, 173]]) {
    const edges = exchange({ frame });
    assert.deepEqual(decodeDht(edges).bytes, frame);
    assert.deepEqual(firmwareRead(edges), { read: true, bytes: frame });
  }
});

test('the firmware\'s bounds: each on the side it falls', () => {
  const { waitUs, startHighUs, oneAboveUs } = firmwareRules;
  const cases = [
    // [what, exchange, read, why]
    ['an answer at the end of the wait', { delay: startHighUs + waitUs }, true, null],
    ['an answer 60 us after it', { delay: startHighUs + waitUs + 60 }, false, /^the answer came 60 µs late/],
    ['no answer at all', { answers: false }, false, /^no answer/],
    ['a response low as long as the wait', { responseLow: waitUs - 11 }, true, null],
    // The firmware sees the low from its release on: 10 us of it were contended.
    ['a response low longer than the wait', { responseLow: waitUs + 200 }, false,
      /^the response's low lasted 790 µs, longer than the firmware waits \(about 600 µs\)$/],
    ['a response high longer than the wait', { responseHigh: waitUs + 100 }, false, /^the response's high lasted 700 µs/],
    ['bit 5\'s low longer than the wait', { lows: { 5: 700 } }, false, /^bit 5's low lasted 700 µs/],
    // Bit 0 decides the first byte: 128 (and a right checksum) if it is a 1.
    ['a high of 40 us is a 0', { highs: [40, ...Array(31).fill(27), 70, ...Array(7).fill(27)] }, false,
      /checksum is wrong: the first four bytes add up to 0 \(mod 256\), the fifth is 128/],
    ['a high of 45 us is a 1', { highs: [45, ...Array(31).fill(27), 70, ...Array(7).fill(27)] }, true, null],
    ['the sensor stops in bit 19', { bits: 20 }, false, /^the sensor let the line go during bit 19/],
    ['the sensor stops after its response', { bits: 0 }, false, /^the response's high never ended/],
    ['a stuck line', { stuckLow: true }, false, /^the response's low never ended/],
    ['a wrong checksum', { frame: [1, 2, 3, 4, 0] }, false, /^the checksum is wrong: the first four bytes add up to 10 \(mod 256\), the fifth is 0$/],
    ['a glitch in bit 7', { glitchBit: 7 }, false, /bit 8 began with a low of 2 µs/],
  ];
  assert.ok(oneAboveUs < 45 && oneAboveUs >= 40);
  for (const [what, options, read, why] of cases) {
    const result = firmwareRead(exchange(options));
    assert.equal(result.read, read, `${what}: ${JSON.stringify(result)}`);
    if (why) assert.match(result.why, why, what);
  }
});

test('the decoder takes a high as the firmware does: above 40 us is a 1', () => {
  const highs = [41, 40, 45, 35, ...Array(36).fill(27)];
  const sent = decodeDht(exchange({ highs, frame: [0, 0, 0, 0, 0] }));
  assert.deepEqual(sent.bits.slice(0, 4).map((bit) => bit.value), [1, 0, 1, 0]);
});

test('edges with no start pulse decode to nothing and are not read', () => {
  for (const edges of [[], [[0, 1]], [[0, 0], [500, 1], [550, 0], [600, 1]]]) {
    const sent = decodeDht(edges);
    assert.equal(sent.startPulse, null);
    assert.deepEqual(sent.bits, []);
    assert.deepEqual(firmwareRead(edges), { read: false, why: 'no start pulse from the host on the line' });
  }
});
