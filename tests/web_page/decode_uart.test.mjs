// The wire view's UART decoding (8N1 at 115200 baud) of the TX line's
// edges: a reading line recorded from the real emulator, and lines made
// here bit by bit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { bitTime, decodeUart, lastLine, shown } from '../../emulator/web/page/decode_uart.js';

const recorded = JSON.parse(readFileSync(new URL('fixtures/wire_records.json', import.meta.url), 'utf8'));

/** TX edges for `bytes`, each character `gap` us after the last one's stop bit; `stop` the stop bit's level. */
function line(bytes, { gap = 0, stop = 1, at = 0 } = {}) {
  const edges = [];
  let t = at, level = 1;
  const put = (value) => { if (value !== level) { edges.push([t, value]); level = value; } t += bitTime; };
  for (const byte of bytes) {
    put(0);
    for (let bit = 0; bit < 8; ++bit) put((byte >> bit) & 1);
    put(stop);
    if (stop === 0) put(1); // back to idle before the next start
    t += gap;
  }
  return edges;
}

const utf8 = (text) => [...new TextEncoder().encode(text)];
const text = (characters) => new TextDecoder().decode(new Uint8Array(characters.map((c) => c.byte)));

test('the recorded reading line decodes to what the firmware printed', () => {
  const characters = decodeUart(recorded.reading_line_tx.edges);
  assert.equal(text(lastLine(characters)), 'Humidity: 45.0%, Temperature: 23.4°C\r\n');
  assert.ok(characters.every((c) => c.framed));
});

test('lines made bit by bit decode back, back to back or spaced', () => {
  for (const [sent, gap] of [['arithmetic_operator: 50\r\n', 0], ['x', 0], ['\x00\xff'.split('').map((c) => c.charCodeAt(0)), 3],
    ['DHT11 read failed\r\n', 500]]) {
    const bytes = Array.isArray(sent) ? sent : utf8(sent);
    const characters = decodeUart(line(bytes, { gap, at: 12.5 }));
    assert.deepEqual(characters.map((c) => c.byte), bytes);
    assert.ok(characters.every((c) => c.framed));
    assert.ok(Math.abs(characters[0].start - 12.5) < 1e-9);
  }
});

test('a character whose stop bit is low is decoded but not framed', () => {
  const characters = decodeUart(line([0x41], { stop: 0 }));
  assert.equal(characters.length, 1);
  assert.equal(characters[0].byte, 0x41);
  assert.equal(characters[0].framed, false);
});

test('the last line is the last one ending in LF, or what follows the last LF', () => {
  const decode = (s) => text(lastLine(decodeUart(line(utf8(s)))));
  assert.equal(decode('ab\r\ncd\r\n'), 'cd\r\n');
  assert.equal(decode('ab\r\ncd\r\nef'), 'cd\r\n');
  assert.equal(decode('no end'), 'no end');
  assert.equal(decode('\n'), '\n');
  assert.deepEqual(lastLine([]), []);
});

test('characters are shown as a person reads them', () => {
  assert.deepEqual([0x0d, 0x0a, 0x41, 0x20, 0x7e, 0x7f, 0xb0, 0x00].map(shown),
                   ['\\r', '\\n', 'A', ' ', '~', '0x7f', '0xb0', '0x00']);
});
